#include "door/setup/session.h"

namespace door {

DoorSession session;

}  // namespace door
