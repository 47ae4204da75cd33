// Linux's answers to the POSIX backend's questions (posix_system.h) but
// one: the device number behind a terminal is never told, as qemu-user
// (ENOSYS for TIOCGDEV), the BSDs and macOS tell none. A build of the
// backend with this file in place of platform/linux/linux_system.cpp shows
// on Linux that the checks which must do without it hold.
#define terminal_device linux_terminal_device
#include "platform/linux/linux_system.cpp"
#undef terminal_device

namespace posix_system {

bool terminal_device(int fd, dev_t& device);
bool terminal_device(int, dev_t&) { return false; }

}  // namespace posix_system
