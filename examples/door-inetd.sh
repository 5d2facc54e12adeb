#!/bin/sh
# TAVORIN as a stand-alone telnet door: one caller whose connection is this script's standard
# input and output, the way inetd (a "nowait" stream service) or
#   socat TCP-LISTEN:2323,reuseaddr,fork EXEC:/usr/local/bin/tavorin-inetd
# starts it. It writes a minimal DOOR.SYS and a configuration into a directory of this call
# under the wall's directory (.calls/PID, a short path whatever the wall's path or TMPDIR is)
# and then becomes the door (exec), so that a signal from inetd or systemd reaches the door at
# once. Directories of calls that have ended are removed at the next start.
#
# Settings (environment, or edit the defaults here):
#   TAVORIN_WALL_DIR     directory of the wall's files, shared by all callers (/var/lib/tavorin)
#   TAVORIN_BIN          the door program (tavorin, from PATH)
#   TAVORIN_CALLER_NAME  the name the caller posts under (Telnet Guest); a telnet caller
#                        has not logged on anywhere, so there is no real name to take
#   TAVORIN_MINUTES      the caller's time in the door (30)
#   TAVORIN_GRAPHICS     GR for ANSI callers, NG for the plain wall (GR)
#   TAVORIN_COM1         the wire (stdio,telnet); stdio,telnet,utf8 for callers on UTF-8
#                        terminals that do not show code page 437
#   TAVORIN_DROPFILE     GAP (a DOOR.SYS, the default) or DOOR32: a DOOR32.SYS of comm type 2
#                        that hands the door this connection as descriptor 0, as a BBS hands
#                        over its socket (COM1 is then wired by the file: fd:0,telnet)
#   TAVORIN_LOG          set to anything to keep the post log TAVORIN.LOG
#   TAVORIN_WRAPPER_LOG  file for this script's own error output (none)
set -eu

# Under inetd standard error is the caller's socket too: nothing of ours may go there.
exec 2>>"${TAVORIN_WRAPPER_LOG:-/dev/null}"

wall="${TAVORIN_WALL_DIR:-/var/lib/tavorin}"
door="${TAVORIN_BIN:-tavorin}"
name="${TAVORIN_CALLER_NAME:-Telnet Guest}"
minutes="${TAVORIN_MINUTES:-30}"
graphics="${TAVORIN_GRAPHICS:-GR}"

cd "$wall"
# The door opens at most 79 characters of a path: the call's directory is named relative to
# the wall's, for the process the door keeps.
mkdir -p -m 700 .calls
for old in .calls/*; do
    [ -d "$old" ] || continue
    [ -d "/proc/${old##*/}" ] || rm -rf -- "$old" 2>/dev/null || true
done
node=".calls/$$"
rm -rf -- "$node"
mkdir -m 700 "$node"

crlf() { printf '%s\r\n' "$@"; }
today="$(date +%m/%d/%y)"
now="$(date +%H:%M)"
kind="${TAVORIN_DROPFILE:-GAP}"
if [ "$kind" = DOOR32 ]; then
    # Comm type 2 (telnet), handle 0, rate, BBS name, user record, real name, handle,
    # security level, minutes, emulation (1 ANSI, 0 ASCII), node.
    emulation=1
    [ "$graphics" = GR ] || emulation=0
    crlf 2 0 38400 "TAVORIN stand-alone" 1 "$name" "$name" 10 "$minutes" "$emulation" 1 \
        >"$node/DOOR32.SYS"
else
    kind=GAP
    # A 52-line DOOR.SYS. Every number line holds a number: the door passes over an empty
    # number line and would take the next line's contents instead, shifting every later field.
    {
        crlf "COM1:" 38400 8 1 38400 Y N N N               # 1-9   port, rate, parity, node, DTE rate, flags
        crlf "$name" "Telnet" "" "" ""                     # 10-14 name, city, phones, password
        crlf 10 1 "$today" $((minutes * 60)) "$minutes"    # 15-19 security, calls, last call, seconds, minutes
        crlf "$graphics" 24 N "" 1 12/31/99 1 Z            # 20-27 graphics, lines, expert, conferences, record, protocol
        crlf 0 0 0 9999 01/01/70 "$node/" "$node/" Sysop   # 28-35 transfers, birth date, paths, sysop
        crlf "$name" 00:00 N N Y 7 0 "$today" "$now" 00:00 # 36-45 alias, event, error correction, ...
        crlf 9999 0 0 0 "" 0 0                             # 46-52
    } >"$node/DOOR.SYS"
    # DOOR.SYS names COM1; what COM1 is wired to comes from the environment.
    : "${TAVORIN_COM1:=stdio,telnet}"
    export TAVORIN_COM1
fi
printf '%s\r\n%s/\r\n\r\n\r\n0\r\n' "$kind" "$node" >"$node/tavorin.cfg"

# The door takes this connection over as a BBS hands it on, and then only answers telnet
# requests. Open the negotiation a telnet BBS makes, so that the caller's client leaves its
# line-by-line mode with local echo: WILL ECHO, WILL and DO SUPPRESS-GO-AHEAD, WILL and DO
# BINARY (8-bit code page 437).
printf '\377\373\001\377\373\003\377\375\003\377\373\000\377\375\000'

export TAVORIN_CONSOLE="${TAVORIN_CONSOLE:-none}"
exec "$door" "$node/tavorin.cfg" ${TAVORIN_LOG:+LOG}
