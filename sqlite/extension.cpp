// The extension's entry: registers the module "sdf" with a connection.
#include "sqlite/extension.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "sqlite/sqlite_api.h"
#include "sqlite/virtual_table.h"

SQLITE_EXTENSION_INIT1

namespace sdfsql {

namespace {

hostdb::Database* loaded = nullptr;  // never destroyed: tables of any connection may outlive a caller's teardown
std::optional<sdftable::Charset> configured;

// The folder that holds this extension.
std::filesystem::path extensionFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&extensionFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::absolute(info.dli_fname).parent_path();
}

}  // namespace

hostdb::Database& database() {
  if (loaded != nullptr) return *loaded;
  const std::filesystem::path folder = extensionFolder();
  std::string tried;
  for (const std::filesystem::path& candidate : {folder / "SDF.rdd", folder / "sdf" / "SDF.rdd"}) {
    if (!std::filesystem::exists(candidate)) {
      tried += (tried.empty() ? "" : ", ") + candidate.string();
      continue;
    }
    loaded = new hostdb::Database(candidate.string());
    return *loaded;
  }
  throw std::runtime_error("sdf: the driver module SDF.rdd is not where the extension looks for it (" + tried + ")");
}

void useCharset(sdftable::Charset charset) {
  if (configured == charset) return;
  configured.reset();
  sdftable::configureRuntime(charset);
  configured = charset;
}

}  // namespace sdfsql

namespace {

std::once_flag routinesTaken;

int registerModule(sqlite3* db, char** errorMessage, const sqlite3_api_routines* api) {
  // Connections in several threads load the extension: the routines are taken once.
  std::call_once(routinesTaken, [api] { SQLITE_EXTENSION_INIT2(api); });
  // IN lists handed over at once (sqlite3_vtab_in) came with SQLite 3.38.
  if (sqlite3_libversion_number() < 3038000) {
    if (errorMessage != nullptr) {
      *errorMessage = sqlite3_mprintf("sdf: SQLite 3.38 or later is needed, this is %s", sqlite3_libversion());
    }
    return SQLITE_ERROR;
  }
  int result = sqlite3_create_module_v2(db, "sdf", &sdfsql::sdfModule(), nullptr, nullptr);
  if (result == SQLITE_OK)
    result = sqlite3_create_module_v2(db, "sdf_records", &sdfsql::recordsModule(), nullptr, nullptr);
  if (result != SQLITE_OK && errorMessage != nullptr)
    *errorMessage = sqlite3_mprintf("sdf: cannot register the module");
  return result;
}

}  // namespace

// SQLite looks for the entry named after the file (sdf_sqlite.so), then for the generic one.
extern "C" __attribute__((visibility("default"))) int sqlite3_sdfsqlite_init(sqlite3* db, char** errorMessage,
                                                                             const sqlite3_api_routines* api) {
  return registerModule(db, errorMessage, api);
}

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(sqlite3* db, char** errorMessage,
                                                                             const sqlite3_api_routines* api) {
  return registerModule(db, errorMessage, api);
}
