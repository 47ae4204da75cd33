// The turns of the two waits of the seam, written once for both backends:
// wait_for_input, and serial_receive's wait for its character. Each backend
// supplies how one wait on the port and the keyboard is made (a poll, a
// WaitForMultipleObjects) as a Backend type with static members:
//   using Deadline = ...;   remaining_ms() (0 once passed, an integer
//                           type await takes), sleep_out()
//   Woke await(std::uint8_t port, <remaining_ms's type> timeoutMs, bool watchKeys);
//       one wait of at most timeoutMs (0: a look that never waits) on the
//       port and, with watchKeys, the keyboard; what the port brought is in
//       its buffer afterwards
//   bool port_open(port), port_gone(port), port_buffered(port);
//   std::uint16_t port_take(port);   a whole buffered character, else 0
//   bool kbd_key_held();
//   static constexpr bool RECEIVE_WATCHES_KEYS;   whether a receive watches
//       the keyboard too until a key is seen (worth it where a wait that saw
//       no key spares the next key test)
//
// A wait ends by its time only after one more look that never waits and
// finds nothing: the time runs on while the process is stopped (Ctrl-Z,
// SIGSTOP), and what the line brought meanwhile is queued, not lost. A wait
// that fails is never turned into a busy loop: the time is slept out.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace wait_turns {

struct Woke {
    bool failed = false;  // the wait itself failed (not a signal, not a time-out)
    bool port = false;    // the port's bytes are in its buffer, or it went away
    bool key = false;     // a key is waiting
};

template <class Backend>
bool wait_for_input(std::uint8_t port, int timeoutMs) {
    if (Backend::port_buffered(port) || Backend::kbd_key_held()) return true;
    const typename Backend::Deadline deadline(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const auto left = deadline.remaining_ms();
        const Woke woke = Backend::await(port, left, true);
        if (woke.port || woke.key) return true;
        if (woke.failed) {
            deadline.sleep_out();
            return false;
        }
        if (left == 0) return false;  // that was the last look
    }
}

template <class Backend>
std::uint16_t serial_receive(std::uint8_t port) {
    const typename Backend::Deadline deadline(SERIAL_RECEIVE_TIMEOUT_MS);
    // A key is left for the caller's key test; once one is seen waiting, the
    // rest of the receive watches the port alone.
    bool watchKeys = Backend::RECEIVE_WATCHES_KEYS;
    for (;;) {
        if (const std::uint16_t word = Backend::port_take(port); word != 0) return word;
        // A port that is not there, or went away, has nothing more to give:
        // sleeping out the time keeps a caller that retries from spinning.
        if (!Backend::port_open(port) || Backend::port_gone(port)) {
            deadline.sleep_out();
            return SERIAL_TIME_OUT;
        }
        const auto left = deadline.remaining_ms();
        const Woke woke = Backend::await(port, left, watchKeys);
        if (woke.failed) {
            deadline.sleep_out();
            return SERIAL_TIME_OUT;
        }
        if (woke.key) watchKeys = false;
        if (left == 0 && !woke.port) return SERIAL_TIME_OUT;  // the last look found nothing new
    }
}

}  // namespace wait_turns
