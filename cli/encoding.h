// The character sets of the command: UTF-8 for people, the host's
// Windows-1252 for the driver, and the file's own bytes.
#pragma once

#include <string>
#include <string_view>

namespace sdfcli {

enum class Charset {
  utf8,         // file bytes pass unchanged
  windows1252,  // file bytes are Windows-1252
  cp437,        // the driver converts through the runtime's CP437 tables
  cp850,        // the same with CP850
};

// Parses a --charset name; throws UsageError for an unknown one.
Charset parseCharset(std::string_view name);

// Sets the runtime up for the charset: setting 44, conversion, code page.
void configureRuntime(Charset charset);

// Text as the driver hands it out, turned into UTF-8 for output. With utf8
// the bytes are kept as they are, except that `validUtf8` replaces bytes
// that are not UTF-8 with U+FFFD.
void appendUtf8(Charset charset, std::string_view hostText, std::string& out, bool validUtf8);

// UTF-8 input turned into the bytes the driver is to store. Answers false
// and names the first character that the charset lacks (or the invalid
// byte) in `problem`.
bool fromUtf8(Charset charset, std::string_view utf8, std::string& out, std::string& problem);

}  // namespace sdfcli
