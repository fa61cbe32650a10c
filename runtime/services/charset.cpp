// Character conversion between the host's Windows-1252 and a file's
// single-byte OEM code page, through 256-byte tables built once per code
// page from the system's iconv. Both directions work in place, keep the
// byte count, and leave 0x00, 0x0A, 0x0D and 0x1A as they are; a character
// that the other side lacks becomes "?".
#include <iconv.h>

#include <map>

#include "runtime/services/control.h"
#include "runtime/services/counters.h"

using namespace host;
using runtime::Service;

namespace {

constexpr const char* kHostCodePage = "WINDOWS-1252";

struct Tables {
  unsigned char toFile[256];    // host byte -> file byte
  unsigned char fromFile[256];  // file byte -> host byte
  bool fileHolds[256];          // host byte has its own character in the file's code page
};

// One byte from `from` to `to`; answers false when `to` lacks the character.
bool convertByte(iconv_t converter, unsigned char in, unsigned char& out) {
  char input = static_cast<char>(in);
  char output[8];
  char* inPtr = &input;
  char* outPtr = output;
  size_t inLeft = 1;
  size_t outLeft = sizeof output;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || outLeft != sizeof output - 1) {
    return false;
  }
  out = static_cast<unsigned char>(output[0]);
  return true;
}

bool build(const std::string& codePage, Tables& tables) {
  iconv_t toFile = iconv_open(codePage.c_str(), kHostCodePage);
  iconv_t fromFile = iconv_open(kHostCodePage, codePage.c_str());
  bool ok = toFile != reinterpret_cast<iconv_t>(-1) && fromFile != reinterpret_cast<iconv_t>(-1);
  if (ok) {
    for (int b = 0; b < 256; ++b) {
      auto byte = static_cast<unsigned char>(b);
      tables.fileHolds[b] = convertByte(toFile, byte, tables.toFile[b]);
      if (!tables.fileHolds[b]) tables.toFile[b] = '?';
      if (!convertByte(fromFile, byte, tables.fromFile[b])) tables.fromFile[b] = '?';
    }
    for (unsigned char kept : {0x00, 0x0A, 0x0D, 0x1A}) {
      tables.toFile[kept] = tables.fromFile[kept] = kept;
      tables.fileHolds[kept] = true;
    }
  }
  if (toFile != reinterpret_cast<iconv_t>(-1)) iconv_close(toFile);
  if (fromFile != reinterpret_cast<iconv_t>(-1)) iconv_close(fromFile);
  return ok;
}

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

Int HOST_CALL HostConversionActive(Int, Int, Int) {
  runtime::enter(Service::HostConversionActive);
  return conversionActive ? 1 : 0;
}

Int HOST_CALL HostConvertToFile(unsigned char* target, const unsigned char* source, UInt count) {
  runtime::enter(Service::HostConvertToFile);
  convert(tables().toFile, target, source, count);
  return 0;
}

Int HOST_CALL HostConvertFromFile(unsigned char* target, const unsigned char* source, UInt count) {
  runtime::enter(Service::HostConvertFromFile);
  convert(tables().fromFile, target, source, count);
  return 0;
}

}  // extern "C"
