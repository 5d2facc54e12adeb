// Linux's termios2 takes any rate (BOTHER), which the B constants of <termios.h> cannot say:
// 115200 / 8 = 14400 and 115200 / 4 = 28800 are divisors a door programs. <asm/termbits.h>
// clashes with <termios.h>, so this lives in a file of its own.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cstdint>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace platform::host {

bool setExactTtySpeed(int fd, uint32_t bitsPerSecond) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_ispeed = bitsPerSecond;
    t.c_ospeed = bitsPerSecond;
    t.c_cflag &= ~(CBAUD << IBSHIFT);
    t.c_cflag |= BOTHER << IBSHIFT;
    return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace platform::host
