// Where the command finds the driver module.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "cli/commands.h"

namespace sdfcli {

std::string modulePath() {
  if (const char* configured = std::getenv("SDF_MODULE"); configured != nullptr && *configured != '\0') {
    return configured;
  }
  char self[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "SDF.rdd";
  self[length] = '\0';
  return (std::filesystem::path(self).parent_path() / "SDF.rdd").string();
}

}  // namespace sdfcli
