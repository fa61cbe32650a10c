// Names that people type, compared in any case.
#pragma once

#include <string>
#include <string_view>

namespace sdfcli {

inline std::string lowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return result;
}

}  // namespace sdfcli
