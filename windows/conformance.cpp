// The conformance program of the host's Windows build: loads SDF.rdd with
// LoadLibrary by file name, finds every export by name and by ordinal,
// checks the version resource, checks that the exports and the services
// keep the calling conventions the build chose, registers the module over
// the database layer's parent, and runs the worked example's export and
// import, checking the 88 bytes of the file and every value read back. Exits
// 0 when every check passed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/services/control.h"
#include "sdf_version.h"
#include "table/table.h"

namespace {

int failures = 0;
int checks = 0;

void check(bool condition, const std::string& what) {
  ++checks;
  if (!condition) {
    ++failures;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

std::string besideThisProgram(const char* name) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

std::string versionString(const std::string& module, const char* key) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(module.c_str(), &ignored);
  if (size == 0) return "";
  std::string data(size, '\0');
  if (!GetFileVersionInfoA(module.c_str(), 0, size, data.data())) return "";
  char* value = nullptr;
  UINT length = 0;
  std::string query = std::string("\\StringFileInfo\\040904E4\\") + key;
  if (!VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) return "";
  return std::string(value);
}

// Calls `function` with `count` 32-bit arguments and answers how many bytes
// of them it took off the stack on its return: all of them under stdcall,
// none under cdecl. Only the registers both conventions preserve are trusted
// across the call.
extern "C" __attribute__((cdecl)) std::uint32_t poppedBytes(const void* function, const std::uint32_t* arguments,
                                                            std::uint32_t count);
asm(R"(
  .text
  .globl _poppedBytes
_poppedBytes:
  pushl %ebp
  movl %esp, %ebp
  pushl %esi
  pushl %edi
  pushl %ebx
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
1:
  testl %ecx, %ecx
  jz 2f
  pushl -4(%esi,%ecx,4)
  decl %ecx
  jmp 1b
2:
  movl %esp, %edi
  call *8(%ebp)
  movl %esp, %eax
  subl %edi, %eax
  leal -12(%ebp), %esp
  popl %ebx
  popl %edi
  popl %esi
  popl %ebp
  ret
)");

// Each party's convention as this program was built with it, and the bytes
// of each argument that a function of it takes off the stack.
struct Convention {
  const char* name;
  std::uint32_t popsPerArgument;
};
constexpr Convention conventionOf(bool stdcall) { return stdcall ? Convention{"stdcall", 4} : Convention{"cdecl", 0}; }
#if defined(HOST_EXPORTS_STDCALL)
constexpr Convention kExportCall = conventionOf(true);
#else
constexpr Convention kExportCall = conventionOf(false);
#endif
#if defined(HOST_SERVICES_STDCALL)
constexpr Convention kServiceCall = conventionOf(true);
#else
constexpr Convention kServiceCall = conventionOf(false);
#endif

template <std::size_t count>
void checkPops(const void* function, const std::uint32_t (&arguments)[count], Convention convention,
               const std::string& name) {
  std::uint32_t popped = poppedBytes(function, arguments, count);
  std::uint32_t expected = convention.popsPerArgument * count;
  check(popped == expected, name + " (" + convention.name + ") takes " + std::to_string(popped) +
                                " bytes off the stack, expected " + std::to_string(expected));
}

// Calls exports and services that leave no state behind through the probe.
void checkConventions(HMODULE module) {
  auto word = [](const void* address) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)); };
  host::MethodTable table{};
  host::UInt areaSize = 0;
  host::ErrorRecord error{};
  char name[4] = {};
  checkPops(reinterpret_cast<const void*>(GetProcAddress(module, "WEP")), {12345}, kExportCall, "WEP");
  // An interface version below 0x302 is refused with the error record filled and nothing else touched.
  checkPops(reinterpret_cast<const void*>(GetProcAddress(module, "RDDINIT")),
            {0x301, word(&table), word(&areaSize), 0, word(&error)}, kExportCall, "RDDINIT");
  check(error.words[host::err::kSubcode] == 1115, "RDDINIT through the probe refused the old interface version");
  checkPops(reinterpret_cast<const void*>(GetProcAddress(module, "SdfSysName")), {0, word(name)}, kExportCall,
            "SdfSysName");
  check(std::string(name, 3) == "SDF", "SdfSysName through the probe wrote SDF");
  char filled[4] = {};
  checkPops(reinterpret_cast<const void*>(&HostFill), {word(filled), 'x', 3}, kServiceCall, "HostFill");
  check(std::string(filled) == "xxx", "HostFill through the probe filled three bytes");
}

const char* const kExports[] = {"WEP",          "RDDINIT",     "SdfAddField",   "SdfAppend", "SdfBof",
                                "SdfClose",     "SdfCreate",   "SdfDeleted",    "SdfEof",    "SdfExit",
                                "SdfGetValue",  "SdfGoBottom", "SdfGoCold",     "SdfGoTop",  "SdfGoto",
                                "SdfGotoId",    "SdfInfo",     "SdfInit",       "SdfNew",    "SdfOpen",
                                "SdfOrderInfo", "SdfPutValue", "SdfReccount",   "SdfRecno",  "SdfSetFieldExtent",
                                "SdfSkip",      "SdfSkipRaw",  "SdfStructSize", "SdfSysName"};

}  // namespace

int main() {
  const std::string module = besideThisProgram("SDF.rdd");
  HMODULE loaded = LoadLibraryA(module.c_str());
  check(loaded != nullptr, "LoadLibrary(\"" + module + "\")");
  if (loaded == nullptr) return 1;
  for (int ordinal = 1; ordinal <= 29; ++ordinal) {
    FARPROC byName = GetProcAddress(loaded, kExports[ordinal - 1]);
    FARPROC byOrdinal = GetProcAddress(loaded, MAKEINTRESOURCEA(ordinal));
    check(byName != nullptr && byName == byOrdinal,
          std::string(kExports[ordinal - 1]) + " by name and by ordinal " + std::to_string(ordinal));
  }
  check(GetProcAddress(loaded, "SdfInit") == GetProcAddress(loaded, "RDDINIT"), "SdfInit is RDDINIT");
  checkConventions(loaded);
  FreeLibrary(loaded);
  check(versionString(module, "FileVersion") == project::kResourceVersion,
        std::string("file version ") + project::kResourceVersion);
  check(versionString(module, "ProductVersion") == project::kResourceVersion,
        std::string("product version ") + project::kResourceVersion);
  check(versionString(module, "OriginalFilename") == "SDF.rdd", "file name SDF.rdd");

  const sdftable::Layout layout = {{"NAME", sdftable::FieldType::character, 10, 0},
                                   {"BIRTH", sdftable::FieldType::date, 10, 0},
                                   {"OK", sdftable::FieldType::logical, 3, 0},
                                   {"AMOUNT", sdftable::FieldType::numeric, 8, 2}};
  const std::string file = besideThisProgram("worked.sdf");
  try {
    hostdb::Database db(module);
    check(db.defaultRegistration().areaSize == sizeof(host::WorkArea) + 16, "StructSize adds the 16-byte extension");
    {
      sdftable::Table out = sdftable::Table::create(db, file, layout);
      out.append();
      out.putString(0, "Smith");
      out.putDate(1, runtime::dayNumber(1980, 5, 17));
      out.putLogical(2, true);
      out.putNumber(3, 1234.5);
      out.append();
      out.putString(0, "Jones");
      out.putDate(1, runtime::dayNumber(2000, 12, 31));
      out.putLogical(2, false);
      out.putInteger(3, -3);
      out.append();
      out.putString(0, "Ng");
      out.putLogical(2, false);
      out.putNumber(3, 0);
      out.close();
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    in.close();
    check(bytes.str() ==
              "Smith     19800517T 1234.50\r\nJones     20001231F   -3.00\r\nNg                F    0.00\r\n\x1a",
          "the 88 bytes of the worked example");

    sdftable::Table back = sdftable::Table::open(db, file, layout);
    check(back.reccount() == 3, "record count 3");
    const char* names[] = {"Smith     ", "Jones     ", "Ng        "};
    const int days[] = {runtime::dayNumber(1980, 5, 17), runtime::dayNumber(2000, 12, 31), 0};
    const bool flags[] = {true, false, false};
    const double amounts[] = {1234.5, -3, 0};
    for (int i = 0; i < 3; ++i, back.skip(1)) {
      check(!back.eof(), "record " + std::to_string(i + 1) + " is there");
      check(back.getString(0) == names[i], "NAME of record " + std::to_string(i + 1));
      check(back.getDate(1) == days[i], "BIRTH of record " + std::to_string(i + 1));
      check(back.getLogical(2) == flags[i], "OK of record " + std::to_string(i + 1));
      check(back.getNumber(3) == amounts[i], "AMOUNT of record " + std::to_string(i + 1));
    }
    check(back.eof(), "the end after record 3");
    back.goTo(2);
    check(back.getString(0) == names[1], "Goto 2 finds Jones by the line length");
    back.close();
  } catch (const std::exception& error) {
    check(false, std::string("no exception: ") + error.what());
  }
  std::remove(file.c_str());
  std::printf("exports %s, services %s: %d passed, %d failed\n", kExportCall.name, kServiceCall.name, checks - failures,
              failures);
  return failures == 0 ? 0 : 1;
}
