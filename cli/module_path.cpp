// Where the command finds the driver module.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <system_error>

#include "cli/commands.h"

namespace sdfcli {

std::string modulePath() {
  char self[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "SDF.rdd";
  self[length] = '\0';
  std::filesystem::path folder = std::filesystem::path(self).parent_path();
  // The build tree keeps the module beside the command.
  std::filesystem::path beside = folder / "SDF.rdd";
  std::error_code ignored;
  if (std::filesystem::exists(beside, ignored)) return beside.string();
  // An installed command finds it in the project's library folder;
  // SDF_MODULE_DIR_FROM_BIN is that folder's path from the command's.
  return (folder / SDF_MODULE_DIR_FROM_BIN / "SDF.rdd").lexically_normal().string();
}

}  // namespace sdfcli
