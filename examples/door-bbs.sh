#!/bin/sh
# Starts TAVORIN from a BBS's external-program (door) entry: writes the five-line
# configuration for this call into a temporary directory, so one entry serves every node, and
# runs the door from the wall's directory.
#
#   door-bbs.sh [options] TYPE DROPDIR
#
#   TYPE     GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV or DOOR32: the drop file the BBS writes
#   DROPDIR  the directory the BBS wrote it into for this node (the BBS's command-line
#            placeholder for the node's directory)
#
# Options:
#   --log              keep the post log TAVORIN.LOG
#   --com1 WIRE        wire COM1 to WIRE (TAVORIN_COM1), e.g. stdio or stdio,telnet
#   --utf8             send code page 437 as UTF-8 (callers on UTF-8 terminals); with DOOR32
#                      and no --com1 the handle is taken from DOOR32.SYS
#   --remote-rate N    for a DOOR.SYS that says COM0: (or rate 0) although the caller is on
#                      the line, as some BBSes write for telnet callers: the door reads a copy
#                      that says COM1: and rate N instead, so it talks to the caller
#   --locked-rate N    configuration line 5: program the serial port at N (a locked modem)
#
# Settings: TAVORIN_WALL_DIR (the wall's files, /var/lib/tavorin), TAVORIN_BIN (tavorin).
# Standard output and error may be the caller's line: this script writes nothing to them.
set -eu

wall="${TAVORIN_WALL_DIR:-/var/lib/tavorin}"
door="${TAVORIN_BIN:-tavorin}"
log="" com1="" utf8="" rate="" locked=0

fail() {
    command -v logger >/dev/null 2>&1 && logger -t tavorin-door "$*"
    exit 1
}

while [ $# -gt 0 ]; do
    case "$1" in
        --log) log=LOG ;;
        --com1) com1="$2"; shift ;;
        --utf8) utf8=1 ;;
        --remote-rate) rate="$2"; shift ;;
        --locked-rate) locked="$2"; shift ;;
        --) shift; break ;;
        -*) fail "unknown option $1" ;;
        *) break ;;
    esac
    shift
done
[ $# -eq 2 ] || fail "usage: door-bbs.sh [options] TYPE DROPDIR"
type="$1"
dropdir="${2%/}"
# Upper-cased as the door compares it: the letters a to z only.
# shellcheck disable=SC2018,SC2019
kind="$(printf %s "$type" | tr a-z A-Z)"

# A drop file by name, whatever case the BBS wrote it in.
find_drop() { find "$dropdir" -maxdepth 1 -type f -iname "$1" -print -quit 2>/dev/null; }
# Line N of a drop file, without its CR.
drop_line() { sed -n "${2}p" "$1" | tr -d '\r'; }

node="$(mktemp -d "${TMPDIR:-/tmp}/tavorin-node.XXXXXX")"
trap 'rm -rf "$node"' EXIT HUP INT TERM
readdir="$dropdir"

if [ -n "$rate" ] && [ "$kind" = GAP ]; then
    doorsys="$(find_drop door.sys)"
    [ -n "$doorsys" ] || fail "no DOOR.SYS in $dropdir"
    # Line 1 COM0: (no port) or line 2 of 0 (no rate) would make the door take the call as a
    # local one and never talk to the line. Every other line is kept byte for byte.
    awk -v rate="$rate" '
        { cr = sub(/\r$/, "") }
        NR == 1 && $0 ~ /^COM0/ { $0 = "COM1:"; fixed = 1 }
        NR == 2 && (fixed || $0 + 0 == 0) { $0 = rate }
        { printf "%s%s\n", $0, (cr ? "\r" : "") }
    ' "$doorsys" >"$node/DOOR.SYS"
    readdir="$node"
fi

if [ -n "$utf8" ]; then
    if [ -n "$com1" ]; then
        com1="$com1,utf8"
    elif [ "$kind" = DOOR32 ]; then
        door32="$(find_drop door32.sys)"
        [ -n "$door32" ] || fail "no DOOR32.SYS in $dropdir"
        comm="$(drop_line "$door32" 1)"
        handle="$(drop_line "$door32" 2)"
        case "$comm" in
            1) com1="fd:$handle,utf8" ;;
            2) com1="fd:$handle,telnet,utf8" ;;
        esac
    elif [ -n "${TAVORIN_COM1:-}" ]; then
        com1="$TAVORIN_COM1,utf8"
    fi
fi

# The door opens at most 79 characters of a path, so the longest drop-file name must fit.
[ ${#readdir} -le 66 ] || fail "drop directory longer than 66 characters: $readdir"
printf '%s\r\n%s/\r\n\r\n\r\n%s\r\n' "$type" "$readdir" "$locked" >"$node/tavorin.cfg"

cd "$wall"
[ -z "$com1" ] || export TAVORIN_COM1="$com1"
status=0
"$door" "$node/tavorin.cfg" $log || status=$?
exit "$status"
