// Scripts of the machine's line for the unit tests over the fake platform:
// clean bytes, scripts joined in order, and whole frames. Header only, so
// that a test which links nothing but the fake platform can use it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "fake/fake_platform.h"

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

// A whole frame of the machine around payload: the sync byte 0x55, the
// length high byte first, the payload and its 8-bit sum.
inline Events frame(const std::vector<std::uint8_t>& payload) {
    const auto length = payload.size();
    Events events = bytes({0x55, static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)});
    std::uint8_t sum = 0;
    for (std::uint8_t b : payload) {
        events.push_back(fake::byte(b));
        sum = static_cast<std::uint8_t>(sum + b);
    }
    events.push_back(fake::byte(sum));
    return events;
}

}  // namespace support
