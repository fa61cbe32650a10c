// The runtime's host string: a length-counted byte string followed by a zero,
// in the string arena. Internal to the runtime's services.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/services/short_bytes.h"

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

}  // namespace runtime
