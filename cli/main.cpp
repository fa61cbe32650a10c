// The `sdf` command: read, write, check and inspect SDF files through the
// SDF driver module.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/commands.h"
#include "cli/errors.h"

namespace {

constexpr const char* kFormats = "csv, jsonl or table";
constexpr const char* kCharsets = "utf-8 (the file's bytes unchanged), windows-1252, cp437 or cp850";

void addCharset(CLI::App* command, std::string& charset) {
  command->add_option("--charset", charset, std::string("character set of the file: ") + kCharsets)
      ->capture_default_str();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sdfcli;
  CLI::App app{"Read, write, check and inspect SDF fixed-width text files.\n"
               "A layout is NAME:TYPE[:WIDTH[:DECIMALS]] fields separated by commas, TYPE one of\n"
               "C (character), N (numeric), D (date), L (logical), for example\n"
               "  NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2\n"
               "or @FILE, a file with the same fields separated by commas or new lines ('#' starts a comment).",
               "sdf"};
  app.set_version_flag("--version", "sdf 1.0.0.1");
  app.require_subcommand(1);
  app.fallthrough();

  ReadOptions read;
  CLI::App* readCommand = app.add_subcommand("read", "print every record of an SDF file");
  readCommand->add_option("FILE", read.file, "the SDF file")->required();
  readCommand->add_option("--layout", read.layout, "the record layout")->required();
  readCommand->add_option("--format", read.format, kFormats)->capture_default_str();
  readCommand->add_option("--output", read.output, "write to OUT instead of standard output");
  addCharset(readCommand, read.charset);
  readCommand->add_flag("--keep-blanks", read.keepBlanks, "keep trailing blanks of character fields");
  readCommand->add_option("--first", read.first, "start at record N");
  readCommand->add_option("--count", read.count, "print at most M records");
  readCommand->add_option("--jobs", read.jobs,
                          "processes that read a large file of whole lines at once, 1 to 64; 1 reads alone "
                          "(default: one per processor, at most 8)");
  readCommand->add_flag("--quiet", read.quiet, "show no progress line");

  WriteOptions write;
  CLI::App* writeCommand = app.add_subcommand("write", "build an SDF file from CSV");
  writeCommand->add_option("OUT", write.output, "the SDF file to write")->required();
  writeCommand->add_option("--layout", write.layout, "the record layout")->required();
  writeCommand->add_option("--input", write.input, "the CSV file, or - for standard input")->capture_default_str();
  addCharset(writeCommand, write.charset);
  writeCommand->add_flag("--no-header", write.noHeader, "the CSV has no header row: columns in layout order");
  writeCommand->add_flag("--truncate", write.truncate, "cut character values that are too long");
  writeCommand->add_flag("--quiet", write.quiet, "show no progress line");

  ReadOptions get;
  CLI::App* getCommand = app.add_subcommand("get", "print the records with the given numbers");
  getCommand->add_option("FILE", get.file, "the SDF file")->required();
  getCommand->add_option("RECNO", get.recordNumbers, "record numbers, from 1")->required();
  getCommand->add_option("--layout", get.layout, "the record layout")->required();
  getCommand->add_option("--format", get.format, kFormats)->capture_default_str();
  addCharset(getCommand, get.charset);
  getCommand->add_flag("--keep-blanks", get.keepBlanks, "keep trailing blanks of character fields");

  InspectOptions info;
  CLI::App* infoCommand = app.add_subcommand("info", "show the path, size, line length, record count and columns");
  infoCommand->add_option("FILE", info.file, "the SDF file")->required();
  infoCommand->add_option("--layout", info.layout, "the record layout")->required();

  InspectOptions check;
  CLI::App* checkCommand = app.add_subcommand("check", "report every line that does not read as the format intends");
  checkCommand->add_option("FILE", check.file, "the SDF file")->required();
  checkCommand->add_option("--layout", check.layout, "the record layout")->required();
  addCharset(checkCommand, check.charset);
  checkCommand->add_flag("--quiet", check.quiet, "show no progress line");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "sdf: %s\n", error.what());
    std::fprintf(stderr, "Run 'sdf --help' or 'sdf COMMAND --help' for the usage.\n");
    return 2;
  }

  try {
    if (readCommand->parsed()) return runRead(read);
    if (writeCommand->parsed()) return runWrite(write);
    if (getCommand->parsed()) return runGet(get);
    if (infoCommand->parsed()) return runInfo(info);
    if (checkCommand->parsed()) return runCheck(check);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "sdf: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {  // data and file problems, the driver's errors among them
    std::fprintf(stderr, "sdf: %s\n", error.what());
    return 1;
  }
  return 2;
}
