// Everything a door is built on, in one header. A door's main() is one line:
//
//     int main(int argc, char** argv) { return door::run(argc, argv, myDoor); }
//
// and myDoor() talks to the caller with doorWrite / doorSetColor / doorReadKey / doorShowFile,
// reads who the caller is from door::session, and ends with platform::endProgram(code) or by
// returning. Local and remote calls, the status bar, the sysop's hot keys, carrier, time-limit
// and inactivity checks are the runtime's: a door does not see them.
#pragma once

#include "door/console/status_bar.h"     // doorSetTitle
#include "door/console/sysop_keys.h"     // setSysopKeyHook
#include "door/io/door_clock.h"          // minutesRemaining, minutesOn, elapsedMinutes, steadySeconds
#include "door/io/escape_filter.h"       // EscapeReader, filterText: text without escape sequences
#include "door/io/file_display.h"        // doorShowFile, doorDetectAnsi
#include "door/io/output.h"              // doorWrite, doorPrint, doorPrintf, doorSetColor, doorGotoXY, doorClearScreen
#include "door/keys/key_wait.h"          // doorReadKey, doorGetKey, doorReadKeyFor, doorKeyWaiting, doorInputLine, doorGetAnswer,
                                         // doorDiscardTypeAhead
#include "door/program/diagnostics.h"    // tellSysop, doorLog, doorSetFileErrorNotice
#include "door/program/run.h"            // run, runOnMachine
#include "door/program/startup.h"        // resetDoorState, for a door's unit tests
#include "door/setup/session.h"          // session: the caller, the line, the time left
#include "door/setup/text_reading.h"     // text files read line by line, upperCase
#include "door/store/file_set.h"         // beginSave ... commitSave: several files saved all or nothing
#include "door/store/node_lock.h"        // lockNode: the lock BBS nodes take turns on
#include "platform/pc.h"                 // the machine: DOS files, clock, command line, endProgram
#include "platform/scan_codes.h"         // the scan codes a sysop key hook gets
