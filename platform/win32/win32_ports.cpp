// Which device stands behind each port on Windows.
//
// A USB adapter gets COM3 or higher, which no build can know in advance;
// the operator names it in the environment (COM4, or \\.\COM12).
//
// No holder scan: Windows gives a port to one program at a time, so a port
// held by another one fails to open ("Access is denied") rather than
// sharing its bytes, and which program holds it cannot be asked without
// privileges. The list is always empty, and the search in steps done at
// its first step.
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

#ifndef PUXADOR_COM1_DEVICE
#define PUXADOR_COM1_DEVICE "COM1"
#define PUXADOR_COM2_DEVICE "COM2"
#endif
constexpr const char* BUILT_IN[2] = {PUXADOR_COM1_DEVICE, PUXADOR_COM2_DEVICE};
constexpr const wchar_t* VARIABLES[2] = {L"PUXADOR_COM1", L"PUXADOR_COM2"};

}  // namespace

std::string serial_device(std::uint8_t port) {
    if (port >= 2) return {};
    wchar_t value[512];
    const DWORD n = GetEnvironmentVariableW(VARIABLES[port], value, sizeof value / sizeof value[0]);
    if (n == 0 || n >= sizeof value / sizeof value[0]) return BUILT_IN[port];
    return win32_detail::narrow(std::wstring_view(value, n));
}

bool serial_holders_search(std::uint8_t, int, std::vector<DeviceHolder>&) { return true; }
