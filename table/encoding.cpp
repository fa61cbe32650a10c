// Conversions between UTF-8, Windows-1252 and the file's bytes.
#include "table/encoding.h"

#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "runtime/services/control.h"
#include "table/errors.h"
#include "table/names.h"

namespace sdftable {

namespace {

// The characters of Windows-1252's bytes 0x80 to 0xFF; the five bytes that
// it leaves unassigned stand for the C1 controls of the same numbers.
constexpr char16_t kHigh1252[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// The characters of the OEM code pages' bytes 0x80 to 0xFF; below 0x80
// both are ASCII.
constexpr char16_t kHigh437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// Entry i is the character of byte 0x80 + i, as in the tables above. The two OEM pages agree in
// many places but not in all: entry 27, byte 0x9B, is U+00F8 here and U+00A2 in kHigh437, so
// decoding with the wrong page gives wrong characters and no error.
constexpr char16_t kHigh850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// One single-byte code page: the character of every byte, and back.
class CodePage {
 public:
  // `high` holds the characters of bytes 0x80 to 0xFF; the bytes below are ASCII.
  explicit CodePage(const char16_t* high) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      characters_[byte] = byte < 0x80 ? static_cast<char16_t>(byte) : high[byte - 0x80];
    }
    // The way back is built from the finished forward table, so the two cannot disagree. emplace
    // keeps the first entry, so a character listed twice would map to its lowest byte.
    for (unsigned byte = 0; byte < 256; ++byte) bytes_.emplace(characters_[byte], static_cast<unsigned char>(byte));
  }
  std::uint32_t characterOf(unsigned char byte) const { return characters_[byte]; }
  // Answers false, with `byte` left as it was, for a character the page does not have.
  bool byteOf(std::uint32_t character, unsigned char& byte) const {
    // ASCII maps to itself and skips the hash lookup.
    if (character < 0x80 && characters_[character] == character) {
      byte = static_cast<unsigned char>(character);
      return true;
    }
    auto found = bytes_.find(character);
    if (found == bytes_.end()) return false;
    byte = found->second;
    return true;
  }

 private:
  char16_t characters_[256];
  std::unordered_map<std::uint32_t, unsigned char> bytes_;
};

// The pages are built together on the first call and live until the program ends, so the reference
// may be kept. Charset::utf8 would fall through to windows1252, so callers must deal with it
// before they ask for a page.
const CodePage& codePage(Charset charset) {
  static const CodePage windows1252(kHigh1252);
  static const CodePage cp437(kHigh437);
  static const CodePage cp850(kHigh850);
  return charset == Charset::cp437 ? cp437 : charset == Charset::cp850 ? cp850 : windows1252;
}

// Decodes one UTF-8 sequence at `i`; answers its length, 0 when invalid.
std::size_t decodeUtf8(std::string_view text, std::size_t i, std::uint32_t& cp) {
  // `i` must be below text.size(), as the lead byte is read unchecked. `cp` may hold a partial
  // value when the answer is 0.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  // Continuation bytes (0x80 to 0xBF) and the leads 0xC0 and 0xC1, which could only start overlong
  // forms, get length 0. Leads above 0xF4 come out as 3 here, which is why the next line tests for
  // them again.
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  // The shift leaves the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2 82
  // AC the value goes from 0x2 to 0x82 to 0x20AC.
  cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // The least code point that needs each length, indexed by length. It refuses overlong forms such
  // as E0 80 80, which decodes to 0; the other tests refuse surrogates (ED A0 80) and values past
  // U+10FFFF (F4 90 80 80).
  static const std::uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

std::string describeCodePoint(std::uint32_t cp) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  std::string shown;
  putUtf8(cp, shown);
  return "'" + shown + "' (" + text + ")";
}

}  // namespace

Charset parseCharset(std::string_view name) {
  const std::string key = lowerCase(name);
  if (key == "utf-8" || key == "utf8") return Charset::utf8;
  if (key == "windows-1252" || key == "cp1252") return Charset::windows1252;
  if (key == "cp437") return Charset::cp437;
  if (key == "cp850") return Charset::cp850;
  throw UsageError("unknown character set '" + std::string(name) + "' (utf-8, windows-1252, cp437, cp850)");
}

void configureRuntime(Charset) {
  // The command converts between the file's code page and UTF-8 itself:
  // the driver hands out the file's bytes as they stand.
  runtime::setNativeCharset(true);
  runtime::setConversionActive(false);
}

// The length is 1 to 4, or 0 for an invalid or cut-off sequence; `at` must be below text.size().
std::size_t utf8Length(std::string_view text, std::size_t at) {
  std::uint32_t cp = 0;
  return decodeUtf8(text, at, cp);
}

// Appends to `out` and does not check `cp`: surrogates or values past U+10FFFF would be encoded as
// they come. U+20AC takes the three-byte branch and gives E2 82 AC.
void putUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Appends to `out` without clearing it and answers how many bytes were replaced. A code page has a
// character for every byte, so that path replaces nothing.
std::size_t appendUtf8(Charset charset, std::string_view hostText, std::string& out, bool validUtf8) {
  if (charset != Charset::utf8) {
    const CodePage& page = codePage(charset);
    for (char c : hostText) putUtf8(page.characterOf(static_cast<unsigned char>(c)), out);
    return 0;
  }
  // The bytes go out unchecked here, so the 0 does not mean that they are valid UTF-8.
  if (!validUtf8) {
    out.append(hostText);
    return 0;
  }
  // Valid text goes out a run at a time, up to each byte that is not UTF-8.
  std::size_t replaced = 0;
  // Start of the bytes not yet copied; everything in [run, i) has been found valid.
  std::size_t run = 0;
  for (std::size_t i = 0; i < hostText.size();) {
    if (static_cast<unsigned char>(hostText[i]) < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t length = decodeUtf8(hostText, i, cp);
    if (length != 0) {
      i += length;
      continue;
    }
    // One U+FFFD stands for one bad byte, and decoding resumes at the very next byte. In 61 E2 82
    // 62 the sequence breaks at 62, so E2 and then 82 are each replaced: "a", two marks, "b", and
    // the answer is 2.
    out.append(hostText.substr(run, i - run)).append("\xEF\xBF\xBD");
    ++replaced;
    run = ++i;
  }
  // Wholly valid text is copied here in a single append; the run is empty when the last byte was
  // replaced.
  out.append(hostText.substr(run));
  return replaced;
}

namespace {

bool refuseByte(char byte, std::string& problem) {
  char text[8];
  // Without the cast a negative char would be sign-extended and print as 0xFFFFFF.. instead of two
  // digits.
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned char>(byte));
  problem = std::string("the byte ") + text + " is not UTF-8";
  // The constant false lets fromUtf8 report and return in one statement.
  return false;
}

}  // namespace

// Unlike appendUtf8 this replaces what `out` held, so `utf8` must not view into `out`. `problem`
// is set only on failure.
bool fromUtf8(Charset charset, std::string_view utf8, std::string& out, std::string& problem) {
  out.clear();
  if (charset == Charset::utf8) {
    // The text stays as it is once it is known to be UTF-8; runs of ASCII are passed over whole.
    for (std::size_t i = 0; i < utf8.size();) {
      while (i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80) ++i;
      // decodeUtf8 reads its first byte unchecked, so text ending in ASCII must stop here.
      if (i == utf8.size()) break;
      std::uint32_t cp = 0;
      const std::size_t length = decodeUtf8(utf8, i, cp);
      if (length == 0) return refuseByte(utf8[i], problem);
      i += length;
    }
    // Copied only after the whole text has passed, so a refusal leaves `out` empty on this path.
    out.assign(utf8);
    return true;
  }
  const CodePage& page = codePage(charset);
  for (std::size_t i = 0; i < utf8.size();) {
    std::uint32_t cp = 0;
    std::size_t length = decodeUtf8(utf8, i, cp);
    if (length == 0) return refuseByte(utf8[i], problem);
    unsigned char byte = 0;
    // A character the page lacks fails the whole text rather than being substituted: U+20AC
    // becomes 0x80 in windows-1252 but is refused for cp437. `out` then still holds the characters
    // converted before it.
    if (!page.byteOf(cp, byte)) {
      problem = describeCodePoint(cp) + " is not in " +
                (charset == Charset::windows1252 ? "windows-1252"
                 : charset == Charset::cp437     ? "cp437"
                                                 : "cp850");
      return false;
    }
    // Each character becomes exactly one byte, so `out` can be shorter than `utf8`.
    out.push_back(static_cast<char>(byte));
    i += length;
  }
  return true;
}

}  // namespace sdftable
