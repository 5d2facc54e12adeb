// PCBOARD.SYS with USERS, keyword "PCB": two binary files of fixed-size records, read in a
// frame of their own. Only the fields the door uses are named; words are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace door {

// The first 128 bytes of PCBOARD.SYS.
struct PcboardSysRecord {
    uint8_t unused0[10];
    uint8_t errorCorrecting;  // "1" for an error-correcting connection
    uint8_t graphics;         // "Y" when the caller takes graphics
    uint8_t unused12[6];
    uint8_t connectRate[5];   // decimal, or a word such as "Local", blank-padded
    uint8_t usersRecord[2];   // the caller's record in USERS, counted from 1
    uint8_t unused25[59];
    uint8_t userName[25];     // blank-padded
    uint8_t minutesLeft[2];   // signed
    uint8_t nodeNumber;       // binary, not a character
    uint8_t unused112[13];
    uint8_t comPort;          // the port digit as a character
    uint8_t unused126[2];
};
static_assert(sizeof(PcboardSysRecord) == 128);
static_assert(offsetof(PcboardSysRecord, errorCorrecting) == 10);
static_assert(offsetof(PcboardSysRecord, graphics) == 11);
static_assert(offsetof(PcboardSysRecord, connectRate) == 18);
static_assert(offsetof(PcboardSysRecord, usersRecord) == 23);
static_assert(offsetof(PcboardSysRecord, userName) == 84);
static_assert(offsetof(PcboardSysRecord, minutesLeft) == 109);
static_assert(offsetof(PcboardSysRecord, nodeNumber) == 111);
static_assert(offsetof(PcboardSysRecord, comPort) == 125);

// One 400-byte record of USERS; record n lies at (n - 1) * 400.
struct UsersRecord {
    uint8_t unused0[25];
    uint8_t city[24];         // blank-padded
    uint8_t unused49[12];
    uint8_t phone[13];        // blank-padded
    uint8_t unused74[33];
    uint8_t securityLevel;    // 0 to 255
    uint8_t unused108[292];
};
static_assert(sizeof(UsersRecord) == 400);
static_assert(offsetof(UsersRecord, city) == 25);
static_assert(offsetof(UsersRecord, phone) == 61);
static_assert(offsetof(UsersRecord, securityLevel) == 107);

}  // namespace door
