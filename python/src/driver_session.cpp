// The process's database, its lock and the runtime's character set.
#include "python/src/driver_session.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace sdfpy {

std::mutex& driverLock() {
  static std::mutex lock;
  return lock;
}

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
  if (const char* configured = std::getenv("SDF_MODULE"); configured != nullptr && *configured != '\0') {
    return configured;
  }
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&modulePath), &self) != 0 && self.dli_fname != nullptr) {
    std::filesystem::path beside = std::filesystem::path(self.dli_fname).parent_path() / "SDF.rdd";
    std::error_code unused;
    if (std::filesystem::exists(beside, unused)) return beside.string();
  }
  return SDF_BUILT_MODULE;
}

}  // namespace sdfpy
