// The process's database, its lock and the runtime's character set.
#include "python/src/driver_session.h"

#include <dlfcn.h>

#include <filesystem>
#include <optional>

namespace sdfpy {

hostdb::Database& database() {
  static hostdb::Database* loaded = new hostdb::Database(modulePath());
  return *loaded;
}

void useCharset(sdfcli::Charset charset) {
  static std::optional<sdfcli::Charset> current;
  if (current == charset) return;
  current.reset();  // unknown until the runtime took the new one
  sdfcli::configureRuntime(charset);
  current = charset;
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
