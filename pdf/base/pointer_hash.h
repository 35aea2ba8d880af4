// The first slot of a pointer in an open-addressing table of `cap` slots (a
// power of two): Fibonacci hashing of the address, whose low bits alone
// are poor (objects are aligned).
#pragma once

#include <cstdint>

namespace vorn::pdf {

inline int firstSlotOf(const void* p, int cap) {
    const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    return static_cast<int>((key * 0x9E3779B97F4A7C15ull) >> 32) & (cap - 1);
}

}  // namespace vorn::pdf
