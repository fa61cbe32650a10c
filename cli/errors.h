// The two kinds of failure the command reports: a usage problem (exit 2)
// and a data or file problem (exit 1). Each carries its one-line message.
#pragma once

#include <stdexcept>
#include <string>

namespace sdfcli {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace sdfcli
