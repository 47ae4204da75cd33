// The fake platform's serial line and keyboard: a script of line events
// consumed in order, a key queue, and a trace of every call.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "fake/fake_internal.h"
#include "fake/fake_platform.h"
#include "platform/platform.h"

namespace fake {
namespace {

// Calls in a row that consumed nothing before the fake gives up: the code
// under test would wait for ever, and a test must fail rather than hang.
constexpr int IDLE_CALL_LIMIT = 100000;

struct SerialState {
    std::deque<Event> script;        // front is the next thing on the line
    std::deque<int> keys;            // keys waiting at the keyboard
    std::vector<std::string> trace;  // one entry per call, in order
    std::string unavailableReason;   // non-empty: serial_init fails with it
    std::string recoveredReason;     // non-empty: serial_init records it, then succeeds
    bool initFailed[2] = {};         // the latest serial_init of the port failed
    std::string goneFailure;         // non-empty: a HangUp was reached; both ports are gone
    int idleCalls = 0;               // calls in a row that consumed nothing
};

// Never destroyed, so that no test's static teardown can outlive it.
SerialState& state() {
    static SerialState* s = new SerialState();
    return *s;
}

std::string hex2(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

// Key and hang-up events take effect once every line event before them is
// gone. After a hang-up the line gives nothing more; keys still come.
void release_keys() {
    SerialState& s = state();
    while (!s.script.empty()) {
        const Event e = s.script.front();
        if (e.kind != Event::Kind::Key && e.kind != Event::Kind::HangUp) return;
        s.script.pop_front();
        if (e.kind == Event::Kind::Key) {
            s.keys.push_back(e.key);
            continue;
        }
        s.goneFailure = e.failure;
        detail::note_error(e.failure);
        std::erase_if(s.script, [](const Event& later) { return later.kind != Event::Kind::Key; });
    }
}

void consumed() {
    state().idleCalls = 0;
    release_keys();
}

void idle() {
    SerialState& s = state();
    if (++s.idleCalls < IDLE_CALL_LIMIT) return;
    std::fprintf(stderr,
                 "fake serial: %d calls in a row consumed nothing (%zu line events and "
                 "%zu keys left); the code under test would wait for ever. Last calls:",
                 IDLE_CALL_LIMIT, s.script.size(), s.keys.size());
    const std::size_t from = s.trace.size() > 6 ? s.trace.size() - 6 : 0;
    for (std::size_t i = from; i < s.trace.size(); ++i) std::fprintf(stderr, " [%s]", s.trace[i].c_str());
    std::fprintf(stderr, "\n");
    std::abort();
}

void record(std::string entry) { state().trace.push_back(std::move(entry)); }

bool port_open(std::uint8_t port) { return port < 2 && !state().initFailed[port]; }

bool port_gone(std::uint8_t port) { return port_open(port) && !state().goneFailure.empty(); }

}  // namespace

Event byte(std::uint8_t value, std::uint16_t status) {
    Event e;
    e.kind = Event::Kind::Byte;
    e.byte = value;
    e.status = status;
    return e;
}

Event silence() {
    Event e;
    e.kind = Event::Kind::Silence;
    return e;
}

Event key(int code) {
    Event e;
    e.kind = Event::Kind::Key;
    e.key = code;
    return e;
}

Event hang_up(const std::string& failure) {
    Event e;
    e.kind = Event::Kind::HangUp;
    e.failure = failure;
    return e;
}

void serial_script(std::vector<Event> events) {
    SerialState& s = state();
    s.script.assign(events.begin(), events.end());
    release_keys();
}

void push_keys(std::vector<int> codes) {
    state().keys.insert(state().keys.end(), codes.begin(), codes.end());
}

void serial_unavailable(const std::string& reason) { state().unavailableReason = reason; }

void serial_recovers(const std::string& reason) { state().recoveredReason = reason; }

const std::vector<std::string>& serial_trace() { return state().trace; }

int keys_left() { return static_cast<int>(state().keys.size()); }

int events_left() { return static_cast<int>(state().script.size()); }

namespace detail {
void reset_serial() {
    SerialState& s = state();
    s.script.clear();
    s.keys.clear();
    s.trace.clear();
    s.unavailableReason.clear();
    s.recoveredReason.clear();
    s.initFailed[0] = false;
    s.initFailed[1] = false;
    s.goneFailure.clear();
    s.idleCalls = 0;
}
}  // namespace detail

}  // namespace fake

using fake::Event;

bool serial_init(std::uint8_t port, std::uint8_t settings) {
    fake::SerialState& s = fake::state();
    fake::record("init " + std::to_string(port) + " " + fake::hex2(settings));
    if (port >= 2) {
        fake::detail::note_error("no such port");
        return false;
    }
    s.initFailed[port] = !s.unavailableReason.empty();
    if (!s.recoveredReason.empty()) fake::detail::note_error(s.recoveredReason);
    if (!s.initFailed[port]) return true;
    fake::detail::note_error(s.unavailableReason);
    return false;
}

std::uint16_t serial_status(std::uint8_t port) {
    fake::SerialState& s = fake::state();
    fake::record("status " + std::to_string(port));
    fake::idle();
    if (!fake::port_open(port)) return 0;
    if (fake::port_gone(port)) {
        // Each call that finds the port gone records why, as the system's do:
        // a reason noted when the hang-up was reached may have been cleared.
        fake::detail::note_error(s.goneFailure);
        return SERIAL_TIME_OUT;
    }
    const bool ready = !s.script.empty() && s.script.front().kind == Event::Kind::Byte;
    return SERIAL_TRANSMITTER_EMPTY | (ready ? SERIAL_DATA_READY : 0);
}

std::uint16_t serial_receive(std::uint8_t port) {
    fake::SerialState& s = fake::state();
    fake::record("receive " + std::to_string(port));
    if (!fake::port_open(port) || fake::port_gone(port) || s.script.empty()) {
        if (fake::port_gone(port)) fake::detail::note_error(s.goneFailure);
        fake::idle();
        return SERIAL_TIME_OUT;
    }
    const Event e = s.script.front();
    s.script.pop_front();
    fake::consumed();
    if (e.kind == Event::Kind::Silence) return SERIAL_TIME_OUT;
    return static_cast<std::uint16_t>(e.status | e.byte);
}

bool wait_for_input(std::uint8_t port, int timeoutMs) {
    fake::SerialState& s = fake::state();
    fake::record("wait " + std::to_string(port) + " " + std::to_string(timeoutMs));
    // A quiet spell fills the whole wait.
    if (!s.script.empty() && s.script.front().kind == Event::Kind::Silence) {
        s.script.pop_front();
        fake::consumed();
        return false;
    }
    fake::idle();
    if (!s.keys.empty() || fake::port_gone(port)) return true;
    return fake::port_open(port) && !s.script.empty();
}

bool kbd_key_waiting() {
    fake::record("key?");
    fake::idle();  // only reading a key consumes it
    return !fake::state().keys.empty();
}

int kbd_read_key() {
    fake::SerialState& s = fake::state();
    fake::record("key");
    if (s.keys.empty()) {
        fake::idle();
        return -1;
    }
    const int code = s.keys.front();
    s.keys.pop_front();
    fake::consumed();
    return code;
}
