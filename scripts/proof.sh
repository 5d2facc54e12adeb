#!/usr/bin/env bash
# The proof suite: the figures, the fuzzing and the faults in one run, apart from the test
# command (scripts/test.sh).
#
#   scripts/proof.sh [--bench-only | --fuzz-only | --faults-only] [--seconds N]
#
# 1. Benchmarks. Builds the default preset and runs every bench/*_bench program, one after the
#    other on a quiet machine, and prints one table: each figure beside the baseline measured in
#    the same run and its goal (the aim, and in brackets the floor below which a figure fails). A
#    benchmark that is not in the tree or does not build is listed as "not built"; the figures
#    never fail the run.
# 2. Fuzzing. Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and UBSan) and runs
#    every tests/fuzz/fuzz_NAME target side by side for N seconds (PROOF_FUZZ_SECONDS, default
#    60). Corpora grow in BUILD-FUZZ/corpus/fuzz_NAME (tests/fuzz/corpus/fuzz_NAME is read as
#    seeds when present); a crashing, leaking, hanging or UB-tripping input is a finding and is
#    kept in BUILD-FUZZ/findings/fuzz_NAME/. Replay one with `BUILD-FUZZ/tests/fuzz/fuzz_NAME FILE`.
# 3. Faults. Runs the end-to-end fault tests of the real binary: saves of 2 to 4 nodes at once
#    killed at random moments (PROOF_KILLS doors killed, default 1000), a full disk, 16 nodes posting at
#    once (PROOF_NODE_ROUNDS rounds, default 3) and PROOF_NODES nodes (default 64), carrier lost
#    in every state, hostile line input; each suite passes only when the wall came through whole.
#
# Exits 1 when a fuzz target has a finding or a fault suite fails. Logs of every step are kept
# in BUILD/proof/ and BUILD-FUZZ/proof/. About 2 minutes plus the fuzzing time.
#
# TAVORIN_BUILD_DIR and TAVORIN_FUZZ_BUILD_DIR choose other build directories than the presets'
# build/ and build-fuzz/. The CI runs `scripts/proof.sh --fuzz-only --seconds 10`.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVORIN_BUILD_DIR:-$top/build}"
fuzz_build="${TAVORIN_FUZZ_BUILD_DIR:-$top/build-fuzz}"
fuzz_seconds="${PROOF_FUZZ_SECONDS:-60}"
kills="${PROOF_KILLS:-1000}"
node_rounds="${PROOF_NODE_ROUNDS:-3}"
many_nodes="${PROOF_NODES:-64}"
jobs="$(nproc)"

do_bench=1 do_fuzz=1 do_faults=1
while [ $# -gt 0 ]; do
  case "$1" in
    --bench-only) do_fuzz=0 do_faults=0 ;;
    --fuzz-only) do_bench=0 do_faults=0 ;;
    --faults-only) do_bench=0 do_fuzz=0 ;;
    --seconds) fuzz_seconds="$2"; shift ;;
    --seconds=*) fuzz_seconds="${1#*=}" ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "proof.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
case "$fuzz_seconds" in ''|*[!0-9]*) echo "proof.sh: --seconds takes whole seconds" >&2; exit 2 ;; esac

"$top/scripts/deps.sh"
failed=0

# ---------------------------------------------------------------- 1. benchmarks

# Turns one benchmark's output into rows: bench TAB measurement TAB tavorin TAB baseline TAB
# what the baseline is. A table whose header starts with "measurement" (columns two or more
# spaces apart) is read as it stands; chat_bench's report has its own shape.
bench_rows() {
  local name="$1" out="$2"
  awk -v bench="$name" '
    function trim(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }
    /^measurement  / { table = 1; next }
    table && NF {
      n = split($0, f, /  +/)
      printf "%s\t%s\t%s\t%s\t%s\n", bench, trim(f[1]), trim(f[2]), trim(f[3]), trim(f[4])
      rows++
      next
    }
    bench == "chat_bench" && /^  door *:/ {
      match($0, /= *[0-9.]+ % of one core/); share = substr($0, RSTART, RLENGTH); gsub(/[= ]+|%.*/, "", share)
      match($0, /[0-9.]+ wake-ups\/s/); wake = substr($0, RSTART, RLENGTH); sub(/ .*/, "", wake)
    }
    bench == "chat_bench" && /^  sleep *:/ {
      match($0, /= *[0-9.]+ % of one core/); base = substr($0, RSTART, RLENGTH); gsub(/[= ]+|%.*/, "", base)
    }
    bench == "chat_bench" && /^idle split chat/ { window = $0; sub(/^idle split chat, /, "", window); sub(/ \(.*/, "", window) }
    END {
      if (bench == "chat_bench" && share != "")
        printf "%s\tidle CPU in split chat, %s\t%s %% of a core, %s wakeups/s\t%s %% of a core\tsleep\n",
               bench, window, share, wake, base
    }' "$out"
}

# The one table: every figure the proof lists, in its order, with the goal and whether it was
# met; then any other row a benchmark printed. Reads the rows on standard input; `built` names
# the benchmarks that ran.
proof_table() {
  awk -F '\t' -v built=" $1 " '
    function num(s) { return match(s, /-?[0-9]+(\.[0-9]+)?/) ? substr(s, RSTART, RLENGTH) + 0 : "" }
    function wakeups(s) { return match(s, /[0-9.]+ wake-?ups/) ? substr(s, RSTART, RLENGTH) + 0 : "" }
    # A size in bytes from "123 B", "4.0 KiB", "3 MiB" (a bare number is bytes).
    function bytes(s,   v) {
      v = num(s)
      if (v == "") return ""
      if (s ~ /MiB/) return v * 1048576
      if (s ~ /KiB/) return v * 1024
      return v
    }
    function verdict(rule, t, b,   r, v, w) {
      split(rule, r, ":")
      if (r[1] == "idle") {
        v = num(t); w = wakeups(t)
        if (v == "") return ""
        if (v <= r[2] && (r[3] == "" || w == "" || w <= r[3] + 0)) return "met"
        return v < r[4] ? "floor met, aim missed" : "MISSED"
      }
      if (r[1] == "ratio" || r[1] == "ratio2") {
        # ratio2: the second figure of a "median / p99" pair
        if (r[1] == "ratio2") { sub(/^[^\/]*\//, "", t); sub(/^[^\/]*\//, "", b) }
        v = num(t); w = num(b)
        if (v == "" || w == "" || w <= 0) return ""
        ratio = sprintf("%.2fx", v / w)
        if (v / w <= r[2]) return ratio ", met"
        return ratio (r[3] != "" && v / w <= r[3] ? ", floor met, aim missed" : ", MISSED")
      }
      if (r[1] == "atmost") { v = num(t); return v == "" ? "" : v <= r[2] ? "met" : "MISSED" }
      if (r[1] == "below") { v = bytes(t); return v == "" ? "" : v < r[2] ? "met" : "MISSED" }
      if (r[1] == "atleast") {
        v = bytes(t)
        if (v == "") return ""
        return v >= r[2] ? "met" : v >= r[3] ? "floor met, aim missed" : "MISSED"
      }
      return ""
    }
    function add(m, t, b, g) { n++; M[n] = m; T[n] = t; B[n] = b; G[n] = g }
    BEGIN {
      # bench | pattern on the measurement | name when missing | goal | rule
      s = 0
      S[++s] = "door_bench|idle CPU at the question|idle CPU at the question|<= 0.05 % of a core, <= 1 wakeup/s [< 1 %]|idle:0.05:1:1"
      S[++s] = "line_bench|^cpu idle|idle CPU at the question on a line|<= 0.05 % of a core, <= 1 wakeup/s [< 1 %]|idle:0.05:1:1"
      S[++s] = "chat_bench|chat|idle CPU in chat|<= 0.05 % of a core [< 1 %]|idle:0.05::1"
      S[++s] = "line_bench|echo.*median|median.*echo|key-to-echo round trip, median|<= 1.3 x baseline [2 x]|ratio:1.3:2"
      S[++s] = "line_bench|p99|key-to-echo round trip, p99|<= 1.5 x baseline [2 x]|ratio2:1.5:2"
      S[++s] = "door_bench|start|start-up to the question (sysop screen)|<= 2 x baseline|ratio:2:"
      S[++s] = "line_bench|start|start-up to the question (caller screen)|<= 2 x baseline|ratio:2:"
      S[++s] = "line_bench|throughput|wall shown|bulk display throughput|beside baseline|"
      S[++s] = "line_bench|per write|bulk display, bytes per write|>= 4 KiB per write [1 KiB]|atleast:4096:1024"
      S[++s] = "door_bench|^one save,|save time|one save, flushed|beside baseline|"
      S[++s] = "door_bench|memory|peak memory, headless|< 4 MiB|below:4194304"
      S[++s] = "caller_bench|exec to the prompt \\(fd:3\\)|200 KB screen file to the prompt (fd:3)|<= 2 x the 64 KiB floor|ratio:2:"
      S[++s] = "caller_bench|exec to the prompt \\(fd:3,telnet\\)|200 KB screen file to the prompt (fd:3,telnet)|<= 2 x the 64 KiB floor|ratio:2:"
      S[++s] = "caller_bench|cpu per mib of screen file \\(fd:3,telnet\\)|CPU per MiB of screen file (fd:3,telnet)|<= 10 ms|atmost:10"
      S[++s] = "caller_bench|cpu per mib of screen file \\(fd:3\\)|CPU per MiB of screen file (fd:3)|<= 10 ms|atmost:10"
      S[++s] = "caller_bench|cpu to the prompt \\(fd:3\\)|200 KB screen file, CPU to the prompt (fd:3)|<= 10 ms|atmost:10"
      S[++s] = "caller_bench|over a pty.*exec to the prompt|200 KB screen file over a pty (tty:)|<= 1.5 x the bare writer on a pty|ratio:1.5:"
      S[++s] = "caller_bench|over a pty.*over 3x|200 KB over a pty, calls over 3 x the bare median|none|atmost:0"
      S[++s] = "caller_bench|bytes sent|200 KB screen file, bytes sent|beside the file|"
      S[++s] = "caller_bench|everyday call, exec to the first byte|exec to the first byte (fd:)|<= 1.5 x bare one byte [1.9 x]|ratio:1.5:1.9"
      S[++s] = "caller_bench|hang-up|hang-up to exit (fd:)|<= 10 ms|atmost:10"
      S[++s] = "caller_bench|^key to echo, median|key to echo (fd:), median|<= 1.2 x bare|ratio:1.2:"
      S[++s] = "caller_bench|^key to echo, p99$|key to echo (fd:), p99|<= 1.3 x bare|ratio:1.3:"
      S[++s] = "caller_bench|^key to echo, p99\\.9|key to echo (fd:), p99.9|<= 2 x bare|ratio:2:"
      S[++s] = "caller_bench|two keys at once|two keys at once, both echoed (fd:)|<= 2 x bare|ratio:2:"
      S[++s] = "caller_bench|peak rss|peak RSS of the child alone, headless call that posts|<= 1.8 MiB|below:1887437"
      S[++s] = "door_bench|save with the log|one save with the log on (5 files, 50-post wall)|beside baseline|"
    }
    {
      rows++; RB[rows] = $1; RM[rows] = $2; RT[rows] = $3; RV[rows] = $4; RW[rows] = $5
    }
    END {
      for (i = 1; i <= s; i++) {
        k = split(S[i], p, "|")
        # A pattern may hold "|" alternatives: the fields between the bench and the last three.
        pattern = p[2]; for (j = 3; j <= k - 3; j++) pattern = pattern "|" p[j]
        label = p[k - 2]; goal = p[k - 1]; rule = p[k]
        found = 0
        for (r = 1; r <= rows; r++) {
          # A p99 reads the second figure of the row whose median came first.
          second = rule ~ /^ratio2/
          if ((used[r] && !second) || RB[r] != p[1] || tolower(RM[r]) !~ tolower(pattern)) continue
          used[r] = 1; found = 1
          v = verdict(rule, RT[r], RV[r])
          if (second) { add(label, RT[r], RV[r], goal (v != "" ? ": " v : "")); continue }
          add(RM[r], RT[r], RV[r] (RW[r] != "" ? " (" RW[r] ")" : ""), goal (v != "" ? ": " v : ""))
        }
        if (!found) add(label, index(built, " " p[1] " ") ? "not reported (see " p[1] ".log)" : "not built (" p[1] ")", "-", goal)
      }
      for (r = 1; r <= rows; r++)
        if (!used[r]) add(RM[r], RT[r], RV[r] (RW[r] != "" ? " (" RW[r] ")" : ""), "-")
      w1 = length("measurement"); w2 = length("tavorin"); w3 = length("baseline")
      for (i = 1; i <= n; i++) {
        if (length(M[i]) > w1) w1 = length(M[i])
        if (length(T[i]) > w2) w2 = length(T[i])
        if (length(B[i]) > w3) w3 = length(B[i])
      }
      printf "%-" w1 "s | %-" w2 "s | %-" w3 "s | %s\n", "measurement", "tavorin", "baseline", "goal [floor]"
      for (i = 1; i <= n; i++) printf "%-" w1 "s | %-" w2 "s | %-" w3 "s | %s\n", M[i], T[i], B[i], G[i]
    }'
}

build_default() {
  mkdir -p "$build/proof"
  cmake --preset default -S "$top" -B "$build" -DTAVORIN_BENCH=ON >"$build/proof/configure.log" 2>&1 ||
    { cat "$build/proof/configure.log" >&2; exit 1; }
}

if [ "$do_bench" = 1 ]; then
  build_default
  echo "== Benchmarks ($(uname -srm), $jobs CPUs, files in ${TMPDIR:-/tmp})"
  rows="$build/proof/rows.tsv"
  : >"$rows"
  ran=""
  for source in "$top"/bench/*_bench.cpp; do
    [ -e "$source" ] || continue
    name="$(basename "$source" .cpp)"
    # One benchmark that does not build yet leaves the others their turn.
    if ! cmake --build "$build" -j "$jobs" --target tavorin "$name" >"$build/proof/$name.build.log" 2>&1; then
      echo "  $name: does not build (see $build/proof/$name.build.log)"
      continue
    fi
    echo "  $name..."
    if ! "$build/bench/$name" >"$build/proof/$name.log" 2>"$build/proof/$name.err"; then
      echo "  $name: ended with an error (see $build/proof/$name.log and .err)"
    fi
    ran="$ran $name"
    bench_rows "$name" "$build/proof/$name.log" >>"$rows"
  done
  echo
  proof_table "$ran" <"$rows"
  echo "(each benchmark's own report: $build/proof/NAME_bench.log)"
  echo
fi

# ---------------------------------------------------------------- 2. fuzzing

if [ "$do_fuzz" = 1 ]; then
  mkdir -p "$fuzz_build/proof"
  cmake --preset fuzz -S "$top" -B "$fuzz_build" >"$fuzz_build/proof/configure.log" 2>&1 ||
    { cat "$fuzz_build/proof/configure.log" >&2; exit 1; }
  if ! cmake --build "$fuzz_build" -j "$jobs" >"$fuzz_build/proof/build.log" 2>&1; then
    tail -40 "$fuzz_build/proof/build.log" >&2
    echo "proof.sh: the fuzz targets do not build (see $fuzz_build/proof/build.log)" >&2
    exit 1
  fi
  echo "== Fuzzing: every target ${fuzz_seconds} s, AddressSanitizer and UBSan"
  # UBSan only reports by default; a finding must stop the run and leave its input behind.
  export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  targets=()
  declare -A fuzzer_pid
  for source in "$top"/tests/fuzz/fuzz_*.cpp; do
    [ -e "$source" ] || continue
    name="$(basename "$source" .cpp)"
    targets+=("$name")
    corpus="$fuzz_build/corpus/$name" findings="$fuzz_build/findings/$name"
    mkdir -p "$corpus" "$findings"
    seeds=()
    [ -d "$top/tests/fuzz/corpus/$name" ] && seeds=("$top/tests/fuzz/corpus/$name")
    touch "$fuzz_build/proof/$name.start"
    # Side by side, one process each; paths absolute, since some targets change directory.
    ( cd "$fuzz_build" &&
      exec "$fuzz_build/tests/fuzz/$name" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" ) >"$fuzz_build/proof/$name.log" 2>&1 &
    fuzzer_pid[$name]=$!
  done
  printf '%-18s | %12s | %8s | %s\n' "target" "executions" "findings" "corpus"
  for name in "${targets[@]}"; do
    code=0
    wait "${fuzzer_pid[$name]}" || code=$?
    log="$fuzz_build/proof/$name.log"
    runs="$(awk '/^stat::number_of_executed_units:/ { n = $2 } END { print n + 0 }' "$log")"
    # A finding is a file libFuzzer wrote this run, or an exit it gives only on a finding.
    found="$(find "$fuzz_build/findings/$name" -type f -newer "$fuzz_build/proof/$name.start" | wc -l)"
    found_file="$(grep -ao "Test unit written to .*" "$log" | head -1 | sed 's/^Test unit written to //' || true)"
    [ -n "$found_file" ] && [ "$found" -eq 0 ] && found=1
    [ "$code" -ne 0 ] && [ "$found" -eq 0 ] && found=1
    units="$(find "$fuzz_build/corpus/$name" -type f | wc -l)"
    printf '%-18s | %12s | %8s | %s inputs\n' "$name" "$runs" "$found" "$units"
    if [ "$found" -gt 0 ]; then
      failed=1
      echo "    finding: ${found_file:-exit code $code}; the report: $log"
      grep -a -m 3 -E "ERROR: |runtime error:|SUMMARY:" "$log" | sed 's/^/    /' || true
    fi
  done
  echo
fi

# ---------------------------------------------------------------- 3. faults

# Runs one gtest filter of the end-to-end binary and adds the suite's line to the report:
# title, what it tried, the result.
fault_results=()
run_fault() {
  local title="$1" tried="$2" filter="$3" log="$build/proof/faults-${4}.log"
  shift 4
  local code=0
  "$build/tests/e2e_tests" --gtest_filter="$filter" "$@" >"$log" 2>&1 || code=$?
  local ran skipped
  ran="$(grep -c '^\[       OK \]\|^\[  FAILED  \] .*(' "$log" || true)"
  skipped="$(grep -c '^\[  SKIPPED \] .*(' "$log" || true)"
  local result="pass"
  if [ "$code" -ne 0 ]; then
    result="FAIL (see $log)"
    failed=1
  elif [ "$ran" -eq 0 ] && [ "$skipped" -gt 0 ]; then
    result="skipped: $(grep -a -m 1 -A1 'Skipped' "$log" | tail -1 | sed 's/^ *//')"
  elif [ "$ran" -eq 0 ]; then
    result="not present (no test matches $filter)"
  fi
  fault_results+=("$title|$tried|$result")
}

# N nodes of one BBS post at the same moment, headless, each with a DOOR.SYS of its own: every
# door ends with 0, the log holds every post once with its lines, the wall shows the newest
# posts in the log's order, and nothing but the wall's files is left in its directory.
many_nodes_posting() {
  local n="$1" dir log="$build/proof/faults-nodes.log"
  dir="$(mktemp -d "${TMPDIR:-/tmp}/proof-nodes.XXXXXX")"
  mkdir "$dir/wall"
  local node line value
  for node in $(seq 1 "$n"); do
    mkdir "$dir/node$node"
    for line in $(seq 1 38); do
      case $line in 1) value=COM0: ;; 10) value="NODE $node" ;; 19) value=60 ;; 20) value=GR ;; *) value=0 ;; esac
      printf '%s\r\n' "$value"
    done >"$dir/node$node/DOOR.SYS"
    printf 'GAP\r\n%s\r\n\r\n\r\n0\r\n' "$dir/node$node" >"$dir/node$node.cfg"
  done
  # All of them wait at the question before any gets its keys.
  local pids=()
  for node in $(seq 1 "$n"); do
    ( sleep 1; printf 'ynode %s one\nnode %s two\nnode %s three\nS ' "$node" "$node" "$node" ) |
      ( cd "$dir/wall" && for v in $(compgen -e | grep '^TAVORIN_' || true); do unset "$v"; done &&
        TAVORIN_CONSOLE=none exec "$build/tavorin" "$dir/node$node.cfg" LOG >/dev/null 2>&1 ) &
    pids+=($!)
  done
  local bad=0 code
  for node in $(seq 1 "$n"); do
    code=0
    wait "${pids[$((node - 1))]}" || code=$?
    [ "$code" -eq 0 ] || { echo "node $node ended with $code"; bad=1; }
  done >"$log"
  # Each log record: a rule, " On ... At ... NAME Wrote this:", the three lines, a rule. The
  # order of the nodes in the log goes to $dir/order.
  awk -v n="$n" -v order="$dir/order" '
    { sub(/\r$/, ""); line[NR] = $0 }
    END {
      if (NR != 6 * n) { print "the log has " NR " lines, not " 6 * n; exit 1 }
      for (r = 1; r <= NR; r += 6) {
        if (!match(line[r + 1], / NODE [0-9]+ Wrote this:$/)) { print "record " (r + 5) / 6 ": " line[r + 1]; exit 1 }
        node = substr(line[r + 1], RSTART + 6); sub(/ .*/, "", node)
        if (seen[node]++) { print "NODE " node " is in the log twice"; exit 1 }
        if (line[r + 2] != "node " node " one" || line[r + 3] != "node " node " two" || line[r + 4] != "node " node " three") {
          print "the lines of NODE " node " differ"; exit 1
        }
        print node >order
      }
    }' "$dir/wall/TAVORIN.LOG" >>"$log" 2>&1 || bad=1
  if [ "$bad" = 0 ]; then
    local newest shown_asc shown_dat
    shown_asc="$(grep -ao 'From: NODE [0-9]*' "$dir/wall/TAVORIN.ASC" | sed 's/.* //' | tr '\n' ' ')"
    shown_dat="$(grep -ao 'NODE [0-9]*' "$dir/wall/TAVORIN.Dat" | sed 's/.* //' | tr '\n' ' ')"
    newest="$(tac "$dir/order" | head -n "$(echo "$shown_asc" | wc -w)" | tr '\n' ' ')"
    if [ -z "$shown_asc" ] || [ "$shown_asc" != "$newest" ] || [ "$shown_dat" != "$newest" ]; then
      echo "the wall shows NODE $shown_asc(plain) and $shown_dat(ANSI), the log's newest are $newest" >>"$log"
      bad=1
    fi
    local extra
    extra="$(ls "$dir/wall" | grep -v -x -E 'TAVORIN\.(Dat|ASC|LOG|Lck)|TAVORI\.(CLR|BBS)' || true)"
    [ -z "$extra" ] || { echo "left behind: $extra" >>"$log"; bad=1; }
  fi
  if [ "$bad" = 0 ]; then
    rm -rf "$dir"
    return 0
  fi
  echo "(the directory is kept: $dir)" >>"$log"
  return 1
}

if [ "$do_faults" = 1 ]; then
  build_default
  if ! cmake --build "$build" -j "$jobs" --target tavorin e2e_tests >"$build/proof/faults.build.log" 2>&1; then
    tail -40 "$build/proof/faults.build.log" >&2
    echo "proof.sh: the end-to-end tests do not build (see $build/proof/faults.build.log)" >&2
    exit 1
  fi
  echo "== Faults (the real binary, $build)"
  # The kill test draws its moments from a fixed seed over the measured length of a save.
  export TAVORIN_PROOF_KILLS="$kills"
  run_fault "saves killed at random moments" \
    "$kills doors killed, 2 to 4 nodes saving at once" 'SaveFaults.KilledSaves*' kills
  landed="$(awk '/^  (finished|killed ).* [0-9]+ runs$/ {
                  what = $0; sub(/^ +/, "", what); sub(/ +[0-9]+ runs$/, "", what)
                  if (!(what in count)) order[++n] = what
                  count[what] += $(NF - 1)
                }
                END { for (i = 1; i <= n; i++) printf "%s%s %d", (i > 1 ? ", " : ""), order[i], count[order[i]] }' \
           "$build/proof/faults-kills.log")"
  run_fault "full disk during the save" "a 64 KiB tmpfs at every 256-byte fill level, then room again" \
    'SaveFaults.FullDisk*' disk
  filled="$(grep -a -m 1 'fill levels' "$build/proof/faults-disk.log" | sed 's/^ *//' || true)"
  run_fault "16 nodes posting at once" "$node_rounds rounds of 16 doors saving at the same moment" \
    'SaveFaults.SixteenNodes*' nodes16 --gtest_repeat="$node_rounds"
  if many_nodes_posting "$many_nodes"; then
    fault_results+=("$many_nodes nodes posting at once|$many_nodes headless doors, one wall, one log|pass")
  else
    fault_results+=("$many_nodes nodes posting at once|$many_nodes headless doors, one wall, one log|FAIL (see $build/proof/faults-nodes.log)")
    failed=1
  fi
  run_fault "carrier lost in every state" "hang-up at the question, mid-line, at the save question, during output" \
    'RemoteCall.CarrierLost*' carrier
  run_fault "hostile line input" "floods, escape sequences, telnet storms, unended subnegotiations, random megabytes" \
    'Hostile*.*' hostile
  printf '%s\n' "${fault_results[@]}" | awk -F '|' '
    { n++; a[n] = $1; b[n] = $2; c[n] = $3; if (length($1) > w1) w1 = length($1); if (length($2) > w2) w2 = length($2) }
    END {
      printf "%-" w1 "s | %-" w2 "s | %s\n", "fault suite", "what it tried", "wall intact?"
      for (i = 1; i <= n; i++) printf "%-" w1 "s | %-" w2 "s | %s\n", a[i], b[i], c[i]
    }'
  [ -z "$landed" ] || echo "where the kills landed: $landed"
  [ -z "$filled" ] || echo "full disk: $filled"
  echo
fi

if [ "$failed" != 0 ]; then
  echo "proof: FAILED (a fuzz finding or a fault suite above)"
  exit 1
fi
echo "proof: no fuzz finding, no fault failure"
