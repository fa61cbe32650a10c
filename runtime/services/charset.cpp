// Character conversion between the host's Windows-1252 and a file's
// single-byte OEM code page, through 256-byte tables built once per code
// page from the system's own converter (iconv; on Windows the system's code
// pages). Both directions work in place, keep the byte count, and leave
// 0x00, 0x0A, 0x0D and 0x1A as they are: a code page that reads a byte only
// with the next (UTF-8, UTF-16) or moves one of those four (IBM037) is
// refused. A character that the other side lacks becomes "?".
#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <map>

#include "runtime/services/control.h"
#include "runtime/services/counters.h"
#include "sdf/line_format.h"

using namespace host;
using runtime::Service;

namespace {

#if !defined(_WIN32)
constexpr const char* kHostCodePage = "WINDOWS-1252";
#endif

struct Tables {
  unsigned char toFile[256];    // host byte -> file byte
  unsigned char fromFile[256];  // file byte -> host byte
  bool fileHolds[256];          // host byte has its own character in the file's code page
};

// True when both directions leave the bytes that are not data (NUL, LF, CR,
// 0x1A) where they are: only then do the file's lines stay the lines the
// driver reads and writes.
bool keepsTheLineBytes(const Tables& tables) {
  for (unsigned char kept : sdf::format::kNotData) {
    if (tables.toFile[kept] != kept || tables.fromFile[kept] != kept) return false;
  }
  return true;
}

// Fills both tables from a converter of one byte each way; each answers
// false when the other side lacks the character, which then becomes "?".
template <typename ToFile, typename FromFile> void fill(Tables& tables, ToFile toFile, FromFile fromFile) {
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<unsigned char>(b);
    tables.fileHolds[b] = toFile(byte, tables.toFile[b]);
    if (!tables.fileHolds[b]) tables.toFile[b] = '?';
    if (!fromFile(byte, tables.fromFile[b])) tables.fromFile[b] = '?';
  }
}

#if defined(_WIN32)

// The Windows code page of a name such as "CP437"; 0 for none.
UINT codePageOf(const std::string& name) {
  if (name.size() < 3 || (name[0] != 'C' && name[0] != 'c') || (name[1] != 'P' && name[1] != 'p')) return 0;
  return static_cast<UINT>(std::strtoul(name.c_str() + 2, nullptr, 10));
}

bool convertByte(UINT from, UINT to, unsigned char in, unsigned char& out) {
  wchar_t wide = 0;
  char input = static_cast<char>(in);
  if (MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, &input, 1, &wide, 1) != 1) return false;
  char output = 0;
  BOOL defaulted = FALSE;
  if (WideCharToMultiByte(to, WC_NO_BEST_FIT_CHARS, &wide, 1, &output, 1, nullptr, &defaulted) != 1 || defaulted) {
    return false;
  }
  out = static_cast<unsigned char>(output);
  return true;
}

bool build(const std::string& codePage, Tables& tables) {
  UINT file = codePageOf(codePage);
  CPINFO info;
  if (file == 0 || !GetCPInfo(file, &info) || info.MaxCharSize != 1) return false;
  fill(
      tables, [&](unsigned char in, unsigned char& out) { return convertByte(1252, file, in, out); },
      [&](unsigned char in, unsigned char& out) { return convertByte(file, 1252, in, out); });
  return keepsTheLineBytes(tables);
}

#else

// One byte from `from` to `to`; answers false when `to` lacks the character.
// `incomplete` is set when the byte is only the start of a character.
bool convertByte(iconv_t converter, unsigned char in, unsigned char& out, bool& incomplete) {
  char input = static_cast<char>(in);
  char output[8];
  char* inPtr = &input;
  char* outPtr = output;
  size_t inLeft = 1;
  size_t outLeft = sizeof output;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
    incomplete = incomplete || errno == EINVAL;
    return false;
  }
  if (outLeft != sizeof output - 1) return false;
  out = static_cast<unsigned char>(output[0]);
  return true;
}

bool build(const std::string& codePage, Tables& tables) {
  iconv_t toFile = iconv_open(codePage.c_str(), kHostCodePage);
  iconv_t fromFile = iconv_open(kHostCodePage, codePage.c_str());
  bool ok = toFile != reinterpret_cast<iconv_t>(-1) && fromFile != reinterpret_cast<iconv_t>(-1);
  if (ok) {
    bool multiByte = false;  // some byte of the file's code page starts a longer character
    bool unused = false;
    fill(
        tables, [&](unsigned char in, unsigned char& out) { return convertByte(toFile, in, out, unused); },
        [&](unsigned char in, unsigned char& out) { return convertByte(fromFile, in, out, multiByte); });
    ok = !multiByte && keepsTheLineBytes(tables);
  }
  if (toFile != reinterpret_cast<iconv_t>(-1)) iconv_close(toFile);
  if (fromFile != reinterpret_cast<iconv_t>(-1)) iconv_close(fromFile);
  return ok;
}

#endif

bool conversionActive = false;
std::string codePageName = "CP437";
std::map<std::string, Tables> built;
const Tables* current = nullptr;

const Tables& tables() {
  if (current == nullptr) {
    Tables& fresh = built[codePageName];
    build(codePageName, fresh);
    current = &fresh;
  }
  return *current;
}

void convert(const unsigned char* table, unsigned char* target, const unsigned char* source, UInt count) {
  for (UInt i = 0; i < count; ++i) target[i] = table[source[i]];
}

}  // namespace

namespace runtime {

void setConversionActive(bool active) { conversionActive = active; }

bool setFileCodePage(const std::string& name) {
  auto found = built.find(name);
  if (found == built.end()) {
    Tables fresh;
    if (!build(name, fresh)) return false;
    found = built.emplace(name, fresh).first;
  }
  codePageName = name;
  current = &found->second;
  return true;
}

std::string fileCodePage() { return codePageName; }

bool fileCodePageHolds(unsigned char hostByte) { return tables().fileHolds[hostByte]; }

}  // namespace runtime

extern "C" {

Int HOST_SERVICE_CALL HostConversionActive(Int, Int, Int) {
  runtime::enter(Service::HostConversionActive);
  return conversionActive ? 1 : 0;
}

Int HOST_SERVICE_CALL HostConvertToFile(unsigned char* target, const unsigned char* source, UInt count) {
  runtime::enter(Service::HostConvertToFile);
  convert(tables().toFile, target, source, count);
  return 0;
}

Int HOST_SERVICE_CALL HostConvertFromFile(unsigned char* target, const unsigned char* source, UInt count) {
  runtime::enter(Service::HostConvertFromFile);
  convert(tables().fromFile, target, source, count);
  return 0;
}

}  // extern "C"
