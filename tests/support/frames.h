// Scripts of the machine's line for the unit tests over the fake platform:
// clean bytes, scripts joined in order, and whole frames. Header only, so
// that a test which links nothing but the fake platform can use it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "fake/fake_platform.h"
#include "support/machine_frame.h"

namespace support {

using Events = std::vector<fake::Event>;

// Clean bytes, in order.
inline Events bytes(std::initializer_list<int> values) {
    Events events;
    for (int v : values) events.push_back(fake::byte(static_cast<std::uint8_t>(v)));
    return events;
}

// a, then b. A test takes it with `using support::operator+;`.
inline Events operator+(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A whole frame of the machine around payload (see machine_frame.h).
inline Events frame(const std::vector<std::uint8_t>& payload) {
    Events events;
    for (std::uint8_t b : machine_frame(payload)) events.push_back(fake::byte(b));
    return events;
}

}  // namespace support
