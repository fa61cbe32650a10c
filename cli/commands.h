// The subcommands of `sdf`. Each answers the exit code; they throw
// UsageError (exit 2) and DataError or a driver error (exit 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "table/table.h"

namespace sdfcli {

struct ReadOptions {
  std::string file;
  std::string layout;
  std::string format = "csv";
  std::string output;
  std::string charset = "utf-8";
  bool keepBlanks = false;
  std::optional<std::int64_t> first;
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> jobs;         // `read`: worker processes; none given: automaticJobs()
  std::vector<std::int64_t> recordNumbers;  // `get`: the records to show, in this order
  std::string select;                       // NAME,...: the fields shown, in this order; "": every field
  std::string exclude;                      // NAME,...: fields not shown
  bool noHeader = false;                    // no header row (CSV, TSV, table)
  bool strict = false;                      // `read`: irregular lines make exit 1
  bool quiet = false;
};

struct WriteOptions {
  std::string output;
  std::string layout;
  std::string input = "-";
  std::string charset = "utf-8";
  bool noHeader = false;
  bool truncate = false;
  bool allowMissing = false;         // layout fields that the header does not name stay blank
  bool ignoreExtra = false;          // columns that name no layout field (or lie past them) are left out
  std::string inputFormat = "csv";   // csv, tsv or jsonl
  std::optional<std::int64_t> jobs;  // worker processes for a CSV file; none given: automaticJobs()
  bool quiet = false;
};

struct InspectOptions {
  std::string file;
  std::string layout;
  std::string charset = "utf-8";
  std::string format = "text";      // `check`: text or jsonl
  std::uint64_t maxFindings = 200;  // `check`: the findings listed; the rest are counted
  bool quiet = false;
};

struct LayoutOptions {
  std::string layout;                  // the layout; with `infer`, the file to infer it from ("-": standard input)
  std::string to = "sdf";              // sdf, pandas, in2csv or awk
  bool infer = false;                  // infer the layout from the records of a file
  std::optional<std::int64_t> sample;  // `infer`: look at this many records spread over the file
  std::optional<std::int64_t> jobs;    // `infer`: worker processes; none given: automaticJobs()
  bool header = false;                 // `infer`: the first line holds the names over their columns
  bool strict = false;                 // `infer`: exit 1 when a record does not fit
};

int runRead(const ReadOptions& options);
int runGet(const ReadOptions& options);
int runWrite(const WriteOptions& options);
int runInfo(const InspectOptions& options);
int runCheck(const InspectOptions& options);
int runLayout(const LayoutOptions& options);
int runInferLayout(const LayoutOptions& options);
// `layout` in the words of the tool `to` (sdf, pandas, in2csv or awk), as
// `sdf layout` prints it. Throws UsageError for another `to`.
std::string layoutInWords(const sdftable::Layout& layout, const std::string& to);
// What a user of the tool `to` must know beyond the layout in its words
// (the pipeline that makes in2csv cut bytes); "" for the others.
const char* toolNote(const std::string& to);

// The driver module: SDF.rdd beside the executable (the build tree), else in
// the installed library folder relative to it.
std::string modulePath();

}  // namespace sdfcli
