// The fuzzers' scratch files.
#include <unistd.h>

#include <filesystem>

#include "fuzz/fuzz_input.h"

namespace sdffuzz {

std::string scratchFile(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("sdf-fuzz-") + std::to_string(::getpid()) + "-" + name))
      .string();
}

}  // namespace sdffuzz
