// The few bytes of a field, without a call to the C library: moves and
// fills in overlapping words for every length up to 32, and a test of eight
// digits at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace runtime {

// Copies `length` bytes, from `N` to 2 × `N`, as two moves of `N` that
// overlap: one from the start, one up to the end.
template <std::size_t N> inline void copyOverlapping(char* to, const char* from, std::size_t length) {
  char head[N], tail[N];
  std::memcpy(head, from, N);
  std::memcpy(tail, from + length - N, N);
  std::memcpy(to, head, N);
  std::memcpy(to + length - N, tail, N);
}

// memcpy for the short texts of fields, without a call: two overlapping
// moves cover every length from 4 to 32.
inline void copyShort(char* to, const char* from, std::size_t length) {
  if (length >= 16) {
    if (length > 32) {
      std::memcpy(to, from, length);
      return;
    }
    copyOverlapping<16>(to, from, length);
  } else if (length >= 8) {
    copyOverlapping<8>(to, from, length);
  } else if (length >= 4) {
    copyOverlapping<4>(to, from, length);
  } else {
    for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
  }
}

// memset for the few columns of a field, the same way: `length` bytes at
// `to` set to `byte`.
inline void fillShort(char* to, char byte, std::size_t length) {
  if (length > 32) {
    std::memset(to, byte, length);
    return;
  }
  char run[32];
  std::memset(run, byte, sizeof run);  // a constant fill the compiler makes in registers
  copyShort(to, run, length);
}

// True when each of the eight bytes at `bytes` is a digit: its high half
// is 3, and stays 3 when 6 is added to its low half.
inline bool eightDigits(const char* bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  std::uint64_t eight;
  std::memcpy(&eight, bytes, 8);
  return (eight & kOnes * 0xF0) == kOnes * 0x30 && ((eight + kOnes * 0x06) & kOnes * 0xF0) == kOnes * 0x30;
}

}  // namespace runtime
