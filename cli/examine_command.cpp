// `sdf info` and `sdf check`: what a file is, and why it may not read as
// expected.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "sdf/line_format.h"
#include "table/blanks.h"
#include "table/encoding.h"
#include "table/errors.h"
#include "table/field_reading.h"
#include "table/field_text.h"
#include "table/files.h"
#include "table/layout_parser.h"
#include "table/line_scanner.h"
#include "table/names.h"

namespace sdfcli {

using namespace sdftable;

namespace {

namespace format = sdf::format;

// A finding as one JSON object: {"line":3,"field":"N","text":"1x","problem":"..."}.
std::string findingJson(const Finding& finding) {
  std::string out = "{";
  if (finding.line != 0) out += "\"line\":" + std::to_string(finding.line) + ",";
  if (!finding.field.empty()) {
    out += "\"field\":";
    appendJsonString(finding.field, out);
    out += ",\"text\":";
    appendJsonString(finding.text, out);
    out += ",";
  }
  out += "\"problem\":";
  appendJsonString(finding.problem, out);
  return out + "}";
}

// `line` must not be 0; lineLength includes CR LF. With lines of 29 bytes, 290 bytes are ten whole
// lines, 291 are too if the last byte is 0x1A, and 300 leave 10 bytes over. runInfo tests the
// answer by its first three letters, so "yes" must stay in front.
std::string wholeLines(std::uint64_t size, std::uint64_t line, bool endsInEof) {
  if (size % line == 0) return "yes, without a final 0x1A";
  if (size % line == 1 && endsInEof) return "yes, with the final 0x1A";
  return "no: " + std::to_string(size % line) + " bytes after the last whole line";
}

// An empty file has no byte to step back to: fseek fails and the answer is false, as it is for a
// file that cannot be opened.
bool lastByteIsEof(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool eof = std::fseek(file, -1, SEEK_END) == 0 && std::fgetc(file) == format::kEndOfFile;
  std::fclose(file);
  return eof;
}

// The field checker of `check`: the texts of one record as they stand, read
// through the driver with every field as a character field of the same
// width, against the grammar of their field's type.
class FieldChecker {
 public:
  // `charset` is the file's, for showing the texts in UTF-8.
  FieldChecker(const sdftable::Layout& layout, Charset charset) : layout_(layout), charset_(charset) {}

  // Gives `found` a finding for each field text that does not convert cleanly.
  void check(sdftable::Table& texts, std::uint64_t line, const FindingSink& found) {
    // `texts` has the same fields in the same order as layout_, only with character types, so one
    // index serves both.
    for (unsigned i = 0; i < layout_.size(); ++i) {
      std::string_view text = texts.getText(i);
      const char* problem = problemOf(layout_[i], text);
      // Asked only when the text has no other fault, so a field gets one finding at most.
      if (problem == nullptr && hasMoreDecimals(layout_[i], text)) problem = "has more decimals than";
      // A clean number, date or logical is done here; only character fields go on to the test for
      // bytes that are not UTF-8.
      if (problem == nullptr && layout_[i].type != sdftable::FieldType::character) continue;
      std::string shown;
      // The count of replaced bytes matters only for a character field without another fault. For
      // the rest the call just makes the text fit to show.
      const std::size_t replaced = appendUtf8(charset_, text, shown, true);
      if (problem == nullptr) {
        if (replaced == 0) continue;
        found(Finding{line, layout_[i].name, shown,
                      "holds " + counted(replaced, "byte") + " not UTF-8 (--charset names the file's code page)"});
        continue;
      }
      found(Finding{line, layout_[i].name, shown, std::string(problem).append(" ").append(describeType(layout_[i]))});
    }
  }

 private:
  // The phrases are beginnings: check() appends a blank and the description of the field's type.
  // nullptr means that the text converts cleanly.
  static const char* problemOf(const sdftable::LayoutField& field, std::string_view text) {
    switch (faultOfFieldText(field, text)) {
      case TextFault::none: return nullptr;
      case TextFault::tooWide: return "is too wide for";
      case TextFault::notNumber: return "is not a number";
      case TextFault::tooPrecise: return "has more significant digits than a double holds exactly, for";
      case TextFault::notDate: return "is not a date";
      case TextFault::notLogical: return "is not a logical";
    }
    return nullptr;
  }

  // Held by reference, so the layout given to the constructor must outlive the checker.
  const sdftable::Layout& layout_;
  const Charset charset_;
};

}  // namespace

// Opens the file through the driver, then compares what its size promises with what reading meets.
// Irregular lines change what is printed but not the exit code, which stays 0; only an exception
// ends it otherwise.
int runInfo(const InspectOptions& options) {
  sdftable::Layout layout = parseLayout(options.layout);
  configureRuntime(parseCharset(options.charset));
  InputFile input(options.file);
  hostdb::Database db(modulePath());
  sdftable::Table table = sdftable::Table::open(db, input.path(), layout);
  std::string path = table.fullPath();
  std::error_code error;
  std::uint64_t size = std::filesystem::file_size(path, error);
  if (error) throw DataError(path + ": " + error.message());
  const std::uint64_t line = lineLength(table.layout());
  const std::string whole = wholeLines(size, line, lastByteIsEof(path));
  // For a spooled input the path is that of a temporary copy, so the name the user gave is shown
  // instead.
  std::printf("path         %s\n",
              input.spooled() ? (options.file == "-" ? "standard input" : options.file.c_str()) : path.c_str());
  std::printf("size         %llu bytes\n", static_cast<unsigned long long>(size));
  std::printf("line length  %llu bytes (%llu characters and CR LF)\n", static_cast<unsigned long long>(line),
              static_cast<unsigned long long>(line - 2));
  std::printf("records      %d (from the size)\n", table.reccount());
  // The count from the size is enough when the size comes out even and each line is regular. The
  // size is tested first because it costs nothing, while countIrregularLines has to go through the
  // file.
  if (whole.compare(0, 3, "yes") != 0 ||
      countIrregularLines(path, 0, static_cast<std::uint64_t>(table.reccount()), line - format::kLineEndBytes) > 0) {
    // The size does not count them: the records are those that reading meets.
    std::uint64_t met = 0;
    {
      // Takes the runtime's lock once for the whole loop instead of once for each call; the block
      // gives it back before the rest is printed.
      hostdb::ServiceScope held = table.hold();
      for (; !table.eof(); table.skip(1)) ++met;
    }
    std::printf("records read %llu (reading on line by line)\n", static_cast<unsigned long long>(met));
  }
  std::printf("whole lines  %s\n", whole.c_str());
  // Must stay below the last use of `path` as a file name, which is countIrregularLines; the table
  // goes on with the file it has open.
  input.unlinkCopy();
  std::printf("fields       %zu\n", table.layout().size());
  // At least 4, and as wide as the longest name, so that the types line up below each other.
  std::size_t nameWidth = 4;
  for (const auto& field : table.layout()) nameWidth = std::max(nameWidth, field.name.size());
  for (unsigned i = 0; i < table.layout().size(); ++i) {
    const sdftable::LayoutField& field = table.layout()[i];
    host::UInt start = table.fieldStart(i);
    // Both columns are inclusive, hence the minus 1: a start of 11 with width 8 prints 11-18.
    std::printf("  %-*s  %-9s  columns %u-%u\n", static_cast<int>(nameWidth), field.name.c_str(),
                describeType(field).c_str(), start, start + field.width - 1);
  }
  table.close();
  return 0;
}

// Reads the file twice in step: the scanner goes through the raw bytes for the form of the lines,
// and at each line the table supplies the record whose field texts are checked. The answer is 0
// only if neither found anything and the line count agrees with the record count from the size.
int runCheck(const InspectOptions& options) {
  sdftable::Layout layout = parseLayout(options.layout);
  const Charset charset = parseCharset(options.charset);
  configureRuntime(charset);
  sdftable::Layout texts = layout;
  // As character fields the driver hands out the texts as they stand, so a malformed number can be
  // shown instead of being converted. Widths and order stay, so the line length is the same.
  for (auto& field : texts) field.type = sdftable::FieldType::character;

  if (options.format != "text" && options.format != "jsonl") {
    throw UsageError("unknown format " + quotedValue(options.format) + " (text, jsonl)");
  }
  InputFile input(options.file);
  hostdb::Database db(modulePath());
  sdftable::Table table = sdftable::Table::open(db, input.path(), texts);
  const std::string path = table.fullPath();
  const std::uint64_t characters = lineLength(table.layout()) - format::kLineEndBytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw DataError(path + ": cannot read: " + std::strerror(errno));
  // Only after both the table and `file` have been opened, since each of them needs the name.
  input.unlinkCopy();
  struct stat status {};
  ::fstat(::fileno(file), &status);
  // Taken from the open handle, because the name of a spooled copy may be gone by now.
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);

  // Findings are shown as they are found, the first maxFindings of them;
  // the rest are counted.
  const bool jsonl = options.format == "jsonl";
  const char* name = options.file.c_str();
  std::uint64_t found = 0;
  // Counts before it tests the limit, so `found` is the full number even when nothing more is
  // printed. With a limit of 0 no finding is listed, yet the result is still irregular.
  const FindingSink show = [&](Finding&& finding) {
    if (++found > options.maxFindings) return;
    if (jsonl) std::printf("%s\n", findingJson(finding).c_str());
    else std::printf("%s: %s\n", name, finding.describe().c_str());
  };
  // Gets the layout with the real types, while the table was opened with `texts`; the check needs
  // both.
  FieldChecker fields(layout, charset);
  Progress progress(!options.quiet, size);
  // The callback moves the table on by one record for each line, which keeps the two readings
  // together. The scanner may meet more lines than the table has records, hence the eof test. The
  // callback refers to `scanner` itself, so it may run only once the scanner is constructed.
  LineScanner scanner(characters, size, show, [&](std::uint64_t line) {
    if (!table.eof()) {
      fields.check(table, line, show);
      table.skip(1);
    }
    // An empty file counts as complete, which also avoids a division by zero.
    progress.update(line, size ? static_cast<double>(scanner.offset()) / size : 1.0);
  });
  std::vector<unsigned char> block(64 * 1024);
  std::size_t got = 0;
  {
    // The command is the runtime's one thread here: the lock is taken once for the whole checking.
    hostdb::ServiceScope held = table.hold();
    // Ends at the end of the file, at a read error or when the scanner wants no more bytes; ferror
    // below tells the error apart.
    while ((got = std::fread(block.data(), 1, block.size(), file)) > 0 && scanner.take(block.data(), got)) {
    }
    // Within the scope of the lock, so that a line reported at the very end is also checked under
    // it.
    scanner.finish();
  }
  // Asked before fclose, after which the stream may no longer be used.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw DataError(path + ": read error");

  // This name hides the function of the same name from here on, which is why the calls below are
  // written sdftable::counted.
  const std::int32_t counted = table.reccount();
  const std::uint64_t lines = scanner.lines();
  const bool countsDiffer = lines != static_cast<std::uint64_t>(counted);
  const Finding differ{0, "", "",
                       "the lines found (" + std::to_string(lines) + ") differ from the record count from the size (" +
                           std::to_string(counted) + ")"};
  // Both are unsigned, so the comparison keeps the difference from wrapping: 250 found with a
  // limit of 200 leave 50, and 10 found leave 0.
  const std::uint64_t unlisted = found > options.maxFindings ? found - options.maxFindings : 0;
  // A differing count makes the file irregular even if no single line had a finding.
  const bool regular = found == 0 && !countsDiffer;
  // The summary is the last object of the output; "unlisted" appears in it only when findings were
  // held back.
  if (jsonl) {
    if (countsDiffer) std::printf("%s\n", findingJson(differ).c_str());
    std::printf("{\"lines\":%llu,\"records\":%d,\"regular\":%s", static_cast<unsigned long long>(lines), counted,
                regular ? "true" : "false");
    if (unlisted > 0) std::printf(",\"unlisted\":%llu", static_cast<unsigned long long>(unlisted));
    std::printf("}\n");
  } else {
    if (unlisted > 0) {
      std::printf("%s: %s not listed (--max-findings shows more)\n", name,
                  sdftable::counted(unlisted, "more finding").c_str());
    }
    std::printf("%s: %s, %s from the size\n", name, sdftable::counted(lines, "line").c_str(),
                sdftable::counted(static_cast<std::uint64_t>(counted), "record").c_str());
    if (countsDiffer) std::printf("%s: %s\n", name, differ.describe().c_str());
    std::printf("%s: %s\n", name, regular ? "regular" : "irregular");
  }
  table.close();
  return regular ? 0 : 1;
}

int runLayout(const LayoutOptions& options) {
  // The text is complete before anything is printed, so a bad layout or an unknown form leaves
  // standard output empty.
  const std::string out = layoutInWords(parseLayout(options.layout), options.to);
  std::fwrite(out.data(), 1, out.size(), stdout);
  // The note goes to standard error, so that a redirected schema or script holds nothing else.
  std::fputs(toolNote(options.to), stderr);
  return 0;
}

const char* toolNote(const std::string& to) {
  // in2csv cuts characters: a UTF-8 file goes through latin-1, one
  // character a byte, and back; the 0x1A line goes first.
  if (to != "in2csv") return "";
  // Through latin-1 each byte becomes one character, so the widths fit: a UTF-8 é (C3 A9) counts
  // as two. in2csv writes these two out as UTF-8, and iconv to latin1 turns them back into C3 A9.
  return "sdf: in2csv counts characters, the layout bytes; run it as\n"
         "  LC_ALL=C sed '/^\\x1a/,$d' FILE | in2csv -f fixed -s SCHEMA -e latin-1 /dev/stdin | iconv -f utf-8 -t latin1\n"
         "(a file in windows-1252, cp437 or cp850: in2csv -e cp1252, cp437 or cp850, and no iconv)\n";
}

std::string layoutInWords(const sdftable::Layout& layout, const std::string& to) {
  std::string out;
  std::uint64_t start = 0;
  if (to == "pandas") {
    // The widths count bytes and the data ends at the first 0x1A, so the
    // lines are cut as bytes and decoded afterwards.
    std::string colspecs, names, conversions;
    for (const auto& field : layout) {
      // The pairs are half-open and count from 0: widths 10, 8, 1 and 8 give (0, 10), (10, 18),
      // (18, 19), (19, 27).
      if (!colspecs.empty()) colspecs += ", ";
      colspecs.append("(")
          .append(std::to_string(start))
          .append(", ")
          .append(std::to_string(start + field.width))
          .append(")");
      std::string name;
      appendJsonString(field.name, name);  // a Python string literal too, for the names a layout allows
      names += (names.empty() ? "" : ", ") + name;
      // For numbers and dates a blank field is masked first and so becomes a missing value instead
      // of a conversion error. Letters that the logical map lacks become missing too. Text loses
      // only its trailing blanks, as leading ones may be data.
      const char* conversion = field.type == sdftable::FieldType::numeric ? "pd.to_numeric(text.mask(text == \"\"))"
                               : field.type == sdftable::FieldType::date
                                   ? "pd.to_datetime(text.mask(text == \"\"), format=\"%Y%m%d\")"
                               : field.type == sdftable::FieldType::logical
                                   ? "column.str.upper().map({\"T\": True, \"Y\": True, \"F\": False, \"N\": False})"
                                   : "column.str.rstrip(\" \")";
      // The lines land in the body of read_sdf, so their four blanks of indent must match the
      // template below.
      conversions += "    column = frame[" + name + "]\n    text = column.str.strip()\n    frame[" + name +
                     "] = " + conversion + "\n";
      start += field.width;
    }
    // The final line feed leaves an empty last piece after the split, which the script drops;
    // otherwise it would become a record of its own.
    out =
        "import pandas as pd\n\n"
        "colspecs = [" +
        colspecs + "]\nnames = [" + names +
        "]\n\n\n"
        "def read_sdf(path, encoding=\"utf-8\"):\n"
        "    \"\"\"The records of an SDF file as sdf read shows them: the widths count bytes,\n"
        "    and the data ends at the first 0x1A. encoding: utf-8, cp1252, cp437, cp850.\"\"\"\n"
        "    with open(path, \"rb\") as file:\n"
        "        data = file.read().split(b\"\\x1a\", 1)[0]\n"
        "    lines = data.split(b\"\\n\")\n"
        "    if lines[-1] == b\"\":\n"
        "        lines.pop()\n"
        "    rows = [[line.rstrip(b\"\\r\")[begin:end].decode(encoding, \"replace\") for begin, end in colspecs]\n"
        "            for line in lines]\n"
        "    frame = pd.DataFrame(rows, columns=names, dtype=object)\n" +
        conversions + "    return frame\n";
  } else if (to == "in2csv") {
    out = "column,start,length,type,decimals\n";
    for (const auto& field : layout) {
      const char* type = field.type == sdftable::FieldType::numeric   ? "number"
                         : field.type == sdftable::FieldType::date    ? "date"
                         : field.type == sdftable::FieldType::logical ? "boolean"
                                                                      : "text";
      // One row for each field, with `start` counted from 0: a date of width 8 after 10 bytes
      // gives 10,8,date and an empty last column, as only numbers have decimals.
      out += field.name + "," + std::to_string(start) + "," + std::to_string(field.width) + "," + type + "," +
             (field.type == sdftable::FieldType::numeric ? std::to_string(field.decimals) : "") + "\n";
      start += field.width;
    }
  } else if (to == "awk") {
    std::string widths;
    for (const auto& field : layout) widths += (widths.empty() ? "" : " ") + std::to_string(field.width);
    // A 0x1A in the middle of a line cuts the record there and sets sdf_ended, so the shortened
    // record still reaches the user's rules and the next one ends the run. Assigning $0 makes gawk
    // split the fields anew. \032 is 0x1A in octal.
    out =
        "# Run with gawk -b (or LC_ALL=C gawk): the widths count bytes. Add your rules after these.\n"
        "BEGIN { FIELDWIDTHS = \"" +
        widths +
        "\"; RS = \"\\r?\\n\" }\n"
        "# The data ends at the first 0x1A: a line that starts with it is no record.\n"
        "sdf_ended { exit }\n"
        "{ sdf_at = index($0, \"\\032\"); if (sdf_at == 1) exit; if (sdf_at > 1) { $0 = substr($0, 1, sdf_at - 1); sdf_ended = 1 } }\n";
  } else if (to == "sdf") {
    out = layoutText(layout);
  } else {
    throw UsageError("--to: unknown form " + quotedValue(to) + " (sdf, pandas, in2csv, awk)");
  }
  return out;
}

}  // namespace sdfcli
