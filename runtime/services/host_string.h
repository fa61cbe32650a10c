// The runtime's host string: a length-counted byte string followed by a zero,
// in the string arena. Internal to the runtime's services.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace host {
struct HostString {
  std::uint32_t length;  // bytes of text, not counting the terminating zero
  char text[1];          // the bytes, then a zero
};
}  // namespace host

namespace runtime {

inline std::string_view textOf(const host::HostString* string) {
  return string == nullptr ? std::string_view{} : std::string_view(string->text, string->length);
}

// Copies `length` bytes, from `N` to 2 × `N`, as two moves of `N` that
// overlap: one from the start, one up to the end.
template <std::size_t N>
inline void copyOverlapping(char* to, const char* from, std::size_t length) {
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

}  // namespace runtime
