// Writes what the build needs of the module's export table and the runtime's
// service table, taken from the headers that hold them, so that those headers
// stay the one home of every name and ordinal:
//
//   export_tables DIR EXPORT_CALL SERVICE_CALL
//
// EXPORT_CALL is the calling convention of the module's exports and methods,
// SERVICE_CALL that of the runtime's services, each "cdecl" or "stdcall". DIR
// receives
//   SDF.map               the ELF version script: the exported names, nothing else
//   SDF.def               the module's exports by name and ordinal
//   QUENDA20.def          the runtime's exports by name and ordinal
//   QUENDA20-imports.def  the services as the module imports them, by ordinal alone
//   tables.cmake          both tables as CMake lists, for the checks of the built files
//
// A stdcall function's linker name carries its argument bytes ("RDDINIT@20");
// the .def files export it under its plain name and import it by ordinal.
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "driver/exports.h"
#include "host/services.h"

namespace {

// Every argument of an export or a service is one word of the host's 32-bit
// build: a 32-bit number or an address. On that build a word is 4 bytes.
constexpr unsigned kHostWordBytes = 4;

template <typename T>
constexpr bool kOneWord = std::is_pointer_v<T> || (std::is_integral_v<T> && sizeof(T) <= sizeof(void*));

template <typename Function> struct ArgumentBytes;
template <typename Result, typename... Parameters> struct ArgumentBytes<Result(Parameters...)> {
  static_assert((kOneWord<Parameters> && ...), "every argument is one word of the host");
  static constexpr unsigned value = kHostWordBytes * sizeof...(Parameters);
};

struct Entry {
  unsigned ordinal;
  std::string_view name;
  unsigned argumentBytes;  // what a stdcall function pops on return
};

#define EXPORT_ENTRY(ordinal, name) {ordinal, #name, ArgumentBytes<decltype(name)>::value},
const std::vector<Entry> kExports = {SDF_EXPORT_TABLE(EXPORT_ENTRY)};
#undef EXPORT_ENTRY

#define SERVICE_ENTRY(ordinal, result, name, parameters) {ordinal, #name, ArgumentBytes<decltype(name)>::value},
const std::vector<Entry> kServices = {HOST_SERVICE_TABLE(SERVICE_ENTRY)};
#undef SERVICE_ENTRY

// The export that is the entry under a second name: the same function.
constexpr std::string_view kSecondName = "SdfInit";
constexpr std::string_view kEntry = "RDDINIT";

const Entry& entry() {
  for (const Entry& each : kExports) {
    if (each.name == kEntry) return each;
  }
  throw std::logic_error("the export table has no RDDINIT");
}

// The name the linker knows a function by.
std::string linkerName(const Entry& function, bool stdcall) {
  std::string name(function.name);
  if (stdcall) name.append("@").append(std::to_string(function.argumentBytes));
  return name;
}

// "NAME @N" for a plain name, "NAME = NAME@B @N" where the linker's name differs.
std::string exportLine(std::string_view exported, const std::string& linked, unsigned ordinal) {
  std::string line = "  " + std::string(exported);
  if (linked != exported) line += " = " + linked;
  return line + " @" + std::to_string(ordinal) + "\n";
}

std::string versionScript() {
  std::string text = "{\n  global:\n";
  for (const Entry& each : kExports) text += "    " + std::string(each.name) + ";\n";
  return text + "  local: *;\n};\n";
}

std::string moduleDefinitions(bool stdcall) {
  std::string text = "LIBRARY \"SDF.rdd\"\nEXPORTS\n";
  for (const Entry& each : kExports) {
    const Entry& function = each.name == kSecondName ? entry() : each;
    text += exportLine(each.name, linkerName(function, stdcall), each.ordinal);
  }
  return text;
}

// Lists the services under their linker names, as the runtime's own
// dllexport declarations name them: the runtime is linked with --kill-at,
// which exports each under its plain name. Whatever calls the services takes
// them by ordinal through the import library of QUENDA20-imports.def.
std::string runtimeDefinitions(bool stdcall) {
  std::string text = "LIBRARY \"QUENDA20.dll\"\nEXPORTS\n";
  for (const Entry& each : kServices)
    text += "  " + linkerName(each, stdcall) + " @" + std::to_string(each.ordinal) + "\n";
  return text;
}

// The import library's symbols are the linker's names; each stands for an ordinal.
std::string importDefinitions(bool stdcall) {
  std::string text = "LIBRARY \"QUENDA20.dll\"\nEXPORTS\n";
  for (const Entry& each : kServices) {
    text += "  " + linkerName(each, stdcall) + " @" + std::to_string(each.ordinal) + " NONAME\n";
  }
  return text;
}

std::string cmakeList(const char* variable, const std::vector<Entry>& entries) {
  std::string text = std::string("set(") + variable;
  for (const Entry& each : entries) {
    text += "\n  " + std::to_string(each.ordinal) + ":" + std::string(each.name) + ":" +
            std::to_string(each.argumentBytes);
  }
  return text + ")\n";
}

std::string cmakeTables(const std::string& exportCall, const std::string& serviceCall) {
  return "# Generated from driver/exports.h and host/services.h: \"ordinal:name:argument bytes\".\n" +
         cmakeList("sdf_exports", kExports) + cmakeList("host_services", kServices) + "set(sdf_second_name " +
         std::string(kSecondName) + ":" + std::string(kEntry) + ")\nset(sdf_export_call " + exportCall +
         ")\nset(host_service_call " + serviceCall + ")\n";
}

bool write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

bool isConvention(std::string_view name) { return name == "cdecl" || name == "stdcall"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || !isConvention(argv[2]) || !isConvention(argv[3])) {
    std::cerr << "usage: export_tables DIR cdecl|stdcall cdecl|stdcall\n";
    return 2;
  }
  const std::string dir = argv[1];
  const std::string exportCall = argv[2];
  const std::string serviceCall = argv[3];
  const bool exportsStdcall = exportCall == "stdcall";
  const bool servicesStdcall = serviceCall == "stdcall";
  const std::pair<const char*, std::string> files[] = {
      {"SDF.map", versionScript()},
      {"SDF.def", moduleDefinitions(exportsStdcall)},
      {"QUENDA20.def", runtimeDefinitions(servicesStdcall)},
      {"QUENDA20-imports.def", importDefinitions(servicesStdcall)},
      {"tables.cmake", cmakeTables(exportCall, serviceCall)},
  };
  for (const auto& [name, text] : files) {
    if (!write(dir + "/" + name, text)) {
      std::cerr << "export_tables: cannot write " << dir << "/" << name << "\n";
      return 1;
    }
  }
  return 0;
}
