// The `sdf` command run as a process in a test's temporary folder: what it
// answers, prints and says.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support.h"

namespace sdftest {

struct Outcome {
  int exitCode;  // -1 when the process did not exit by itself
  std::string out;
  std::string err;
};

// Runs `sdf ARGS` in `dir` with `input` on standard input.
inline Outcome runSdf(const TempDir& dir, const std::string& arguments, const std::string& input = "") {
  writeBytes(dir.path(".stdin"), input);
  const std::string command = "cd '" + dir.path("") + "' && '" + SDF_TEST_CLI + "' " + arguments +
                              " < .stdin > .stdout 2> .stderr";
  const int status = std::system(command.c_str());
  return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(dir.path(".stdout")),
                 readBytes(dir.path(".stderr"))};
}

// Runs a shell script in `dir`, $SDF naming the command, with no standard input.
inline Outcome runShell(const TempDir& dir, const std::string& script) {
  const std::string command = "cd '" + dir.path("") + "' && SDF='" + SDF_TEST_CLI + "' && { " + script +
                              "; } > .stdout 2> .stderr < /dev/null";
  const int status = std::system(command.c_str());
  return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(dir.path(".stdout")),
                 readBytes(dir.path(".stderr"))};
}

}  // namespace sdftest
