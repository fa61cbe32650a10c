// `sdf layout --infer`: the layout of a file's records found from the
// records themselves, printed in the words of `--to`, with the report of
// how well each field fits on standard error.
#include <cstdio>

#include "cli/commands.h"
#include "table/errors.h"
#include "table/files.h"
#include "table/layout_inference.h"
#include "table/names.h"
#include "table/worker_pool.h"

namespace sdfcli {

using namespace sdftable;

int runInferLayout(const LayoutOptions& options) {
  layoutInWords({}, options.to);  // an unknown --to is refused before the file is read
  InferenceOptions inference;
  inference.header = options.header;
  inference.sample = options.sample ? static_cast<std::uint64_t>(*options.sample) : 0;
  inference.jobs = options.jobs ? static_cast<unsigned>(*options.jobs) : automaticJobs();
  InputFile input(options.layout);
  const InferredLayout inferred = inferLayout(input.path(), inference);
  const std::string report = describeFit(inferred);
  std::fwrite(report.data(), 1, report.size(), stderr);
  const std::string name = options.layout == "-" ? "standard input" : options.layout;
  if (options.strict && !inferred.clean()) {
    throw DataError(name + ": not every record fits the inferred layout (--strict); the lines above show which");
  }
  const std::string out = layoutInWords(inferred.layout(), options.to);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputs(toolNote(options.to), stderr);
  return 0;
}

}  // namespace sdfcli
