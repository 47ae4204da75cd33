// Which device stands behind each port on Windows.
//
// A USB adapter gets COM3 or higher, which no build can know in advance;
// the operator names it with --device or in the environment (COM4, COM4:
// or \\.\COM12).
//
// No holder scan: Windows gives a port to one program at a time, so a port
// held by another one fails to open ("Access is denied") rather than
// sharing its bytes, and which program holds it cannot be asked without
// privileges. The list is always empty, and the search in steps done at
// its first step.
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

using namespace win32_detail;

#ifndef PUXADOR_COM1_DEVICE
#define PUXADOR_COM1_DEVICE "COM1"
#define PUXADOR_COM2_DEVICE "COM2"
#endif
constexpr const char* BUILT_IN[2] = {PUXADOR_COM1_DEVICE, PUXADOR_COM2_DEVICE};
constexpr const wchar_t* VARIABLES[2] = {L"PUXADOR_COM1", L"PUXADOR_COM2"};
std::wstring chosenDevices[2];  // --device; empty: none chosen

// "\\.\" and the name must fit the path of an open.
constexpr std::size_t MAX_DEVICE_NAME = MAX_PATH - 5;

// The variable's whole value; nullopt when it is not set. It may change
// between the call that sizes it and the one that reads it: read again.
std::optional<std::wstring> variable(const wchar_t* name) {
    std::wstring value;
    for (;;) {
        const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        if (size == 0) return std::nullopt;
        value.resize(size);
        const DWORD n = GetEnvironmentVariableW(name, value.data(), size);
        if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        if (n < size) {
            value.resize(n);
            return value;
        }
    }
}

}  // namespace

std::string win32_detail::port_name(std::string name) {
    // "COM4:" the way DOS wrote it: the colon is no part of the name.
    const bool com = name.size() >= 5 && (name[0] == 'C' || name[0] == 'c') &&
                     (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
                     name.back() == ':' && name.find_first_not_of("0123456789", 3) == name.size() - 1;
    if (com) name.pop_back();
    return name;
}

std::string serial_device(std::uint8_t port) {
    if (port >= 2) return {};
    std::string_view source = "--device";
    std::wstring value = chosenDevices[port];
    if (value.empty()) {
        source = port == 0 ? "PUXADOR_COM1" : "PUXADOR_COM2";
        std::optional<std::wstring> set = variable(VARIABLES[port]);
        if (!set || set->empty()) return BUILT_IN[port];
        value = std::move(*set);
    }
    // Never cut short, never the built-in port in its place: the run is
    // told where the name came from.
    if (value.size() > MAX_DEVICE_NAME) {
        note_error(ERROR_FILENAME_EXCED_RANGE, std::string(source) + " holds " +
                                                   std::to_string(value.size()) +
                                                   " characters, more than a device name may have (" +
                                                   std::to_string(MAX_DEVICE_NAME) + ")");
        return {};
    }
    return port_name(narrow(value));
}

void serial_device_choose(std::uint8_t port, std::string_view device) {
    if (port < 2) chosenDevices[port] = widen(device);
}

bool serial_holders_search(std::uint8_t, int, std::vector<DeviceHolder>&) { return true; }
