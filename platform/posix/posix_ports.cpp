// Which device stands behind each port, and who else has it open.
//
// Most PCs reach the machine through a USB adapter, whose name no build can
// know in advance; the operator names it in the environment. The name is
// opened exactly like the built-in one (see posix_serial.cpp).
//
// Other openers of the port (a getty, ModemManager, a terminal program) take
// bytes of the report, so the run names them. They are found the way fuser
// does, by a walk over every other process's descriptors that the system
// gives (posix_system.h; on Linux /proc/*/fd). That costs a system call per
// descriptor of the machine, so the search is made in slices, resuming
// where the last one stopped, while the run has nothing else to do, and
// it stops once it has cost its budget of CPU time (HOLDER_SEARCH_BUDGET_MS):
// a machine with hundreds of thousands of descriptors would take seconds.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_system.h"

namespace {

constexpr const char* BUILT_IN[2] = {PUXADOR_COM1_DEVICE, PUXADOR_COM2_DEVICE};
constexpr const char* VARIABLES[2] = {"PUXADOR_COM1", "PUXADOR_COM2"};
std::string chosenDevices[2];  // --device; empty: none chosen
// The tests' build keeps to its built-in ports, the links its tests make,
// whatever the environment names.
constexpr bool FROM_ENVIRONMENT = PUXADOR_PORTS_FROM_ENVIRONMENT != 0;

// The search's whole cost, in CPU time of the process.
constexpr std::int64_t BUDGET_NS = std::int64_t{HOLDER_SEARCH_BUDGET_MS} * 1'000'000;

// Where a search for holders stands between calls.
struct Search {
    bool started = false;  // a search is under way for port
    bool done = false;     // nothing more to look at
    std::uint8_t port = 0;
    std::int64_t spentNs = 0;  // CPU time of the slices so far, and what ran between them
    std::int64_t cpuAt = -1;   // the process's CPU time when the last slice ended; -1 before the first
};

Search search;

void start_search(std::uint8_t port) {
    search = Search{};
    search.started = true;
    search.port = port;
    const std::string device = serial_device(port);
    char name[PATH_MAX];
    struct stat st {};
    if (device.empty() || realpath(device.c_str(), name) == nullptr || stat(name, &st) != 0 ||
        !S_ISCHR(st.st_mode) || posix_system::pseudo_terminal_multiplexer(st.st_rdev)) {
        // Nothing to look for; and each open of the pseudo-terminal
        // multiplexer makes a new terminal: no one else's descriptor of it
        // is ours.
        search.done = true;
        return;
    }
    posix_system::holders_walk_start(name, st);
}

// The search is over: the next one starts afresh.
bool over() {
    posix_system::holders_walk_end();
    search.started = false;
    return true;
}

}  // namespace

std::string serial_device(std::uint8_t port) {
    if (port >= 2) return {};
    const char* source = "--device";
    const char* name = chosenDevices[port].empty() ? nullptr : chosenDevices[port].c_str();
    if (name == nullptr) {
        source = VARIABLES[port];
        name = FROM_ENVIRONMENT ? getenv(VARIABLES[port]) : nullptr;
        if (name == nullptr || *name == '\0') return BUILT_IN[port];
    }
    // No open could take it ("File name too long" would name a device
    // thousands of characters long): the run is told where it came from.
    const std::size_t length = std::strlen(name);
    if (length >= PATH_MAX) {
        const std::string why = std::string(source) + " holds " + std::to_string(length) +
                                " bytes, more than a device name may have (" + std::to_string(PATH_MAX - 1) +
                                ")";
        posix_detail::note_error(ENAMETOOLONG, why.c_str());
        return {};
    }
    return name;
}

void serial_device_choose(std::uint8_t port, std::string_view device) {
    if (port < 2) chosenDevices[port] = device;
}

bool serial_holders_search(std::uint8_t port, int sliceUs, std::vector<DeviceHolder>& found) {
    if (!search.started || search.port != port) start_search(port);
    if (search.done) return over();
    // One reading of the CPU clock (a system call) per slice: what ran
    // between two slices counts against the budget too, which errs on the
    // side of looking less.
    if (search.cpuAt < 0) search.cpuAt = posix_detail::process_cpu_ns();
    const std::int64_t until = posix_detail::monotonic_ns() + std::int64_t{sliceUs > 0 ? sliceUs : 0} * 1'000;
    do {
        DeviceHolder holder{};
        switch (posix_system::holders_walk_step(holder)) {
            case posix_system::WalkStep::Done: return over();
            case posix_system::WalkStep::Found: found.push_back(std::move(holder)); break;
            case posix_system::WalkStep::Looked: break;
        }
    } while (posix_detail::monotonic_ns() < until);
    const std::int64_t now = posix_detail::process_cpu_ns();
    search.spentNs += now - search.cpuAt;
    search.cpuAt = now;
    return search.spentNs >= BUDGET_NS ? over() : false;
}
