// Writing with worker processes: the cuts of a CSV fall behind line ends
// outside quoted fields, the workers write the ranges and the command the
// rest from the first range they gave up, and `sdf write` leaves the bytes,
// the refusal and its line that writing alone leaves, whatever the rows are.
#include "cli/parallel_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "table/csv_reader.h"
#include "tests/command_run.h"
#include "tests/support.h"

namespace sdftest {
namespace {

using sdftable::CsvReader;
using sdftable::CsvRowView;

// Each text goes to a file and csvRangeStarts() gets an open descriptor, the whole length and a
// number of parts. The answer holds the first range's start, 0, ahead of the cuts, so its size is
// one more than the cuts.
TEST(CsvRangeStarts, CutsBehindLineEndsOutsideQuotedFields) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t parts;
    std::size_t cuts;  // the starts answered beside the first
  };
  std::string plain;
  for (int i = 0; i < 1000; ++i) plain += "row" + std::to_string(i) + ",x\n";
  std::string quotedBreaks;  // every line end inside a quoted field but the last
  quotedBreaks = "\"" + std::string(5000, 'a');
  // Each round adds a line end and a doubled quote. The pair leaves the count of quotes odd, so
  // the field stays open until the closing quote. The one line end outside it is the text's last
  // byte, and a start behind that would equal the size and leave an empty range.
  for (int i = 0; i < 500; ++i) quotedBreaks += "\n\"\"b";
  quotedBreaks += "\"\n";
  std::string mixed;
  // Two rows of three hold six quotes and a line end after the first of them. Only the CR LF that
  // ends such a row has an even count before it and may be a cut.
  for (int i = 0; i < 1000; ++i) mixed += i % 3 ? "\"a,\n\"\"b\"\"\",c\r\n" : "plain,\"q\"\n";
  // In the four short rows the line ends are at 1, 3, 5 and 7. The starts can be 2, 4 and 6, while
  // 8 is the end of the text: three cuts, though eight parts were asked for.
  const Case cases[] = {
      {"plain rows", plain, 4, 3},
      {"one part", plain, 1, 0},
      {"more parts than rows: a cut at every line end but the last", "a\nb\nc\nd\n", 8, 3},
      {"every line end inside quotes", quotedBreaks, 4, 0},
      {"quoted line breaks and doubled quotes, CR LF", mixed, 7, 6},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeBytes(dir.path("t.csv"), c.text);
    const int file = ::open(dir.path("t.csv").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    const std::vector<std::uint64_t> starts = sdftable::csvRangeStarts(file, "t.csv", 0, c.text.size(), c.parts);
    ::close(file);
    ASSERT_EQ(starts.size(), c.cuts + 1) << c.name;
    EXPECT_EQ(starts[0], 0u) << c.name;
    for (std::size_t i = 1; i < starts.size(); ++i) {
      EXPECT_GT(starts[i], starts[i - 1]) << c.name;
      EXPECT_LT(starts[i], c.text.size()) << c.name;
      EXPECT_EQ(c.text[starts[i] - 1], '\n') << c.name << " cut " << i;
      // An even count of quotes before a cut means that no quoted field is open there, as a
      // doubled quote adds two. This holds because none of these texts has a quote inside an
      // unquoted cell.
      EXPECT_EQ(std::count(c.text.begin(), c.text.begin() + static_cast<long>(starts[i]), '"') % 2, 0)
          << c.name << " cut " << i;
      // About equal ranges: no cut before its share of the text.
      EXPECT_GE(starts[i], i * (c.text.size() / c.parts)) << c.name << " cut " << i;
    }
  }
}

// The command's own rows: WHO shows who wrote a record (W a worker, M the
// command, X the command on a row whose line it did not know), N the row's
// cell. A worker gives up the range holding the row `givenUp`.
TEST(ParallelWrite, WorkersWriteTheRangesAndTheCommandTheRestOnTheRightLines) {
  constexpr int kRows = 300'000;
  std::string csv = "N\n";
  for (int i = 1; i <= kRows; ++i) csv += std::to_string(i) + "\n";
  TempDir dir;
  writeBytes(dir.path("in.csv"), csv);
  const sdftable::Layout layout = {{"WHO", sdftable::FieldType::character, 1, 0},
                                   {"N", sdftable::FieldType::character, 6, 0}};
  // 0 matches no row, so nothing is given up. The others are the first row, one in the middle and
  // the last.
  for (const int givenUp : {0, 1, 150'000, kRows}) {
    // Taken before the workers exist, so that the writer can tell by process id which side it runs
    // on.
    const pid_t command = ::getpid();
    const sdfcli::RangeWriter writer = [&](CsvReader& reader, sdftable::Table& table, std::uint64_t bytes,
                                           const sdfcli::RangeProgress&) {
      hostdb::ServiceScope held = table.hold();
      CsvRowView row;
      // The bytes are compared before a row is fetched, so the row that starts at the range's end
      // is left to the next range.
      while (reader.bytesRead() < bytes && reader.next(row)) {
        const bool worker = ::getpid() != command;
        // Only a worker gives up here. The command meets the same row later and must write it, or
        // the output would lack a record.
        if (worker && row.cells[0] == std::to_string(givenUp)) return false;
        table.append();
        table.putColumns(0, worker ? "W" : row.line == std::stoul(std::string(row.cells[0])) + 1 ? "M" : "X");
        std::string n(row.cells[0]);
        n.resize(6, ' ');
        table.putColumns(1, n);
      }
      // A range with an end is done only if reading stopped exactly on it. Stopping short of it or
      // running past it counts as giving up.
      return bytes == sdfcli::kToTheEnd || reader.bytesRead() == bytes;
    };
    writeBytes(dir.path("out.sdf"), "old bytes, longer than a line of the layout");
    {
      // The block closes the database before the output is read back.
      hostdb::Database db(SDF_TEST_MODULE);
      sdfcli::Progress progress(false, 0);
      const sdfcli::ParallelRows rows{dir.path("in.csv"), "in.csv", 2, 2, csv.size(), 4};
      sdfcli::writeInParallel(db, layout, rows, dir.path("out.sdf"), "out.sdf", writer, progress);
    }
    const std::string out = readBytes(dir.path("out.sdf"));
    ASSERT_EQ(out.size(), kRows * 9u + 1) << givenUp;  // WHO, N and CR LF a line
    EXPECT_EQ(out.back(), '\x1a') << givenUp;
    std::string who;
    for (int i = 1; i <= kRows; ++i) {
      const std::string line = out.substr(static_cast<std::size_t>(i - 1) * 9, 9);
      std::string n = std::to_string(i);
      n.resize(6, ' ');
      ASSERT_EQ(line.substr(1), n + "\r\n") << givenUp << " record " << i;
      who += line[0];
    }
    // Positions in `who` count from 0 and rows from 1: position p is record p + 1.
    const std::size_t firstByCommand = who.find('M');
    EXPECT_EQ(who.find('X'), std::string::npos) << givenUp;
    if (givenUp == 0) {
      EXPECT_EQ(firstByCommand, std::string::npos);
      continue;
    }
    ASSERT_NE(firstByCommand, std::string::npos) << givenUp;
    EXPECT_LT(firstByCommand, static_cast<std::size_t>(givenUp)) << givenUp;
    // With 150,000 given up, the command's first position must lie from 75,000 to 149,999: not
    // behind the refused row, and at most a quarter of the rows ahead of it.
    EXPECT_GT(firstByCommand + kRows / 4 + 1, static_cast<std::size_t>(givenUp)) << givenUp << ": within its range";
    EXPECT_EQ(who.find_first_not_of('W'), firstByCommand) << givenUp;
    // Once a range is given up, the command writes everything from there on; no later range of a
    // worker may appear in the output.
    EXPECT_EQ(who.find('W', firstByCommand), std::string::npos) << givenUp;
    if (givenUp > 1) {
      EXPECT_GT(firstByCommand, 0u) << givenUp << ": the ranges before it are the workers'";
    }
  }
}

// A CSV row of `layout`'s worked fields, or of the wide layout's, for row `i`.
std::string workedRow(int i) {
  const std::string name = i % 11 == 0   ? joined("\"Sm,ith ", i % 100, "\"")
                           : i % 13 == 0 ? "\"O\"\"Neil\""
                                         : joined("n", i);
  // Months run from 01 to 09 and days from 10 to 19, so each date exists. Row 1 is
  // n1,1951-02-11,t,-999.1.
  const std::string date = i % 7 == 0 ? "" : joined(1950 + i % 60, "-0", 1 + i % 9, "-1", i % 10);
  // The lowest amount, -1000.0 at i = 2000, becomes -1000.00 and just fills the eight columns of
  // AMOUNT.
  return joined(name, ",", date, ",", i % 3 ? "t" : "F", ",", i % 2000 - 1000, ".", i % 10);
}

std::string wideRow(int i) {
  std::string row;
  for (int f = 0; f < 8; ++f) row += f % 3 == 0 ? joined("\"c,", i + f, "\",") : joined("v", i * f % 977, ",");
  for (int f = 0; f < 6; ++f) row += joined((i * (f + 3)) % 99999 - 5000, f % 2 ? ".5," : ",");
  // Dates without dashes, 19000101 to 19000128, where the worked rows have the form with dashes.
  for (int f = 0; f < 3; ++f) row += joined(19000101 + (i + f) % 28, ",");
  for (int f = 0; f < 3; ++f) row += std::string((i + f) % 2 ? "yes" : "n") + (f == 2 ? "" : ",");
  return row;
}

const std::string kWorked = "NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2";
std::string wideLayout() {
  std::string layout;
  for (int f = 0; f < 8; ++f) layout += joined("C", f, ":C:", 12 + f, ",");
  for (int f = 0; f < 6; ++f) layout += joined("N", f, ":N:", 9 + f % 3, ":1,");
  for (int f = 0; f < 3; ++f) layout += joined("D", f, ":D,");
  for (int f = 0; f < 3; ++f) layout += joined("L", f, ":L", f == 2 ? "" : ",");
  return layout;
}
// Joins the names before each field's first colon: the worked layout gives NAME,BIRTH,OK,AMOUNT.
// Each field must have a colon, or the name would run on into the next field.
std::string headerOf(const std::string& layout) {
  std::string header;
  for (std::size_t at = 0; at < layout.size();) {
    const std::size_t colon = layout.find(':', at);
    if (!header.empty()) header += ',';
    header.append(layout, at, colon - at);
    const std::size_t comma = layout.find(',', colon);
    at = comma == std::string::npos ? layout.size() : comma + 1;
  }
  return header;
}

TEST(ParallelWrite, WritesAndRefusesAsOneProcess) {
  struct Case {
    const char* name;
    std::string layout;
    std::function<std::string(int)> row;
    int rows;
    std::function<void(std::vector<std::string>&)> change;  // of the lines, the header first
    const char* lineEnd;
    const char* arguments;
    const char* error;  // what the refusal says, or "" for none
  };
  const std::string wide = wideLayout();
  // A NOTE column left out: quoted commas and line breaks every few rows, a
  // quote within an unquoted cell that makes the quotes before a cut odd.
  auto notes = [](std::vector<std::string>& lines, bool strayQuote) {
    lines[0] += ",NOTE";
    for (std::size_t i = 1; i < lines.size(); ++i) {
      lines[i] += i % 5 ? ",\"a, \"\"b\"\"\nc\r\nd\"" : ",plain";
      // After this single quote the count is odd outside quotes and even inside them, so a cut
      // chosen by counting can fall within a NOTE. The output must still be the one of a single
      // process.
      if (strayQuote && i == 10) lines[i] += "5\" nail";  // an unquoted cell: i % 5 == 0
    }
  };
  const Case cases[] = {
      {"worked layout", kWorked, workedRow, 45'000, [](auto&) {}, "\n", "", ""},
      {"wide layout", wide, wideRow, 9'000, [](auto&) {}, "\n", "", ""},
      {"CR LF line ends", kWorked, workedRow, 45'000, [](auto&) {}, "\r\n", "", ""},
      {"line breaks inside quotes of a column left out", kWorked, workedRow, 45'000,
       [&](auto& lines) { notes(lines, false); }, "\n", "--ignore-extra", ""},
      {"a quote within an unquoted cell before quoted line breaks", kWorked, workedRow, 45'000,
       [&](auto& lines) { notes(lines, true); }, "\n", "--ignore-extra", ""},
      {"one quoted field over most of the file", kWorked, workedRow, 1'000,
       [](auto& lines) {
         lines[0] += ",NOTE";
         for (std::size_t i = 1; i < lines.size(); ++i) lines[i] += ",";
         std::string longLines;
         // 1,250,000 bytes in one field, against a few dozen for each other row: the points at
         // one, two and three quarters of the file all lie inside it, where no line end may be a
         // cut.
         for (int i = 0; i < 250'000; ++i) longLines += "line\n";
         lines[500] += joined("\"", longLines, "\"");
       },
       "\n", "--ignore-extra", ""},
      {"a line break inside a quoted NAME late in the file", kWorked, workedRow, 45'000,
       [](auto& lines) { lines[37'000] = joined("\"Li\nne\"", lines[37'000].substr(lines[37'000].find(','))); }, "\n",
       "", "in.csv: line 37001, field NAME: a character field cannot hold CR, LF, NUL or 0x1A"},
      {"a refusal after line breaks inside quotes", kWorked, workedRow, 45'000,
       [&](auto& lines) {
         notes(lines, false);
         // Replaced after notes() ran, so the row keeps five cells. Of the 29,999 rows before it,
         // 24,000 take three lines and 5,999 take one; with the header that is 78,000 lines, which
         // puts this row on 78001.
         lines[30'000] = "x,2001-02-30,t,1.5,y";
       },
       "\n", "--ignore-extra", "in.csv: line 78001, field BIRTH: '2001-02-30' is not a date (YYYY-MM-DD or YYYYMMDD)"},
      {"a number too wide in the last range", kWorked, workedRow, 45'000,
       [](auto& lines) { lines[44'990] = "x,,t,123456789"; }, "\n", "",
       "in.csv: line 44991, field AMOUNT: 123456789 does not fit N 8.2"},
      {"an empty line in the middle", kWorked, workedRow, 45'000, [](auto& lines) { lines[20'000] = ""; }, "\n", "",
       "in.csv: line 20001: an empty line, which is no row, the header has 4"},
      {"an empty last line", kWorked, workedRow, 45'000, [](auto& lines) { lines.push_back(""); }, "\n", "", ""},
      {"no header, a byte-order mark", kWorked, workedRow, 45'000,
       [](auto& lines) { lines[0] = joined("\xEF\xBB\xBF", workedRow(0)); }, "\n", "--no-header", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> lines{headerOf(c.layout)};
    for (int i = 1; i <= c.rows; ++i) lines.push_back(c.row(i));
    c.change(lines);
    std::string csv;
    for (const std::string& line : lines) csv += line + c.lineEnd;
    // A smaller file might be written without workers, and the two runs would then compare one
    // process with itself.
    ASSERT_GT(csv.size(), 1u << 20) << c.name << ": large enough for workers";
    writeBytes(dir.path("in.csv"), csv);
    Outcome runs[2];
    std::string written[2];
    // Index 0 is the run with four jobs, index 1 the one alone. The old content is put back before
    // each, so a refusal has something to leave untouched.
    for (int alone = 0; alone < 2; ++alone) {
      writeBytes(dir.path("out.sdf"), "kept");
      runs[alone] = runSdf(dir, std::string("write out.sdf --quiet --input in.csv --layout ") + c.layout + " " +
                                    c.arguments + (alone ? " --jobs 1" : " --jobs 4"));
      written[alone] = readBytes(dir.path("out.sdf"));
    }
    EXPECT_EQ(runs[0].err, runs[1].err) << c.name;
    EXPECT_EQ(runs[0].exitCode, runs[1].exitCode) << c.name;
    EXPECT_TRUE(written[0] == written[1])
        << c.name << ": " << written[0].size() << " against " << written[1].size() << " bytes";
    if (*c.error) {
      EXPECT_EQ(runs[0].exitCode, 1) << c.name;
      EXPECT_EQ(runs[0].err, joined("sdf: ", c.error, "\n")) << c.name;
      EXPECT_EQ(written[0], "kept") << c.name;
    } else {
      EXPECT_EQ(runs[0].exitCode, 0) << c.name << " " << runs[0].err;
      // The size less the final 0x1A, divided by the rows, gives the line length, and whole lines
      // then leave a remainder of 1. The case without a header has one row more, 45,001, but the
      // division still rounds down to 29.
      EXPECT_EQ(written[0].size() % ((written[0].size() - 1) / (c.rows + 0u)), 1u) << c.name;
    }
  }
  // One directory serves all the cases, so a part or an unfinished output left by any of them,
  // refusals included, would show up here.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path(""))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".stderr", ".stdin", ".stdout", "in.csv", "out.sdf"}));
}

// On a device with room for the output and a little more, the parts take
// their space only until they are joined, as one process would need.
TEST(ParallelWrite, TakesLittleMoreSpaceThanTheOutput) {
  TempDir dir;
  const std::string mount = dir.path("small");
  std::filesystem::create_directory(mount);
  // 2400k is 2,457,600 bytes and the output takes 1,740,001. A second full copy beside it would
  // not fit, so the parts must give back their space while they are joined. The CSV lies outside
  // the mount and takes none of it.
  if (std::system(("mount -t tmpfs -o size=2400k tmpfs '" + mount + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  std::string csv = headerOf(kWorked) + "\n";
  for (int i = 1; i <= 60'000; ++i) csv += workedRow(i) + "\n";  // 1.7 MB of records, 1.5 MB of CSV
  writeBytes(dir.path("in.csv"), csv);
  const Outcome alone = runSdf(dir, "write small/one.sdf --quiet --input in.csv --jobs 1 --layout " + kWorked);
  const std::string one = readBytes(mount + "/one.sdf");
  // Left in place, the first output would leave the second run only some 700 KB.
  std::filesystem::remove(mount + "/one.sdf");
  const Outcome workers = runSdf(dir, "write small/many.sdf --quiet --input in.csv --jobs 4 --layout " + kWorked);
  const std::string many = readBytes(mount + "/many.sdf");
  // Unmounted ahead of the checks, and no ASSERT stands between mount and here, so a failed check
  // cannot leave the mount behind in the temporary directory.
  std::system(("umount '" + mount + "'").c_str());
  EXPECT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_EQ(workers.exitCode, 0) << workers.err;
  EXPECT_EQ(one.size(), 60'000u * 29 + 1);
  EXPECT_TRUE(many == one);
}

}  // namespace
}  // namespace sdftest
