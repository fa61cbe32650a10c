// The character sets of the command: the file's code page on one side,
// UTF-8 for people on the other. Every byte of a single-byte code page maps
// to its own character and back, so a file read and written again keeps
// its bytes. For the other modules too (SQLite, Python), which link the table library.
#pragma once

#include <string>
#include <string_view>

namespace sdftable {

enum class Charset {
  utf8,         // file bytes pass unchanged
  windows1252,  // file bytes are Windows-1252 (its five unassigned bytes stand for C1 controls)
  cp437,        // file bytes are IBM code page 437
  cp850,        // file bytes are IBM code page 850
};

// Parses a --charset name; throws UsageError for an unknown one.
Charset parseCharset(std::string_view name);

// Sets the runtime up for reading and writing in `charset`: the driver
// passes the file's bytes unchanged, and the command converts them.
void configureRuntime(Charset charset);

// Appends the UTF-8 bytes of the code point `cp` (at most 0x10FFFF).
void putUtf8(std::uint32_t cp, std::string& out);

// The file's bytes, turned into UTF-8 for output. With utf8
// the bytes are kept as they are, except that `validUtf8` replaces bytes
// that are not UTF-8 with U+FFFD. Answers the number of bytes replaced.
std::size_t appendUtf8(Charset charset, std::string_view hostText, std::string& out, bool validUtf8);

// The length of the UTF-8 character that begins at byte `at` of `text`, 0
// when the bytes there are not UTF-8 (at < text.size()).
std::size_t utf8Length(std::string_view text, std::size_t at);

// UTF-8 input turned into the file's bytes in `charset`. Answers false
// and names the first character that the charset lacks (or the invalid
// byte) in `problem`.
bool fromUtf8(Charset charset, std::string_view utf8, std::string& out, std::string& problem);

}  // namespace sdftable
