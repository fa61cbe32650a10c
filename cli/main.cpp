// The `sdf` command: read, write, check and inspect SDF files through the
// SDF driver module.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "sdf_version.h"
#include "table/errors.h"
#include "table/names.h"
#include "table/table.h"

namespace {

// Declares the command line, runs the one command it names and turns the outcome into an exit
// code. main binds each command's options to a struct of its own, parses, converts the numbers
// that were kept as text, and passes the struct to the matching run function. The result goes
// through flushed(), so output that could not be written is not reported as success. Wrong usage
// gives 2, while a data or driver error gives `failure`, which is 2 for check and 1 for the
// others.
constexpr const char* kFormats = "csv, tsv, jsonl or table";
constexpr const char* kCharsets = "utf-8 (the file's bytes unchanged), windows-1252, cp437 or cp850";
constexpr const char* kLayoutSyntax =
    "A layout is NAME:TYPE[:WIDTH[:DECIMALS]] fields separated by commas, TYPE one of\n"
    "C (character), N (numeric), D (date), L (logical), for example\n"
    "  NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2\n"
    "or @FILE: a file with the same fields separated by commas or new lines ('#' starts a\n"
    "comment), or an in2csv schema (column,start,length[,type]).";

// The option keeps a reference to `charset` and fills it during the parse, so the string must
// outlive that. capture_default_str() puts the value it holds at this moment into the help, so the
// default has to be set before the call.
void addCharset(CLI::App* command, std::string& charset) {
  command->add_option("--charset", charset, std::string("character set of the file: ") + kCharsets)
      ->capture_default_str();
}

CLI::App* addCommand(CLI::App& app, const char* name, const char* what) {
  CLI::App* command = app.add_subcommand(name, what);
  command->footer(kLayoutSyntax);
  return command;
}

// The numeric options as typed, turned into numbers once parsing is done.
struct Numbers {
  // An option that was not given stays empty here, which lets takeNumbers leave the default in
  // ReadOptions alone.
  std::optional<std::string> first, count, jobs;
  std::vector<std::string> records;
};

// Serves both read and get: get fills only `records`, and read fills the other three. A count of 0
// is accepted, while record numbers start at 1.
void takeNumbers(const Numbers& typed, sdfcli::ReadOptions& options) {
  using sdftable::parseDecimal;
  // The largest signed 32-bit number, 2^31 - 1.
  constexpr std::int64_t kMostRecords = 2147483647;
  if (typed.first) options.first = parseDecimal(*typed.first, "--first", 1, kMostRecords);
  if (typed.count) options.count = parseDecimal(*typed.count, "--count", 0, kMostRecords);
  if (typed.jobs) options.jobs = parseDecimal(*typed.jobs, "--jobs", 1, 64);
  // Record numbers keep the order in which they were typed, and a repeated one stays repeated.
  for (const std::string& record : typed.records) {
    options.recordNumbers.push_back(parseDecimal(record, "RECNO", 1, kMostRecords));
  }
}

// Standard output's buffered bytes go out before the exit code is given: a
// write that fails (> /dev/full, >&-) makes the run fail with `failure`.
int flushed(int code, int failure) {
  // Cleared so that an error left over from the run is not shown as the reason for a failed write.
  errno = 0;
  // Unless it has been unsynchronised, std::cout passes its bytes on to stdout, so it has to be
  // flushed before stdout is.
  std::cout.flush();
  int error = errno;
  if (std::fflush(stdout) != 0) error = errno;
  // The error flags are asked rather than the result of the flush, because they also remember a
  // write that failed earlier in the run. In that case the flush may succeed and `error` stay 0,
  // which is why there is a message without a reason.
  if (!std::ferror(stdout) && !std::cout.fail()) return code;
  if (error != 0) std::fprintf(stderr, "sdf: standard output: write error (%s)\n", std::strerror(error));
  else std::fprintf(stderr, "sdf: standard output: write error\n");
  // A code that already tells of a problem is kept: check's 1 for an irregular file stays 1 and
  // does not become 2.
  return code == 0 ? failure : code;
}

// A standard stream that is closed (>&-) gets /dev/null opened the wrong
// way round in its place: no file the command opens later takes its number
// (and the command's text with it), and every read or write on it fails.
void holdClosedStandardStreams() {
  // open() gives the lowest free number, so going upwards from 0 makes the new descriptor land on
  // the closed stream. With 0 open and 1 closed, it returns 1.
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    const int held = ::open("/dev/null", stream == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    // A descriptor that landed on another number does not stand in for the stream, so it is not
    // kept.
    if (held >= 0 && held != stream) ::close(held);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sdfcli;
  using namespace sdftable;
  // Has to come before anything that opens a file, or that file could take the number of a closed
  // standard stream.
  holdClosedStandardStreams();
  CLI::App app{std::string("Read, write, check and inspect SDF fixed-width text files.\n") + kLayoutSyntax, "sdf"};
  app.set_version_flag("--version", std::string("sdf ") + project::kVersion);
  app.require_subcommand(1);
  // Lets --verbose stand after the command as well, as in `sdf read --verbose`. Subcommands
  // inherit this setting when they are created, so it must come before the first addCommand.
  app.fallthrough();
  bool verbose = false;
  app.add_flag("--verbose", verbose, "add the driver's codes to its error messages");

  // The options below write into these variables through references, so they are declared here in
  // main, where they last through the parse and the run.
  ReadOptions read;
  Numbers readNumbers;
  CLI::App* readCommand = addCommand(app, "read", "print every record of an SDF file");
  readCommand->add_option("FILE", read.file, "the SDF file, or - for standard input")->required();
  readCommand->add_option("--layout", read.layout, "the record layout (see below)")->required();
  readCommand->add_option("--format", read.format, kFormats)->capture_default_str();
  readCommand->add_option("--output", read.output, "write to OUT instead of standard output");
  addCharset(readCommand, read.charset);
  readCommand->add_option("--select", read.select,
                          "show only the fields NAME,... in this order (a name, a position from 1 or a range N-M)");
  readCommand->add_option("--exclude", read.exclude, "leave out the fields NAME,... (as --select names them)");
  readCommand->add_flag("--no-header", read.noHeader, "no header row");
  readCommand->add_flag("--keep-blanks", read.keepBlanks, "keep trailing blanks of character fields");
  readCommand->add_flag("--strict", read.strict,
                        "exit 1 when irregular lines or unconvertible field texts were met (sdf check lists them)");
  readCommand->add_option("--first", readNumbers.first, "start at record N");
  readCommand->add_option("--count", readNumbers.count, "print at most M records");
  readCommand->add_option("--jobs", readNumbers.jobs,
                          "processes that read a large file of whole lines at once, 1 to 64; 1 reads alone "
                          "(default: one per processor, at most 8)");
  readCommand->add_flag("--quiet", read.quiet, "show no progress line");

  WriteOptions write;
  CLI::App* writeCommand = addCommand(app, "write", "build an SDF file from CSV");
  writeCommand->add_option("OUT", write.output, "the SDF file to write, or - for standard output")->required();
  writeCommand->add_option("--layout", write.layout, "the record layout (see below)")->required();
  writeCommand->add_option("--input", write.input, "the CSV file, or - for standard input")->capture_default_str();
  addCharset(writeCommand, write.charset);
  writeCommand->add_flag("--no-header", write.noHeader, "the CSV has no header row: columns in layout order");
  writeCommand
      ->add_option("--input-format", write.inputFormat,
                   "csv, tsv (\\t \\n \\r \\\\ escaped) or jsonl (one flat JSON object a line)")
      ->capture_default_str();
  writeCommand->add_flag("--allow-missing", write.allowMissing, "leave blank the fields that the header does not name");
  writeCommand->add_flag("--ignore-extra", write.ignoreExtra,
                         "leave out the columns that name no layout field (with --no-header: those past the fields)");
  writeCommand->add_flag("--truncate", write.truncate, "cut character values that are too long");
  // Kept as text like the members of Numbers, and converted only when write is the command that
  // runs.
  std::optional<std::string> writeJobs;
  writeCommand->add_option("--jobs", writeJobs,
                           "processes that write a large CSV file at once, 1 to 64; 1 writes alone "
                           "(default: one per processor, at most 8)");
  writeCommand->add_flag("--quiet", write.quiet, "show no progress line");

  // A struct apart from read's, so the defaults and values of one command never show up in the
  // other, although both pass through takeNumbers.
  ReadOptions get;
  Numbers getNumbers;
  CLI::App* getCommand = addCommand(app, "get", "print the records with the given numbers");
  getCommand->add_option("FILE", get.file, "the SDF file, or - for standard input")->required();
  getCommand->add_option("RECNO", getNumbers.records, "record numbers, from 1")->required();
  getCommand->add_option("--layout", get.layout, "the record layout (see below)")->required();
  getCommand->add_option("--format", get.format, kFormats)->capture_default_str();
  addCharset(getCommand, get.charset);
  getCommand->add_option("--select", get.select,
                         "show only the fields NAME,... in this order (a name, a position from 1 or a range N-M)");
  getCommand->add_option("--exclude", get.exclude, "leave out the fields NAME,... (as --select names them)");
  getCommand->add_flag("--no-header", get.noHeader, "no header row");
  getCommand->add_flag("--keep-blanks", get.keepBlanks, "keep trailing blanks of character fields");

  InspectOptions info;
  CLI::App* infoCommand = addCommand(app, "info", "show the path, size, line length, record count and columns");
  infoCommand->add_option("FILE", info.file, "the SDF file, or - for standard input")->required();
  infoCommand->add_option("--layout", info.layout, "the record layout (see below)")->required();

  InspectOptions check;
  CLI::App* checkCommand = addCommand(app, "check", "report every line that does not read as the format intends");
  checkCommand->add_option("FILE", check.file, "the SDF file, or - for standard input")->required();
  checkCommand->add_option("--layout", check.layout, "the record layout (see below)")->required();
  checkCommand->add_option("--format", check.format, "the report's format: text or jsonl (one JSON object a finding)")
      ->capture_default_str();
  addCharset(checkCommand, check.charset);
  // Left empty unless given; the default in InspectOptions then stays in force.
  std::optional<std::string> maxFindings;
  checkCommand->add_option("--max-findings", maxFindings, "list at most N findings, count the rest (default 200)");
  checkCommand->add_flag("--quiet", check.quiet, "show no progress line");

  // The one positional argument lands in layout.layout with or without --infer: a layout in the
  // first use, the name of the data file in the other. Which it is gets decided only at the
  // dispatch below.
  LayoutOptions layout;
  std::optional<std::string> layoutSample, layoutJobs;
  CLI::App* layoutCommand = addCommand(app, "layout",
                                       "print a layout in another tool's words, or infer one from a file");
  layoutCommand
      ->add_option("LAYOUT", layout.layout,
                   "the record layout (see below); with --infer the file, or - for standard input")
      ->required();
  layoutCommand->add_flag("--infer", layout.infer,
                          "find the layout from the records of the file LAYOUT, with a report of the fit on "
                          "standard error");
  layoutCommand->add_option("--sample", layoutSample, "--infer: look at N records spread over the file, not all");
  layoutCommand->add_flag("--header", layout.header, "--infer: the first line holds the names over their columns");
  layoutCommand->add_flag("--strict", layout.strict, "--infer: exit 1 when a record does not fit the layout");
  layoutCommand->add_option("--jobs", layoutJobs,
                            "--infer: processes that read a large file at once, 1 to 64 (default: one per "
                            "processor, at most 8)");
  layoutCommand
      ->add_option("--to", layout.to,
                   "sdf, pandas (colspecs and names), in2csv (a schema CSV) or awk "
                   "(a gawk FIELDWIDTHS line)")
      ->capture_default_str();

  // Requests for help or the version arrive as exceptions too. In CLI11 they derive from
  // ParseError, so their handlers must stand before that one, or they would be treated as wrong
  // usage and end with 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    // app.exit() prints the text and gives 0 for help, so `sdf --help > /dev/full` ends with 1
    // through flushed(). The failure code is written out because no command's own code has been
    // chosen yet.
    return flushed(app.exit(help), 1);
  } catch (const CLI::CallForAllHelp& help) {
    return flushed(app.exit(help), 1);
  } catch (const CLI::CallForVersion& version) {
    return flushed(app.exit(version), 1);
  } catch (const CLI::ParseError& error) {
    // The first word that is no option names the command.
    const char* word = nullptr;
    // For `sdf --verbose raed x` this finds "raed".
    for (int i = 1; i < argc && word == nullptr; ++i) {
      if (argv[i][0] != '-') word = argv[i];
    }
    // With a filter, get_subcommands() looks through all declared commands; without one, as in the
    // next test, it gives those that were parsed.
    const auto named = app.get_subcommands([&](const CLI::App* command) { return word && command->check_name(word); });
    // An unknown command is reported only when no command was recognised and the word names none.
    // `sdf raed x` gets that message, while `sdf read` without its FILE gets the parser's own.
    if (app.get_subcommands().empty() && word != nullptr && named.empty()) {
      std::fprintf(stderr, "sdf: unknown command %s (read, write, get, info, check, layout)\n",
                   quotedValue(word).c_str());
    } else {
      std::fprintf(stderr, "sdf: %s\n", error.what());
    }
    std::fprintf(stderr, "Run 'sdf --help' or 'sdf COMMAND --help' for the usage.\n");
    return 2;
  }

  // check answers 1 for a file that is irregular, 2 for one it cannot
  // read through; the other commands 1 for any data or file problem.
  const int failure = checkCommand->parsed() ? 2 : 1;
  try {
    // A value given empty is no value: it would otherwise mean the default.
    for (const char* option : {"--output", "--select", "--exclude"}) {
      for (CLI::App* command : {readCommand, getCommand}) {
        // get has no --output, so the lookup must be the one that answers null instead of
        // throwing. count() separates an option given as "" from one that was not given at all.
        if (CLI::Option* given = command->get_option_no_throw(option);
            given != nullptr && given->count() > 0 && given->as<std::string>().empty()) {
          throw UsageError(std::string(option) + " is empty" +
                           (std::string(option) == "--output" ? "; - is standard output" : "; leave it out"));
        }
      }
    }
    // The parser insists on exactly one command, so at most one of these branches is taken.
    // Numbers are converted before the run starts, so a refused number stops the command before it
    // touches a file.
    if (readCommand->parsed()) {
      takeNumbers(readNumbers, read);
      return flushed(runRead(read), failure);
    }
    if (writeCommand->parsed()) {
      if (writeJobs) write.jobs = parseDecimal(*writeJobs, "--jobs", 1, 64);
      return flushed(runWrite(write), failure);
    }
    if (getCommand->parsed()) {
      takeNumbers(getNumbers, get);
      return flushed(runGet(get), failure);
    }
    if (infoCommand->parsed()) return flushed(runInfo(info), failure);
    if (checkCommand->parsed()) {
      // The lower bound is 0, which asks for no listed findings, only the count.
      if (maxFindings)
        check.maxFindings = static_cast<std::uint64_t>(parseDecimal(*maxFindings, "--max-findings", 0, INT64_MAX));
      return flushed(runCheck(check), failure);
    }
    if (layoutCommand->parsed()) {
      // The upper bound is 2^40, or 1099511627776 records.
      if (layoutSample) layout.sample = parseDecimal(*layoutSample, "--sample", 1, std::int64_t{1} << 40);
      if (layoutJobs) layout.jobs = parseDecimal(*layoutJobs, "--jobs", 1, 64);
      // These options mean nothing for a layout given as text, so `sdf layout NAME:C:10 --strict`
      // is refused instead of silently ignoring --strict. The two numbers are tested by presence,
      // not by value.
      if (!layout.infer && (layoutSample || layoutJobs || layout.header || layout.strict)) {
        throw UsageError("--sample, --jobs, --header and --strict go with --infer");
      }
      return flushed(layout.infer ? runInferLayout(layout) : runLayout(layout), failure);
    }
  } catch (const UsageError& error) {
    // Wrong usage ends with 2 whatever the command, so it does not use `failure`.
    std::fprintf(stderr, "sdf: %s\n", error.what());
    return 2;
  } catch (const sdftable::DriverError& error) {
    // A driver error carries a structured error instead of ready text; --verbose decides whether
    // its codes appear in the message.
    const std::string message = hostdb::describe(error.error(), verbose ? hostdb::ErrorForm::withCodes
                                                                        : hostdb::ErrorForm::withoutCodes);
    std::fprintf(stderr, "sdf: %s\n", message.c_str());
    return failure;
  } catch (const std::exception& error) {  // data and file problems
    std::fprintf(stderr, "sdf: %s\n", error.what());
    return failure;
  }
  // Reached only if no command was parsed, which require_subcommand(1) already turns into a parse
  // error.
  return 2;
}
