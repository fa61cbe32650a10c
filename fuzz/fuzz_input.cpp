// The fuzzers' scratch files and broken promises.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/fuzz_input.h"

namespace sdffuzz {

// The process id keeps fuzzers running side by side from sharing a file, while repeated calls with
// one name in one process give the same path.
std::string scratchFile(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("sdf-fuzz-") + std::to_string(::getpid()) + "-" + name))
      .string();
}

// A file that cannot be opened gives an empty string.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void require(bool condition, const char* promise) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
  }
}

}  // namespace sdffuzz
