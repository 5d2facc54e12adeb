// The caller's type-ahead dropped before a prompt. The key wait itself is door/keys/key_wait.h.
#pragma once

namespace door {

// Drops the keys the caller has typed ahead, so that a prompt written next is answered only by
// a key pressed once it shows. The local keyboard is the sysop's and keeps its keys.
void doorDiscardTypeAhead();

}  // namespace door
