// Conversions between UTF-8, Windows-1252 and the file's bytes.
#include "cli/encoding.h"

#include <cstdint>
#include <cstdio>

#include "cli/errors.h"
#include "cli/names.h"
#include "runtime/services/control.h"

namespace sdfcli {

namespace {

// Windows-1252 bytes 0x80 to 0x9F; the five unassigned ones stand for the C1 controls.
constexpr char16_t kHigh1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80 to 0x9F a Windows-1252 byte equals its code point; inside, the table decides, so
// 0x80 gives U+20AC.
std::uint32_t codePointOf1252(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHigh1252[byte - 0x80] : byte;
}

// The inverse of codePointOf1252. U+20AC is entry 0 of the table and gives 0x80, while U+0080 is
// in neither range nor table and is refused. `byte` stays untouched when the answer is false.
bool byteOf1252(std::uint32_t codePoint, unsigned char& byte) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
    byte = static_cast<unsigned char>(codePoint);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kHigh1252[i] == codePoint) {
      byte = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

// Expects a valid code point and does not test for surrogates. U+20AC takes the three-byte branch:
// 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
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

// Decodes one UTF-8 sequence at `i`; answers its length, 0 when invalid.
std::size_t decodeUtf8(std::string_view text, std::size_t i, std::uint32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  // Continuation bytes and the leads 0xC0 and 0xC1, which could only begin overlong forms, get
  // length 0. Leads above 0xF4 fall into the three-byte case here, which is why the next line
  // tests for them again.
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  // Keeps the payload bits of the lead: the mask is 0x1F for two bytes, 0x0F for three and 0x07
  // for four. A lead of 0xE2 leaves 2.
  cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static const std::uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses what the lead byte alone cannot show: overlong forms (E0 80 80 decodes to 0, below the
  // 0x800 that three bytes need), surrogates and values past U+10FFFF.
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

// Changes settings of the runtime, not of one table, so it belongs before any conversion. The code
// page is set for cp437 and cp850 only, and fromUtf8 asks the runtime about that page.
void configureRuntime(Charset charset) {
  bool oem = charset == Charset::cp437 || charset == Charset::cp850;
  runtime::setNativeCharset(!oem);
  runtime::setConversionActive(oem);
  if (oem && !runtime::setFileCodePage(charset == Charset::cp437 ? "CP437" : "CP850")) {
    throw DataError("the system's iconv does not know the code page");
  }
}

// For cp437 and cp850 too the host text is read as Windows-1252, since the driver has already
// converted it from the file's code page.
void appendUtf8(Charset charset, std::string_view hostText, std::string& out, bool validUtf8) {
  if (charset != Charset::utf8) {
    for (char c : hostText) putUtf8(codePointOf1252(static_cast<unsigned char>(c)), out);
    return;
  }
  if (!validUtf8) {
    out.append(hostText);
    return;
  }
  for (std::size_t i = 0; i < hostText.size();) {
    std::uint32_t cp = 0;
    std::size_t length = decodeUtf8(hostText, i, cp);
    if (length == 0) {
      // Steps on by one byte, not by the length the lead promised, so a valid character right
      // after a broken one is kept.
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(hostText.substr(i, length));
      i += length;
    }
  }
}

// Stops at the first failure; `out` then holds the part converted so far and is not to be used.
bool fromUtf8(Charset charset, std::string_view utf8, std::string& out, std::string& problem) {
  out.clear();
  bool oem = charset == Charset::cp437 || charset == Charset::cp850;
  for (std::size_t i = 0; i < utf8.size();) {
    std::uint32_t cp = 0;
    std::size_t length = decodeUtf8(utf8, i, cp);
    if (length == 0) {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned char>(utf8[i]));
      problem = std::string("the byte ") + text + " is not UTF-8";
      return false;
    }
    if (charset == Charset::utf8) {
      out.append(utf8.substr(i, length));
    } else {
      unsigned char byte = 0;
      // With cp437 or cp850 a character must pass both sets, because it travels to the driver as a
      // Windows-1252 byte. The box line U+2500 is in cp437 but not in Windows-1252, so it is
      // refused.
      if (!byteOf1252(cp, byte) || (oem && !runtime::fileCodePageHolds(byte))) {
        problem = describeCodePoint(cp) + " is not in " +
                  (charset == Charset::windows1252 ? "windows-1252" : charset == Charset::cp437 ? "cp437" : "cp850");
        return false;
      }
      out.push_back(static_cast<char>(byte));
    }
    i += length;
  }
  return true;
}

}  // namespace sdfcli
