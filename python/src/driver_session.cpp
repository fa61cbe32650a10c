// The process's database and the tables that close without the GIL.
#include "python/src/driver_session.h"

#include <dlfcn.h>

#include <filesystem>

#include <pybind11/pybind11.h>

namespace sdfpy {

// Finds the driver module beside the extension or in its fallback places, loads it on the first
// call to database(), and closes tables with the GIL given up.
hostdb::Database& database() {
  static hostdb::Database* loaded = [] {
    sdftable::configureRuntime(sdftable::Charset::utf8);  // the same set-up for every character set
    // A load that throws leaves the static unset, so the next call tries again.
    return new hostdb::Database(modulePath());
  }();
  return *loaded;
}

LockedTable::~LockedTable() {
  if (!table_) return;
  // Locals die in reverse order, so the scope is given back before the GIL is taken again.
  pybind11::gil_scoped_release release;
  hostdb::ServiceScope scope;
  table_.reset();
}

std::string modulePath() {
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&modulePath), &self) != 0 && self.dli_fname != nullptr) {
    const std::filesystem::path folder = std::filesystem::path(self.dli_fname).parent_path();
    std::error_code unused;
    for (const std::filesystem::path& candidate :
         {folder / "SDF.rdd", (folder / SDF_MODULE_DIR_FROM_PACKAGE / "SDF.rdd").lexically_normal()}) {
      if (std::filesystem::exists(candidate, unused)) return candidate.string();
    }
  }
  return SDF_BUILT_MODULE;
}

}  // namespace sdfpy
