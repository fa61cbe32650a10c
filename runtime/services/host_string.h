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

// memcpy for the short texts of fields, without a call: two overlapping
// moves cover every length from 4 to 32.
inline void copyShort(char* to, const char* from, std::size_t length) {
  if (length >= 16) {
    if (length > 32) {
      std::memcpy(to, from, length);
      return;
    }
    char head[16], tail[16];
    std::memcpy(head, from, 16);
    std::memcpy(tail, from + length - 16, 16);
    std::memcpy(to, head, 16);
    std::memcpy(to + length - 16, tail, 16);
  } else if (length >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + length - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + length - 8, &tail, 8);
  } else if (length >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + length - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + length - 4, &tail, 4);
  } else {
    for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
  }
}

}  // namespace runtime
