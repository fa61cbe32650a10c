// The `sdf` command end to end: it runs as a process on real files, and
// these tests look at its exit code, its output, its messages and the files
// it leaves.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "sdf_version.h"
#include "tests/command_run.h"
#include "tests/support.h"

namespace sdftest {
namespace {

const std::string kLayout = "NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2";

class CliTest : public ::testing::Test {
 protected:
  Outcome sdf(const std::string& arguments, const std::string& input = "") { return runSdf(dir_, arguments, input); }
  Outcome shell(const std::string& script) { return runShell(dir_, script); }
  std::string path(const std::string& name) { return dir_.path(name); }
  // Names in the folder that are not the test's own.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path(""))) {
      std::string name = entry.path().filename().string();
      if (name.find(".sdf-") != std::string::npos) names.push_back(name);
    }
    return names;
  }
  TempDir dir_;
};

TEST_F(CliTest, RoundTripOfEveryType) {
  const std::string csv =
      "NAME,BIRTH,OK,AMOUNT\n"
      "Smith,1980-05-17,true,1234.50\n"
      "\"Ng, Li\",,false,-3.00\n"
      "\"say \"\"hi\"\"\",2000-02-29,true,0.00\n"
      ",1999-12-31,false,99999.99\n"
      "Müller,0001-01-01,true,-9999.99\n";
  writeBytes(path("in.csv"), csv);
  Outcome written = sdf("write out.sdf --layout " + kLayout + " --input in.csv");
  ASSERT_EQ(written.exitCode, 0) << written.err;
  EXPECT_EQ(readBytes(path("out.sdf")).size(), 5u * 29 + 1);
  Outcome readBack = sdf("read out.sdf --layout " + kLayout);
  ASSERT_EQ(readBack.exitCode, 0) << readBack.err;
  EXPECT_EQ(readBack.out, csv);
  EXPECT_EQ(readBack.err, "");
}

TEST_F(CliTest, ReadFormatsAndBlanks) {
  writeBytes(path("p.sdf"), "ab        20240229y    -1.50\r\n\x1a");
  EXPECT_EQ(sdf("read p.sdf --layout " + kLayout + " --format jsonl").out,
            "{\"NAME\":\"ab\",\"BIRTH\":\"2024-02-29\",\"OK\":true,\"AMOUNT\":-1.50}\n");
  EXPECT_EQ(sdf("read p.sdf --layout " + kLayout + " --keep-blanks").out,
            "NAME,BIRTH,OK,AMOUNT\nab        ,2024-02-29,true,-1.50\n");
  EXPECT_EQ(sdf("read p.sdf --layout " + kLayout + " --format table").out,
            "#  NAME        BIRTH       OK        AMOUNT\n1  ab          2024-02-29  true       -1.50\n");
  writeBytes(path("bad.sdf"), "\xff\xfe\x01\"\\     20240229y    -1.50\r\n");
  EXPECT_EQ(
      sdf("read bad.sdf --layout " + kLayout + " --format jsonl").out,
      "{\"NAME\":\"\xEF\xBF\xBD\xEF\xBF\xBD\\u0001\\\"\\\\\",\"BIRTH\":\"2024-02-29\",\"OK\":true,\"AMOUNT\":-1.50}\n");
}

TEST_F(CliTest, ReadPrintsNumbersAsTheFileHoldsThemAtAnyWidth) {
  writeBytes(path("big.sdf"), "12345678901234567.89\r\n99999999999999999.99\r\n           -12345.50\r\n\x1a");
  const std::string values = "12345678901234567.89\n99999999999999999.99\n-12345.50\n";
  EXPECT_EQ(sdf("read big.sdf --layout BIG:N:20:2").out, "BIG\n" + values);
  EXPECT_EQ(sdf("read big.sdf --layout BIG:N:20:2 --format jsonl").out,
            "{\"BIG\":12345678901234567.89}\n{\"BIG\":99999999999999999.99}\n{\"BIG\":-12345.50}\n");
}

// Character fields go into CSV word by word: a comma, a quote or a letter
// beyond ASCII anywhere in a field, and trailing blanks of every length,
// must come out as one value at a time would. Values shorter and longer
// than the printer's steps of 16 and 32 bytes, with the record ending soon
// after the field or a long field behind it.
TEST_F(CliTest, CsvQuotesAndTrimsWhereverTheByteIs) {
  for (int width : {5, 16, 19, 32, 40}) {
    for (bool fieldBehind : {false, true}) {
      SCOPED_TRACE(std::to_string(width) + (fieldBehind ? ", a field behind" : ""));
      const std::string behindBytes = fieldBehind ? std::string(32, ' ') : "";
      const std::string behindCell = fieldBehind ? "," : "";
      std::string sdfBytes, utf8Csv = "T,N" + std::string(fieldBehind ? ",P" : "") + "\n", latinCsv = utf8Csv;
      for (int at = 0; at < width; ++at) {
        for (char special : {',', '"', '\xe9', 'y'}) {  // 'y': a value as it stands
          std::string field(width, 'x');
          field[at] = special;
          std::fill(field.begin() + at + 1, field.end(), ' ');  // the blanks after it are trailing
          sdfBytes += field + "1" + behindBytes + "\r\n";
          std::string shown = field.substr(0, at + 1);
          std::string utf8 = shown, latin = shown;
          if (special == '\xe9') {
            utf8.replace(at, 1, "\xef\xbf\xbd");  // a byte that is not UTF-8
            latin.replace(at, 1, "\xc3\xa9");
          }
          utf8Csv += csvCell(utf8) + ",1" + behindCell + "\n";
          latinCsv += csvCell(latin) + ",1" + behindCell + "\n";
        }
      }
      writeBytes(path("q.sdf"), sdfBytes + "\x1a");
      const std::string layout = " --layout T:C:" + std::to_string(width) + ",N:N:1" + (fieldBehind ? ",P:C:32" : "");
      EXPECT_EQ(sdf("read q.sdf" + layout).out, utf8Csv);
      EXPECT_EQ(sdf("read q.sdf --charset windows-1252" + layout).out, latinCsv);
    }
  }
}

TEST_F(CliTest, FirstAndCountReadByNumber) {
  std::string csv = "K\n";
  for (int i = 1; i <= 50; ++i) csv += std::to_string(i) + "\n";
  ASSERT_EQ(sdf("write n.sdf --layout K:N:3", csv).exitCode, 0);
  EXPECT_EQ(sdf("read n.sdf --layout K:N:3 --first 48").out, "K\n48\n49\n50\n");
  EXPECT_EQ(sdf("read n.sdf --layout K:N:3 --first 10 --count 2").out, "K\n10\n11\n");
  EXPECT_EQ(sdf("get n.sdf 1 50 7 --layout K:N:3").out, "K\n1\n50\n7\n");
  Outcome outside = sdf("get n.sdf 51 --layout K:N:3");
  EXPECT_EQ(outside.exitCode, 1);
  EXPECT_EQ(outside.err, "sdf: record 51 is outside 1 to 50\n");
  Outcome past = sdf("read n.sdf --layout K:N:3 --first 51");  // past the end: no records
  EXPECT_EQ(past.exitCode, 0);
  EXPECT_EQ(past.out, "K\n");
}

// Numbers go into their fields by their digits, however many: what `read`
// prints, `write` takes back. A cell of blanks is a blank field.
TEST_F(CliTest, NumbersAreWrittenByTheirDigits) {
  const std::string layout = " --layout SUM:N:20:2,N:N:3";
  ASSERT_EQ(sdf("write wide.sdf" + layout, "SUM,N\n12345678901234567.89,\n-0.5,  \n").exitCode, 0);
  EXPECT_EQ(readBytes(path("wide.sdf")), "12345678901234567.89   \r\n               -0.50   \r\n\x1a");
  const Outcome read = sdf("read wide.sdf" + layout);
  EXPECT_EQ(read.out, "SUM,N\n12345678901234567.89,\n-0.50,\n");
  ASSERT_EQ(sdf("write again.sdf" + layout, read.out).exitCode, 0);
  EXPECT_EQ(readBytes(path("again.sdf")), readBytes(path("wide.sdf")));
}

TEST_F(CliTest, RefusalsLeaveTheTargetUntouched) {
  struct Refusal {
    const char* name;
    std::string layout;
    std::string csv;
    std::string options;
    std::string message;
  };
  const Refusal refusals[] = {
      {"number too wide", kLayout, "AMOUNT\n1\n123456789\n", "--allow-missing",
       "sdf: standard input: line 3, field AMOUNT: 123456789 does not fit N 8.2\n"},
      {"too many decimals", kLayout, "AMOUNT\n1.234\n", "--allow-missing",
       "line 2, field AMOUNT: '1.234' has more than 2 decimals"},
      {"not a number", kLayout, "AMOUNT\n12a\n", "--allow-missing", "field AMOUNT: '12a' is not a number"},
      {"string too long", kLayout, "NAME\nabcdefghijk\n", "--allow-missing",
       "field NAME: 'abcdefghijk' takes 11 bytes, more than C 10"},
      {"long value quoted short", kLayout, "NAME\n" + std::string(100000, 'x') + "\n", "--allow-missing",
       "field NAME: '" + std::string(60, 'x') + "...' (100000 bytes) takes 100000 bytes, more than C 10\n"},
      {"string with CR", kLayout, "NAME\n\"a\rb\"\n", "--allow-missing", "cannot hold CR, LF, NUL or 0x1A"},
      {"string with LF", kLayout, "NAME\n\"a\nb\"\n", "--allow-missing",
       "line 2, field NAME: a character field cannot hold"},
      {"string with 0x1A", kLayout, "NAME\na\x1a\n", "--allow-missing", "cannot hold CR, LF, NUL or 0x1A"},
      {"string with NUL", kLayout, std::string("NAME\na\0b\n", 9), "--allow-missing",
       "cannot hold CR, LF, NUL or 0x1A"},
      {"character missing in cp437", kLayout, "NAME\n\xe2\x82\xac\n", "--charset cp437 --allow-missing",
       "(U+20AC) is not in cp437"},
      {"invalid UTF-8", kLayout, "NAME\n\xff\n", "--charset windows-1252 --allow-missing",
       "the byte 0xFF is not UTF-8"},
      {"invalid date", kLayout, "BIRTH\n2023-02-29\n", "--allow-missing", "field BIRTH: '2023-02-29' is not a date"},
      {"invalid logical", kLayout, "OK\nmaybe\n", "--allow-missing", "field OK: 'maybe' is not a logical"},
      {"unknown column", kLayout, "NAME,COLOUR\na,b\n", "--allow-missing", "line 1: unknown column 'COLOUR'"},
      {"wrong cell count", kLayout, "NAME,OK\na\n", "--allow-missing", "line 2: 1 cell, the header has 2\n"},
      {"wrong cell count without a header", kLayout, "a,,\n", "--no-header", "line 1: 3 cells, the layout has 4\n"},
      {"empty input", kLayout, "", "", "standard input: the input is empty: no header row\n"},
      {"a column missing", "A:C:1,B:C:1", "A\nx\n", "",
       "line 1: the header has no column B (--allow-missing leaves such a field blank)\n"},
      {"quote left open", kLayout, "NAME\n\"abc\n", "--allow-missing", "a quoted field is not closed"},
  };
  for (const Refusal& r : refusals) {
    writeBytes(path("keep.sdf"), "precious");
    Outcome run = sdf("write keep.sdf --layout " + r.layout + " " + r.options, r.csv);
    EXPECT_EQ(run.exitCode, 1) << r.name;
    EXPECT_NE(run.err.find(r.message), std::string::npos) << r.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << r.name;
    EXPECT_EQ(readBytes(path("keep.sdf")), "precious") << r.name;
    EXPECT_TRUE(leftovers().empty()) << r.name;
  }
}

TEST_F(CliTest, TruncateCutsLongValues) {
  ASSERT_EQ(sdf("write t.sdf --layout N:C:3 --truncate", "N\nabcdef\nxé\n").exitCode, 0);
  EXPECT_EQ(readBytes(path("t.sdf")), "abc\r\nx\xc3\xa9\r\n\x1a");
  ASSERT_EQ(sdf("write t.sdf --layout N:C:2 --truncate", "N\nxé\n").exitCode, 0);
  EXPECT_EQ(readBytes(path("t.sdf")), "x \r\n\x1a");  // not half a character
}

TEST_F(CliTest, EveryRowBecomesALineEvenWithoutValues) {
  ASSERT_EQ(sdf("write e.sdf --layout A:C:2,B:N:3 --no-header", "x,1\n,\n\"\",\ny,2\n").exitCode, 0);
  EXPECT_EQ(readBytes(path("e.sdf")), "x   1\r\n     \r\n     \r\ny   2\r\n\x1a");
  ASSERT_EQ(sdf("write n.sdf --layout A:N:3,B:L", "A,B\n,\n7,t\n").exitCode, 0);
  EXPECT_EQ(readBytes(path("n.sdf")), "    \r\n  7T\r\n\x1a");
  ASSERT_EQ(sdf("write empty.sdf --layout A:N:3 --no-header", "").exitCode, 0);
  EXPECT_EQ(readBytes(path("empty.sdf")), "\x1a");
  // An empty last line is no row; with one column it is the row of an empty value.
  ASSERT_EQ(sdf("write end.sdf --layout A:C:2,B:N:3", "A,B\nx,1\n\n").exitCode, 0);
  EXPECT_EQ(readBytes(path("end.sdf")), "x   1\r\n\x1a");
  ASSERT_EQ(sdf("write one.sdf --layout A:C:2", "A\nx\n\n").exitCode, 0);
  EXPECT_EQ(readBytes(path("one.sdf")), "x \r\n  \r\n\x1a");
}

TEST_F(CliTest, HeaderMatchesByNameInAnyCaseAndMissingFieldsStayBlankWhenAllowed) {
  ASSERT_EQ(sdf("write h.sdf --layout " + kLayout + " --allow-missing", "amount,name\n5,Zed\n").exitCode, 0);
  EXPECT_EQ(readBytes(path("h.sdf")), "Zed" + std::string(16, ' ') + "    5.00\r\n\x1a");
}

TEST_F(CliTest, WritesStraightIntoAPipe) {
  writeBytes(path("in.csv"), "A\nhi\n");
  // The redirections of the harness go to the last command, so od writes a file.
  Outcome run = sdf("write /dev/stdout --layout A:C:2 --input in.csv | od -An -c > piped.txt; true");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readBytes(path("piped.txt")), "   h   i  \\r  \\n 032\n");
}

TEST_F(CliTest, OemCodePagesWithAccentedLetters) {
  const std::string csv = "NAME\nSéverine\nÇa ñ\n";
  for (const char* charset : {"cp437", "cp850"}) {
    Outcome written = sdf(std::string("write oem.sdf --layout NAME:C:8 --charset ") + charset, csv);
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(readBytes(path("oem.sdf")),
              "S\x82verine\r\n\x80"
              "a \xa4    \r\n\x1a")
        << charset;
    EXPECT_EQ(sdf(std::string("read oem.sdf --layout NAME:C:8 --charset ") + charset).out, csv) << charset;
  }
  ASSERT_EQ(sdf("write w.sdf --layout NAME:C:8 --charset windows-1252", csv).exitCode, 0);
  EXPECT_EQ(readBytes(path("w.sdf")),
            "S\xe9verine\r\n\xc7"
            "a \xf1    \r\n\x1a");
  EXPECT_EQ(sdf("read w.sdf --layout NAME:C:8 --charset windows-1252").out, csv);
}

TEST_F(CliTest, CheckReportsEveryIrregularity) {
  const std::string line = "Smith     19800517T 1234.50";
  struct Case {
    const char* name;
    std::string bytes;
    std::string report;
  };
  const Case cases[] = {
      {"short line", line + "\r\nabc\r\n", "line 2: 3 characters, the layout has 27"},
      {"LF alone", line + "\n" + line + "\r\n", "line 1: LF alone as line end"},
      {"CR alone", line + "\r" + line + "\r\n", "line 1: CR alone as line end"},
      {"NUL bytes", line.substr(0, 26) + std::string(1, '\0') + "0\r\n", "line 1: 1 NUL byte\n"},
      {"0x1A inside", line + "\r\nab\x1a", "line 2: 0x1A inside the line"},
      {"bytes after 0x1A",
       line + "\r\n\x1a"
              "junk",
       "4 bytes after the 0x1A at byte 30 are never read"},
      {"no line end", line + "\r\n" + line, "line 2: no line end at the end of the file"},
      {"bad number", "Smith     19800517T 12x4.50\r\n", "line 1, field AMOUNT: ' 12x4.50' is not a number N 8.2"},
      {"too wide", "Smith     19800517T********\r\n", "line 1, field AMOUNT: '********' is too wide for N 8.2"},
      {"bad date", "Smith     19801317T 1234.50\r\n", "line 1, field BIRTH: '19801317' is not a date D"},
      {"bad logical", "Smith     19800517X 1234.50\r\n", "line 1, field OK: 'X' is not a logical L"},
      {"count differs", line + "\n" + line + "\n" + line + "\n",
       "the lines found (3) differ from the record count from the size (2)"},
  };
  for (const Case& c : cases) {
    writeBytes(path("c.sdf"), c.bytes);
    Outcome run = sdf("check c.sdf --layout " + kLayout);
    EXPECT_EQ(run.exitCode, 1) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find(c.report), std::string::npos) << c.name << "\n" << run.out;
  }
  writeBytes(path("oem.sdf"), "\xc9\xcdx\r\n");
  EXPECT_NE(sdf("check oem.sdf --charset cp437 --layout N:N:3").out.find("field N: '╔═x' is not a number N 3"),
            std::string::npos);
  writeBytes(path("digits.sdf"), "1234567890123456\r\n 123456789012345\r\n");
  Outcome digits = sdf("check digits.sdf --layout AMOUNT:N:16");
  EXPECT_EQ(digits.exitCode, 1);
  EXPECT_EQ(digits.out,
            "digits.sdf: line 1, field AMOUNT: '1234567890123456' has more significant digits than a double holds "
            "exactly, for N 16\ndigits.sdf: 2 lines, 2 records from the size\ndigits.sdf: irregular\n");
  writeBytes(path("one.sdf"), "x\r\n");
  EXPECT_EQ(sdf("check one.sdf --layout A:C:1").out, "one.sdf: 1 line, 1 record from the size\none.sdf: regular\n");
  writeBytes(path("good.sdf"), line + "\r\n" + line + "\r\n\x1a");
  Outcome good = sdf("check good.sdf --layout " + kLayout);
  EXPECT_EQ(good.exitCode, 0) << good.out;
  EXPECT_EQ(good.out, "good.sdf: 2 lines, 2 records from the size\ngood.sdf: regular\n");
}

TEST_F(CliTest, InfoShowsTheFileAndItsColumns) {
  writeBytes(path("i.sdf"), std::string(58, 'x') + "\x1a");
  Outcome run = sdf("info i.sdf --layout " + kLayout);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const std::string& expected :
       {"path         " + path("i.sdf") + "\n", std::string("size         59 bytes\n"),
        std::string("line length  29 bytes (27 characters and CR LF)\n"),
        std::string("records      2 (from the size)\n"), std::string("whole lines  yes, with the final 0x1A\n"),
        std::string("  AMOUNT  N 8.2      columns 20-27\n")}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << run.out;
  }
}

// A numeric field as narrow as its point and decimals holds ".50": read
// takes it; write refuses a value whose text ("0.50") is wider.
TEST_F(CliTest, NumbersAsNarrowAsTheirDecimalsAreRead) {
  writeBytes(path("n.sdf"), ".123 .5\r\n-.12 .0\r\n\x1a");
  const Outcome read = sdf("read n.sdf --layout A:N:4:3,X:C:1,B:N:2:1");
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(read.out, "A,X,B\n0.123,,0.5\n-0.120,,0.0\n");
  writeBytes(path("n.csv"), "A\n0.5\n");
  const Outcome write = sdf("write o.sdf --layout A:N:2:1 --input n.csv");
  EXPECT_EQ(write.exitCode, 1);
  EXPECT_NE(write.err.find("0.5 does not fit N 2.1"), std::string::npos) << write.err;
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  writeBytes(path("u.sdf"), "x\r\n");
  struct Usage {
    std::string arguments;
    std::string message;
  };
  const Usage usages[] = {
      {"", "A subcommand is required"},
      {"read u.sdf", "--layout is required"},
      {"read u.sdf --layout A:C", "layout field 1 (A): the width is missing"},
      {"read u.sdf --layout A:X:1", "layout field 1 (A): unknown type 'X'"},
      {"read u.sdf --layout A:D:10", "a date field is 8 wide"},
      {"read u.sdf --layout A:N:2:2", "2 decimals do not fit width 2"},
      {"read u.sdf --layout A:C:1,a:C:1", "layout field 2 (a): the name is used twice"},
      {"read u.sdf --layout @missing.layout", "layout file missing.layout cannot be read (No such file or directory)"},
      {"read u.sdf --layout A:C:1 --format xml", "unknown format 'xml'"},
      {"read u.sdf --layout A:C:1 --charset ebcdic", "unknown character set 'ebcdic'"},
      {"read u.sdf --layout A:C:1 --jobs 0", "--jobs: '0' is not a whole number from 1 to 64"},
      {"read u.sdf --layout A:C:1 --jobs 65", "--jobs: '65' is not a whole number from 1 to 64"},
      {"read u.sdf --layout A:C:1 --first 0x10", "--first: '0x10' is not a whole number"},
      {"read u.sdf --layout A:C:1 --first 0", "--first: '0' is not a whole number from 1"},
      {"read u.sdf --layout A:C:1 --count -1", "--count: '-1' is not a whole number from 0"},
      {"read u.sdf --layout A:C:1 --count ''", "--count: '' is not a whole number"},
      {"read u.sdf --layout A:C:1 --first 99999999999", "--first: '99999999999' is not a whole number"},
      {"get u.sdf 0 --layout A:C:1", "RECNO: '0' is not a whole number from 1"},
      {"get u.sdf +1 --layout A:C:1", "RECNO: '+1' is not a whole number"},
      {"read u.sdf --layout A:C:1 --select B", "--select: the layout has no field 'B'"},
      {"read u.sdf --layout @.", "layout file . is a directory"},
      {"check u.sdf --layout A:C:1 --format xml", "unknown format 'xml' (text, jsonl)"},
      {"layout A:C:1 --to sas", "--to: unknown form 'sas'"},
      {"write u.sdf --layout A:C:1 --input u.sdf", "u.sdf is the input u.sdf itself"},
      {"frobnicate", "unknown command 'frobnicate' (read, write, get, info, check, layout)"},
      {"read u.sdf --layout A:C:1 --output ''", "--output is empty; - is standard output"},
      {"write '' --layout A:C:1", "OUT is empty; - is standard output"},
      {"read u.sdf --layout A:C:1 --select ''", "--select is empty"},
      {"get u.sdf 1 --layout A:C:1 --select ''", "--select is empty"},
      {"read u.sdf --layout A:C:1 --exclude ''", "--exclude is empty"},
      {"read u.sdf --layout A:C:1 --exclude A", "--exclude leaves no field to show"},
      {"read u.sdf --layout A:C:1,B:C:1 --select 1-3", "--select: '1-3' is not within the fields 1 to 2"},
      {"read u.sdf --layout A:C:1,B:C:1 --select 2-1", "--select: '2-1' is not within the fields 1 to 2"},
      {"read u.sdf --layout A:C:1,B:C:1 --select 1,a", "--select: the field A is named twice"},
      {"read u.sdf --layout A:C:1,B:C:1 --exclude C", "--exclude: the layout has no field 'C'"},
      {"read u.sdf --layout A:C:1,B:C:1 --select A,b,a", "--select: the field A is named twice"},
      {"read u.sdf --layout @", "@ names no layout file: give @FILE"},
  };
  for (const Usage& usage : usages) {
    Outcome run = sdf(usage.arguments);
    EXPECT_EQ(run.exitCode, 2) << usage.arguments;
    EXPECT_NE(run.err.find(usage.message), std::string::npos) << usage.arguments << ": " << run.err;
  }
  EXPECT_EQ(sdf("--help").exitCode, 0);
  EXPECT_EQ(sdf("--version").out, std::string("sdf ") + project::kVersion + "\n");
}

TEST_F(CliTest, MissingFileIsAFileProblem) {
  Outcome run = sdf("read absent.txt --layout A:C:1");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "sdf: " + path("absent.txt") + ": cannot open file (No such file or directory)\n");
  Outcome verbose = sdf("read absent.txt --layout A:C:1 --verbose");
  EXPECT_EQ(verbose.err,
            "sdf: " + path("absent.txt") + ": cannot open file (No such file or directory) [SDF/1101, generic 0]\n");
}

// An output never destroys an input: the same file, also through a link,
// is refused before anything is touched.
TEST_F(CliTest, AnOutputThatIsTheInputIsRefused) {
  const std::string bytes = "ab\r\ncd\r\n\x1a";
  writeBytes(path("in.sdf"), bytes);
  writeBytes(path("in.csv"), "A\nxy\n");
  std::filesystem::create_symlink(path("in.sdf"), path("soft.sdf"));
  std::filesystem::create_hard_link(path("in.sdf"), path("hard.sdf"));
  std::filesystem::create_symlink(path("in.csv"), path("soft.csv"));
  for (const char* arguments :
       {"read in.sdf --layout A:C:2 --output in.sdf", "read in.sdf --layout A:C:2 --output soft.sdf",
        "read soft.sdf --layout A:C:2 --output hard.sdf", "write soft.csv --layout A:C:2 --input in.csv"}) {
    Outcome run = sdf(arguments);
    EXPECT_EQ(run.exitCode, 2) << arguments;
    EXPECT_NE(run.err.find("is the input"), std::string::npos) << arguments << ": " << run.err;
    EXPECT_EQ(readBytes(path("in.sdf")), bytes) << arguments;
    EXPECT_EQ(readBytes(path("in.csv")), "A\nxy\n") << arguments;
  }
  EXPECT_TRUE(leftovers().empty());
}

// read --output writes through a temporary file: OUT changes only after a
// complete run, keeps its permission bits, and a failed run leaves it as it was.
TEST_F(CliTest, ReplacedOutputsKeepTheirModeAndSurviveFailures) {
  writeBytes(path("in.sdf"), "ab\r\ncd\r\n\x1a");
  writeBytes(path("out.csv"), "old");
  ::chmod(path("out.csv").c_str(), 0640);
  Outcome run = sdf("read in.sdf --layout A:C:2 --output out.csv");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readBytes(path("out.csv")), "A\nab\ncd\n");
  struct stat status {};
  ::stat(path("out.csv").c_str(), &status);
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  writeBytes(path("out.sdf"), "precious");
  ::chmod(path("out.sdf").c_str(), 0600);
  ASSERT_EQ(sdf("write out.sdf --layout A:C:2", "A\nxy\n").exitCode, 0);
  ::stat(path("out.sdf").c_str(), &status);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(readBytes(path("out.sdf")), "xy\r\n\x1a");

  // Through a link, the file it leads to is replaced and the link stays.
  std::filesystem::create_symlink("out.sdf", path("link.sdf"));
  ASSERT_EQ(sdf("write link.sdf --layout A:C:2", "A\nzz\n").exitCode, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.sdf")));
  EXPECT_EQ(readBytes(path("out.sdf")), "zz\r\n\x1a");
  ::stat(path("out.sdf").c_str(), &status);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_TRUE(leftovers().empty());

  // A run that fails once reading has started (a number that is not one,
  // under --strict) leaves OUT and no temporary file.
  writeBytes(path("bad.sdf"), "ab\r\n");
  EXPECT_EQ(sdf("read bad.sdf --layout A:N:2 --strict --output out.csv").exitCode, 1);
  EXPECT_EQ(readBytes(path("out.csv")), "A\nab\ncd\n");
  EXPECT_TRUE(leftovers().empty());
}

// SIGINT, SIGTERM and SIGHUP during a write remove the temporary file and leave OUT.
TEST_F(CliTest, SignalsRemoveTheTemporaryFile) {
  for (const char* signal : {"INT", "TERM", "HUP"}) {
    writeBytes(path("keep.sdf"), "precious");
    // The CSV comes slowly from a pipe: the write waits with its temporary file made.
    // The write runs in the foreground (a background job of sh ignores SIGINT); a
    // helper in the background sends the signal once the temporary file is there.
    Outcome run = shell(
        std::string(
            "export SDF; rm -f sdf.pid sent; { for try in $(seq 1500); do ls -a | grep -q 'keep.sdf.sdf-' && break; sleep 0.02; done; ") +
        "kill -" + signal +
        " $(cat sdf.pid); touch sent; } & "
        "{ echo A; echo xy; for try in $(seq 1500); do [ -e sent ] && break; sleep 0.02; done; } | "
        "sh -c 'echo $$ > sdf.pid; exec \"$SDF\" write keep.sdf --layout A:C:2'; "
        "wait; ls -a");
    EXPECT_EQ(readBytes(path("keep.sdf")), "precious") << signal;
    EXPECT_TRUE(leftovers().empty()) << signal << ": " << run.out;
  }
}

// Every byte 0x20 to 0xFF of the code pages is its own character: read
// gives it in UTF-8 and write takes it back to the same byte.
TEST_F(CliTest, CodePagesAreLosslessBothWays) {
  std::string bytes;
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    if (byte != ',' && byte != '"') bytes.push_back(static_cast<char>(byte));
  }
  const std::string layout = " --layout T:C:" + std::to_string(bytes.size());
  writeBytes(path("all.sdf"), bytes + "\r\n\x1a");
  for (const char* charset : {"cp437", "cp850", "windows-1252"}) {
    Outcome read = sdf(std::string("read all.sdf --charset ") + charset + layout);
    ASSERT_EQ(read.exitCode, 0) << charset << read.err;
    EXPECT_EQ(read.out.find('?', read.out.find('?') + 1), std::string::npos) << charset;  // only the '?' of 0x3F
    writeBytes(path("all.csv"), read.out);
    Outcome written = sdf(std::string("write back.sdf --input all.csv --charset ") + charset + layout);
    ASSERT_EQ(written.exitCode, 0) << charset << written.err;
    EXPECT_EQ(readBytes(path("back.sdf")), bytes + "\r\n\x1a") << charset;
  }
  // Box drawing, blocks, Greek and mathematics in cp437.
  writeBytes(path("box.sdf"), "\xc9\xcd\xbb\xdb\xe0\xe3\xf7\xfb\r\n");
  EXPECT_EQ(sdf("read box.sdf --charset cp437 --layout T:C:8").out, "T\n╔═╗█απ≈√\n");
}

// A numeric or logical field of blanks is no value: an empty cell, null in
// JSON, empty in TSV and the table; and CSV -> SDF -> CSV is the identity.
TEST_F(CliTest, BlankIsNotZero) {
  const std::string layout = " --layout N:N:5:2,L:L,D:D";
  writeBytes(path("b.sdf"), std::string(14, ' ') + "\r\n 1.50T20240229\r\n\x1a");
  EXPECT_EQ(sdf("read b.sdf" + layout).out, "N,L,D\n,,\n1.50,true,2024-02-29\n");
  EXPECT_EQ(sdf("read b.sdf --format jsonl --count 1" + layout).out, "{\"N\":null,\"L\":null,\"D\":null}\n");
  EXPECT_EQ(sdf("read b.sdf --format tsv --count 1" + layout).out, "N\tL\tD\n\t\t\n");
  EXPECT_EQ(sdf("read b.sdf --format table --count 1" + layout).out, "#       N  L      D\n1\n");
  const std::string csv = "N,L,D\n,,\n1.50,true,2024-02-29\n,false,\n";
  writeBytes(path("b.csv"), csv);
  ASSERT_EQ(sdf("write c.sdf --input b.csv" + layout).exitCode, 0);
  EXPECT_EQ(sdf("read c.sdf" + layout).out, csv);
}

// On a file whose lines are not all of the layout's length, get and read
// --first find the record by reading on, and say so once.
TEST_F(CliTest, RandomAccessIsRightOnIrregularLines) {
  std::string lfOnly;
  for (int i = 1; i <= 1200; ++i) lfOnly += joined("r", 10000 + i, "\n");
  writeBytes(path("lf.sdf"), lfOnly);
  const std::string note = "sdf: " + path("lf.sdf") + ": the lines are not all 8 bytes long";
  Outcome get = sdf("get lf.sdf 1000 7 --layout K:C:6");
  EXPECT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(get.out, "K\nr11000\nr10007\n");
  EXPECT_EQ(get.err.find(note), 0u) << get.err;
  EXPECT_EQ(std::count(get.err.begin(), get.err.end(), '\n'), 1);
  Outcome read = sdf("read lf.sdf --first 1000 --count 2 --layout K:C:6");
  EXPECT_EQ(read.out, "K\nr11000\nr11001\n");
  EXPECT_EQ(read.err.find(note), 0u) << read.err;
  // A long line and then a whole one: the whole line where record 3 would
  // stand is record 2.
  writeBytes(path("long.sdf"), "abcdef\r\ngh\r\n");
  Outcome missing = sdf("get long.sdf 3 --layout A:C:2");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("sdf: record 3 is outside 1 to 2\n"), std::string::npos) << missing.err;
  EXPECT_EQ(sdf("read long.sdf --first 3 --layout A:C:2").out, "A\n");
  EXPECT_EQ(sdf("get long.sdf 2 --layout A:C:2").out, "A\ngh\n");
  // Lines as long as the layout's (7 bytes) that end in LF alone are not its
  // lines: the note comes all the same.
  Outcome sameLength = sdf("get lf.sdf 2 --layout K:C:5");
  EXPECT_NE(sameLength.err.find("not all 7 bytes"), std::string::npos) << sameLength.err;
}

// A file smaller than one line counts no records from its size; its line is
// read all the same, and said to be irregular.
TEST_F(CliTest, AFileSmallerThanOneLineIsRead) {
  const std::string people = " --layout NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2";
  writeBytes(path("s.sdf"), "Smith     19800517T 1234.50");  // a line of the layout without its CR LF
  const std::string record = "NAME,BIRTH,OK,AMOUNT\nSmith,1980-05-17,true,1234.50\n";
  const std::string warning = "sdf: " + path("s.sdf") + ": 1 irregular line; sdf check lists it\n";
  Outcome read = sdf("read s.sdf" + people);
  EXPECT_EQ(read.exitCode, 0);
  EXPECT_EQ(read.out, record);
  EXPECT_EQ(read.err, warning);
  EXPECT_EQ(sdf("read s.sdf --strict --output o.csv" + people).exitCode, 1);
  EXPECT_EQ(sdf("get s.sdf 1" + people).out, record);
  writeBytes(path("abc.sdf"), "a\nb\nc\n");
  EXPECT_EQ(sdf("read abc.sdf --layout A:C:4,B:C:6").out, "A,B\na,\nb,\nc,\n");
  EXPECT_EQ(sdf("read abc.sdf --first 3 --layout A:C:4,B:C:6").out, "A,B\nc,\n");
  EXPECT_EQ(sdf("get abc.sdf 3 2 --layout A:C:4,B:C:6").out, "A,B\nc,\nb,\n");
  Outcome past = sdf("get abc.sdf 4 --layout A:C:4,B:C:6");
  EXPECT_EQ(past.exitCode, 1);
  EXPECT_NE(past.err.find("sdf: record 4 is outside 1 to 3\n"), std::string::npos) << past.err;
  EXPECT_EQ(past.out, "");
}

// A name without an extension is written as given, and a name that exists
// as given is read as given, also beside the same name with ".SDF".
TEST_F(CliTest, ANameWithoutExtensionIsTheFileOfThatName) {
  writeBytes(path("in.csv"), "A\nxy\n");
  ASSERT_EQ(sdf("write outnoext --layout A:C:2 --input in.csv").exitCode, 0);
  EXPECT_EQ(readBytes(path("outnoext")), "xy\r\n\x1a");
  Outcome read = sdf("read outnoext --layout A:C:2");
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(read.out, "A\nxy\n");
  writeBytes(path("outnoext.SDF"), "zz\r\n\x1a");
  EXPECT_EQ(sdf("read outnoext --layout A:C:2").out, "A\nxy\n");
  EXPECT_EQ(sdf("get outnoext 1 --layout A:C:2").out, "A\nxy\n");
  EXPECT_EQ(sdf("read outnoext.SDF --layout A:C:2").out, "A\nzz\n");
  EXPECT_EQ(sdf("info outnoext --layout A:C:2").out.find("path         " + path("outnoext") + "\n"), 0u);
  std::remove(path("outnoext").c_str());
  EXPECT_EQ(sdf("read outnoext --layout A:C:2").out, "A\nzz\n");
  EXPECT_EQ(sdf("info outnoext --layout A:C:2").out.find("path         " + path("outnoext.SDF") + "\n"), 0u);
}

// Standard input, standard output and FIFOs.
TEST_F(CliTest, PipesAndStandardStreams) {
  writeBytes(path("in.sdf"), "ab\r\ncd\r\n\x1a");
  Outcome piped = shell("cat in.sdf | \"$SDF\" read - --layout A:C:2 --jobs 4");
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, "A\nab\ncd\n");
  Outcome pipedFirst = shell("cat in.sdf | \"$SDF\" read - --first 2 --layout A:C:2");
  EXPECT_EQ(pipedFirst.out, "A\ncd\n");
  EXPECT_EQ(pipedFirst.err, "");  // whole lines: the copy's are checked like any file's
  Outcome checked = shell("cat in.sdf | \"$SDF\" check - --layout A:C:2");
  EXPECT_EQ(checked.out, "-: 2 lines, 2 records from the size\n-: regular\n");
  Outcome fifo = shell("mkfifo f.sdf && { cat in.sdf > f.sdf & } && \"$SDF\" get f.sdf 2 --layout A:C:2");
  EXPECT_EQ(fifo.out, "A\ncd\n") << fifo.err;
  writeBytes(path("in.csv"), "A\nxy\n");
  Outcome out = shell("\"$SDF\" write - --layout A:C:2 --input in.csv | od -An -c");
  EXPECT_EQ(out.out, "   x   y  \\r  \\n 032\n");
  EXPECT_TRUE(leftovers().empty());
}

// read stays tolerant but says once what it met; --strict makes that exit 1
// and leaves OUT as it was.
TEST_F(CliTest, IrregularLinesAreNotDroppedInSilence) {
  struct Case {
    std::string bytes;
    std::string arguments;
    bool note;  // --first finds its record by reading on, and says so first
    std::string warning;
  };
  const Case cases[] = {
      {"ab\r\ncd\nefg\r\nhi\r\n", "", false, "2 irregular lines; sdf check lists them\n"},
      {"ab\r\ncd\r\n\x1a", "", false, ""},
      {"ab\r\ncd\r\nef", "", false, "1 irregular line; sdf check lists it\n"},
      {"ab\r\ncd\r\nef\nhi\r\n", "--count 2", false, ""},  // the irregular line is not read
      {"a\nbb\r\ncc\r\ndd\r\n", "--first 3", true, "1 irregular line; sdf check lists it\n"},
  };
  for (const Case& c : cases) {
    writeBytes(path("i.sdf"), c.bytes);
    Outcome run = sdf("read i.sdf --layout A:C:2 " + c.arguments);
    EXPECT_EQ(run.exitCode, 0) << c.bytes;
    const std::string prefix = "sdf: " + path("i.sdf") + ": ";
    std::string err = run.err;
    if (c.note) {
      ASSERT_EQ(err.find(prefix + "the lines are not all 4 bytes long"), 0u) << err;
      err.erase(0, err.find('\n') + 1);
    }
    EXPECT_EQ(err, c.warning.empty() ? "" : prefix + c.warning) << c.bytes;
  }
  // Bytes that are not UTF-8 become U+FFFD in every format, and are
  // counted, by the workers as by reading alone.
  std::string lines;
  for (int i = 0; i < 300000; ++i) lines += i % 100000 == 7 ? "a\xff\r\n" : "ab\r\n";  // over four batches
  writeBytes(path("u.sdf"), lines);
  for (const char* format : {"jsonl", "csv", "tsv"}) {
    for (const char* jobs : {"1", "4"}) {
      Outcome run = sdf(std::string("read u.sdf --layout A:C:2 --format ") + format + " --jobs " + jobs);
      EXPECT_EQ(run.err, "sdf: " + path("u.sdf") +
                             ": 3 bytes not UTF-8, shown as U+FFFD (--charset names the file's code page: "
                             "windows-1252, cp437, cp850); sdf check lists them\n")
          << format << " " << jobs;
      EXPECT_NE(run.out.find("a\xEF\xBF\xBD"), std::string::npos) << format << " " << jobs;
    }
  }
  // Field texts that do not read as their type are counted, by the workers
  // as by reading alone, and --strict makes them exit 1.
  const std::string typed = "A:C:2,N:N:6:2,D:D,L:L";
  std::string texts;
  for (int i = 0; i < 100000; ++i) {
    texts += i == 7 ? "ab 1x.0020240229T\r\n" : i == 50000 ? "ab **.**2024130 Q\r\n" : "ab 12.5020240229T\r\n";
  }
  texts += "ab" + std::string(14, ' ') + "?\r\n";  // blank number and date: no value; '?' is no logical
  writeBytes(path("t.sdf"), texts);
  for (const char* jobs : {"1", "4"}) {
    for (const char* format : {"csv", "jsonl"}) {
      Outcome run = sdf("read t.sdf --layout " + typed + " --format " + format + " --jobs " + jobs);
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.err, "sdf: " + path("t.sdf") +
                             ": 2 numbers that do not read as numbers, 1 date that does not "
                             "read as a date, 2 logicals that do not read as logicals; sdf check lists them\n")
          << jobs << format;
    }
    EXPECT_EQ(sdf("read t.sdf --layout " + typed + " --strict --jobs " + jobs).exitCode, 1) << jobs;
  }
  EXPECT_EQ(sdf("read t.sdf --layout " + typed + " --count 7").err, "");
  // The number texts at the edges of the grammar.
  const std::pair<const char*, bool> numbers[] = {
      {"  -.5", true},  {"   5.", true},  {"   +5", true},  {"  1  ", true},  {"   -0", true},  {"    -", false},
      {"    .", false}, {"  1 2", false}, {"1.2.3", false}, {"  --5", false}, {"   5-", false},
  };
  for (const auto& [text, reads] : numbers) {
    writeBytes(path("n.sdf"), std::string(text) + "\r\n");
    Outcome run = sdf("read n.sdf --layout N:N:5:1 --strict");
    EXPECT_EQ(run.exitCode, reads ? 0 : 1) << text << ": " << run.err;
  }
  writeBytes(path("i.sdf"), "ab\r\ncd\nef\r\n");
  writeBytes(path("out.csv"), "old");
  Outcome strict = sdf("read i.sdf --layout A:C:2 --strict --output out.csv");
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_EQ(readBytes(path("out.csv")), "old");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CliTest, ByteOrderMarksAreSkipped) {
  writeBytes(path("bom.layout"),
             "\xEF\xBB\xBF"
             "A:C:2\n");
  writeBytes(path("bom.csv"),
             "\xEF\xBB\xBF"
             "A\nxy\n");
  Outcome run = sdf("write b.sdf --layout @bom.layout --input bom.csv");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readBytes(path("b.sdf")), "xy\r\n\x1a");
}

TEST_F(CliTest, SelectHeaderAndFormats) {
  writeBytes(path("p.sdf"), "ab        20240229y    -1.50\r\ntab\tand\\  20240301n     2.00\r\n\x1a");
  struct Case {
    std::string arguments;
    std::string out;
  };
  const Case cases[] = {
      {"read p.sdf --select amount,NAME", "AMOUNT,NAME\n-1.50,ab\n2.00,tab\tand\\\n"},
      {"read p.sdf --select OK --no-header", "true\nfalse\n"},
      {"read p.sdf --format tsv --select NAME,OK", "NAME\tOK\nab\ttrue\ntab\\tand\\\\\tfalse\n"},
      {"get p.sdf 2 --select BIRTH --format jsonl", "{\"BIRTH\":\"2024-03-01\"}\n"},
      {"read p.sdf --format table --select NAME --count 2 --first 2", "#  NAME\n2  tab\\tand\\\\\n"},
  };
  for (const Case& c : cases) {
    Outcome run = sdf(c.arguments + " --layout " + kLayout);
    EXPECT_EQ(run.exitCode, 0) << c.arguments << run.err;
    EXPECT_EQ(run.out, c.out) << c.arguments;
  }
  // Wide characters take two columns of the table.
  writeBytes(path("w.sdf"), "\xe6\x9d\xb1\xe4\xba\xac 1\r\nab     2\r\n");
  EXPECT_EQ(sdf("read w.sdf --format table --layout N:C:7,K:N:1").out,
            "#  N         K\n1  東京      1\n2  ab        2\n");
}

TEST_F(CliTest, LayoutsInOtherToolsWords) {
  struct Case {
    std::string to;
    std::string out;
  };
  const Case cases[] = {
      {"in2csv",
       "column,start,length,type,decimals\nNAME,0,10,text,\nBIRTH,10,8,date,\nOK,18,1,boolean,\nAMOUNT,19,8,number,2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(sdf("layout " + kLayout + " --to " + c.to).out, c.out) << c.to;
  // An in2csv schema as a layout, in any row order, with or without types.
  writeBytes(path("s.csv"), "column,start,length,type\nB,2,8,date\nA,0,2,\nC,10,3,number\n");
  writeBytes(path("s.sdf"), "xy20240229 12\r\n");
  EXPECT_EQ(sdf("read s.sdf --layout @s.csv").out, "A,B,C\nxy,2024-02-29,12\n");
  writeBytes(path("gap.csv"), "column,start,length\nA,0,2\nC,3,3\n");
  Outcome gap = sdf("read s.sdf --layout @gap.csv");
  EXPECT_EQ(gap.exitCode, 2);
  EXPECT_NE(gap.err.find("field C starts at 3; the columns from 2 belong to no field"), std::string::npos) << gap.err;
}

TEST_F(CliTest, CheckSpeaksJsonLines) {
  writeBytes(path("c.sdf"), "Smith     19800517T 12x4.50\r\nab\n");
  Outcome run = sdf("check c.sdf --format jsonl --layout " + kLayout);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out,
            "{\"line\":1,\"field\":\"AMOUNT\",\"text\":\" 12x4.50\",\"problem\":\"is not a number N 8.2\"}\n"
            "{\"line\":2,\"problem\":\"LF alone as line end\"}\n"
            "{\"line\":2,\"problem\":\"2 characters, the layout has 27\"}\n"
            "{\"problem\":\"the lines found (2) differ from the record count from the size (1)\"}\n"
            "{\"lines\":2,\"records\":1,\"regular\":false}\n");
}

TEST_F(CliTest, EveryHelpShowsTheLayoutSyntax) {
  for (const char* command : {"read", "write", "get", "info", "check", "layout"}) {
    Outcome help = sdf(std::string(command) + " --help");
    EXPECT_EQ(help.exitCode, 0) << command;
    EXPECT_NE(help.out.find("NAME:TYPE[:WIDTH[:DECIMALS]]"), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace sdftest

namespace sdftest {
namespace {

// Real faults, not simulated ones.
class RealFaultTest : public CliTest {};

TEST_F(RealFaultTest, WriteOnAFullDeviceFailsAndLeavesTheTargetUntouched) {
  Outcome full = sdf("write /dev/full --layout A:C:2", "A\nhi\n");
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_EQ(full.err, "sdf: /dev/full: write error (No space left on device)\n");

  std::string mount = path("small");
  std::filesystem::create_directory(mount);
  if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + mount + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  writeBytes(mount + "/keep.sdf", "precious");
  std::string csv = "A\n";
  for (int i = 0; i < 4000; ++i)
    csv += "row " + std::to_string(i) + "\n";  // about 56 KiB of lines: the rest of the space
  writeBytes(mount + "/filler", std::string(20 * 1024, 'f'));
  Outcome run = sdf("write small/keep.sdf --layout A:C:12", csv);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(mount)) names.push_back(entry.path().filename());
  std::string kept = readBytes(mount + "/keep.sdf");
  std::system(("umount '" + mount + "'").c_str());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("small/keep.sdf: write error (No space left on device)\n"), std::string::npos) << run.err;
  EXPECT_EQ(kept, "precious");
  EXPECT_EQ(names.size(), 2u);  // keep.sdf and filler: the temporary file is gone
}

TEST_F(RealFaultTest, AFolderGivenAsFileIsAReadError) {
  std::filesystem::create_directory(path("folder.sdf"));
  Outcome run = sdf("read folder.sdf --layout A:C:2");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("folder.sdf: cannot open file (Is a directory)\n"), std::string::npos) << run.err;
}

TEST_F(RealFaultTest, AnUnreadableFileIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  writeBytes(path("locked.sdf"), "ab\r\n");
  std::filesystem::permissions(path("locked.sdf"), std::filesystem::perms::none);
  Outcome run = sdf("read locked.sdf --layout A:C:2");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
}

TEST_F(RealFaultTest, AFileTruncatedWhileItIsReadIsReported) {
  std::string line = std::string(98, 'x') + "\r\n";
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += line;  // 10 MB: the reader waits on a full pipe midway
  const std::string file = path("shrinking.sdf");
  writeBytes(file, bytes);
  // The reader's first byte of output says it is reading; it then waits on
  // the full pipe. Every name is the temporary folder's, and truncate makes
  // no file where there is none.
  Outcome run = shell("\"$SDF\" read '" + file +
                      "' --layout A:C:98 --quiet 2> err.txt | "
                      "(head -c 1 > started; sleep 1; cat > /dev/null) & "
                      "for try in $(seq 200); do [ -s started ] && break; sleep 0.05; done; "
                      "truncate --no-create -s 1000 '" +
                      file + "'; wait; cat err.txt >&2");
  EXPECT_NE(run.err.find("shrinking.sdf: the file changed while it was read; the output is not a faithful copy of it"),
            std::string::npos)
      << run.err;
}

// A file rewritten in place while the workers read it into --output: the
// command says the output is no faithful copy and leaves OUT as it was.
TEST_F(RealFaultTest, AFileRewrittenWhileWorkersReadIntoAnOutputLeavesTheOutput) {
  std::string bytes;
  for (int i = 0; i < 400000; ++i) bytes += std::string(48, 'x') + "\r\n";  // 20 MB, many batches
  const std::string file = path("rewritten.sdf");
  writeBytes(file, bytes);
  writeBytes(path("other"), std::string(50 * 1000, 'y'));
  writeBytes(path("out.csv"), "old");
  // The rewriting runs from before the reading starts until it ends.
  Outcome run = shell("( while :; do dd if=other of='" + file +
                      "' bs=50000 count=1 conv=notrunc status=none; "
                      "touch started; done ) & rewriter=$!; "
                      "for try in $(seq 200); do [ -e started ] && break; sleep 0.01; done; "
                      "\"$SDF\" read '" +
                      file +
                      "' --layout A:C:48 --jobs 4 --quiet --output out.csv; code=$?; "
                      "kill $rewriter; wait $rewriter; exit $code");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("rewritten.sdf: the file changed while it was read; the output is not a faithful copy of it "
                         "(out.csv is left as it was)"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(readBytes(path("out.csv")), "old");
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace sdftest

namespace sdftest {
namespace {

// Standard output as the command's output: `write -` leaves alone what a
// file that standard output appends to held, a standard output that is the
// input is refused, and a copy of standard input is gone however read ends.
TEST_F(CliTest, WriteToStandardOutputKeepsWhatItsFileHeld) {
  writeBytes(path("in.csv"), "A\nxy\n");
  writeBytes(path("app.sdf"), "ab\r\n");
  const std::string write = "mkdir -p tmp; TMPDIR=$PWD/tmp \"$SDF\" write - --layout A:C:2 --input in.csv";
  Outcome appended = shell(write + " >> app.sdf; ls -A tmp");
  EXPECT_EQ(appended.exitCode, 0) << appended.err;
  EXPECT_EQ(appended.out, "");  // no temporary file left
  EXPECT_EQ(readBytes(path("app.sdf")), "ab\r\nxy\r\n\x1a");
  Outcome fresh = shell(write + " > new.sdf");
  EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
  EXPECT_EQ(readBytes(path("new.sdf")), "xy\r\n\x1a");
  Outcome full = shell(write + " > /dev/full; code=$?; ls -A tmp; exit $code");
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_EQ(full.err, "sdf: standard output: write error (No space left on device)\n");
  EXPECT_EQ(full.out, "");
}

TEST_F(CliTest, StandardOutputThatIsTheInputIsRefused) {
  struct Case {
    std::string command;
    std::string file;
    std::string bytes;
    std::string shown;  // the input, as the message names it
  };
  const Case cases[] = {
      {"read f.sdf", "f.sdf", "ab\r\ncd\r\n\x1a", path("f.sdf")},
      {"read f.sdf --output -", "f.sdf", "ab\r\ncd\r\n\x1a", path("f.sdf")},
      {"get f.sdf 2 1", "f.sdf", "ab\r\ncd\r\n\x1a", path("f.sdf")},
      {"write - --input f.csv", "f.csv", "A\nxy\n", "f.csv"},
  };
  for (const Case& c : cases) {
    writeBytes(path(c.file), c.bytes);
    // A bound on the size of the files written ends a run that reads what it writes.
    Outcome run = shell("ulimit -f 64; \"$SDF\" " + c.command + " --layout A:C:2 >> " + c.file);
    EXPECT_EQ(run.exitCode, 2) << c.command;
    EXPECT_EQ(run.err, "sdf: standard output is the input " + c.shown + " itself; write to another file\n")
        << c.command;
    EXPECT_EQ(readBytes(path(c.file)), c.bytes) << c.command;
  }
  // Another file, or the input by its own name through a pipe, is no refusal.
  writeBytes(path("f.sdf"), "ab\r\n");
  EXPECT_EQ(shell("\"$SDF\" read f.sdf --layout A:C:2 >> other.csv").exitCode, 0);
  EXPECT_EQ(readBytes(path("other.csv")), "A\nab\n");
  EXPECT_EQ(shell("cat f.sdf | \"$SDF\" read - --layout A:C:2 >> f.sdf").exitCode, 0);
  EXPECT_EQ(readBytes(path("f.sdf")), "ab\r\nA\nab\n");
}

TEST_F(CliTest, AReadEndedByABrokenPipeLeavesNoCopyOfItsInput) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += "ab\r\n";  // far more output than a pipe holds
  writeBytes(path("big.sdf"), bytes);
  Outcome run = shell(
      "mkdir tmp; cat big.sdf | TMPDIR=$PWD/tmp \"$SDF\" read - --layout A:C:2 --quiet | head -1; "
      "ls -A tmp");
  EXPECT_EQ(run.out, "A\n");  // the line head shows, and nothing in tmp
}

// SIGTERM to one of read's worker processes ends that worker alone: the
// command reads on by itself and OUT is whole.
TEST_F(CliTest, ASignalToAWorkerLeavesTheOutputWhole) {
  std::string bytes;
  for (int i = 0; i < 400000; ++i) bytes += std::string(48, 'x') + "\r\n";  // 20 MB, many batches
  writeBytes(path("w.sdf"), bytes);
  // The command stops as soon as it has a worker (the shell's builtins
  // look, no process is started), and the workers then wait on their full
  // pipes while one of them gets the signal.
  Outcome run = shell(
      "\"$SDF\" read w.sdf --layout A:C:48 --jobs 4 --quiet --output out.csv & sdf=$!; kids=; tries=0; "
      "while [ -z \"$kids\" ] && [ $tries -lt 100000 ]; do "
      "read -r kids < /proc/$sdf/task/$sdf/children; tries=$((tries + 1)); done; "
      "kill -STOP $sdf; set -- $kids; echo \"$1\" > worker.txt; kill -TERM $1; sleep 0.3; "
      "kill -CONT $sdf; wait $sdf");
  ASSERT_NE(readBytes(path("worker.txt")), "\n") << "no worker was seen";
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readBytes(path("out.csv")).size(), 2 + 400000u * 49);
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace sdftest

namespace sdftest {
namespace {

// An output named by a path that is one of the process's own standard
// streams is written through that stream: a file the shell opened for
// appending keeps what it held.
TEST_F(CliTest, AStandardStreamNamedAsOutputIsWrittenThroughIt) {
  writeBytes(path("p.sdf"), "ab\r\ncd\r\n\x1a");
  writeBytes(path("in.csv"), "A\nxy\n");
  struct Case {
    std::string script;
    std::string file;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"\"$SDF\" read p.sdf --layout A:C:2 --output /dev/stdout >> log.txt", "log.txt", "precious\n",
       "precious\nA\nab\ncd\n"},
      {"\"$SDF\" read p.sdf --layout A:C:2 --output /dev/fd/1 >> log.txt", "log.txt", "precious\n",
       "precious\nA\nab\ncd\n"},
      {"\"$SDF\" read p.sdf --layout A:C:2 --output log.txt >> log.txt", "log.txt", "precious\n",
       "precious\nA\nab\ncd\n"},
      {"\"$SDF\" read p.sdf --layout A:C:2 --output /dev/stderr 2>> log.txt", "log.txt", "precious\n",
       "precious\nA\nab\ncd\n"},
      {"\"$SDF\" write /dev/stdout --layout A:C:2 --input in.csv >> app.sdf", "app.sdf", "ab\r\n", "ab\r\nxy\r\n\x1a"},
      {"\"$SDF\" write /dev/stdout --layout A:C:2 --input in.csv >> app.sdf", "app.sdf", "ab\r\n\x1a",
       "ab\r\nxy\r\n\x1a"},
  };
  for (const Case& c : cases) {
    writeBytes(path(c.file), c.before);
    Outcome run = shell(c.script);
    EXPECT_EQ(run.exitCode, 0) << c.script << ": " << run.err;
    EXPECT_EQ(readBytes(path(c.file)), c.after) << c.script;
  }
  EXPECT_TRUE(leftovers().empty());
}

// Standard input that is the output's file is refused before anything is
// read or written.
TEST_F(CliTest, StandardInputThatIsTheOutputIsRefused) {
  const std::string sdfBytes = "ab\r\ncd\r\n\x1a";
  const std::string csv = "A\nxy\n";
  struct Case {
    std::string script;
    std::string file;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"\"$SDF\" write f.csv --layout A:C:2 < f.csv", "f.csv", csv, "f.csv is the file on standard input"},
      {"\"$SDF\" write f.csv --layout A:C:2 --input - < f.csv", "f.csv", csv, "f.csv is the file on standard input"},
      {"\"$SDF\" read - --layout A:C:2 --output f.sdf < f.sdf", "f.sdf", sdfBytes,
       "f.sdf is the file on standard input"},
      {"\"$SDF\" read - --layout A:C:2 < f.sdf >> f.sdf", "f.sdf", sdfBytes,
       "standard output is the file on standard input"},
      {"\"$SDF\" get - 1 --layout A:C:2 < f.sdf >> f.sdf", "f.sdf", sdfBytes,
       "standard output is the file on standard input"},
  };
  for (const Case& c : cases) {
    writeBytes(path(c.file), c.bytes);
    Outcome run = shell(c.script);
    EXPECT_EQ(run.exitCode, 2) << c.script;
    EXPECT_EQ(run.err, "sdf: " + c.message + "; write to another file\n") << c.script;
    EXPECT_EQ(readBytes(path(c.file)), c.bytes) << c.script;
  }
  // A terminal or pipe on both standard streams is no refusal.
  writeBytes(path("f.sdf"), sdfBytes);
  Outcome piped = shell("cat f.sdf | \"$SDF\" read - --layout A:C:2 | cat");
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, "A\nab\ncd\n");
}

// OUT is treated as the shell's > treats it: a file its user may not write
// is refused, and a link that leads nowhere makes the file it names.
TEST_F(CliTest, OutputsAreOpenedAsTheShellOpensThem) {
  writeBytes(path("p.sdf"), "ab\r\n\x1a");
  writeBytes(path("in.csv"), "A\nxy\n");
  writeBytes(path("ro.csv"), "kept");
  writeBytes(path("ro.sdf"), "kept");
  ::chmod(path("ro.csv").c_str(), 0444);
  ::chmod(path("ro.sdf").c_str(), 0444);
  ::chmod(path("").c_str(), 0777);
  // Root writes every file: the command then runs as nobody, whom the bits bind.
  const std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  for (const char* command :
       {"read p.sdf --layout A:C:2 --output ro.csv", "write ro.sdf --layout A:C:2 --input in.csv"}) {
    Outcome run = shell(as + "\"$SDF\" " + command);
    EXPECT_EQ(run.exitCode, 1) << command;
    EXPECT_NE(run.err.find(": cannot write: Permission denied"), std::string::npos) << command << ": " << run.err;
  }
  EXPECT_EQ(readBytes(path("ro.csv")), "kept");
  EXPECT_EQ(readBytes(path("ro.sdf")), "kept");

  std::filesystem::create_directory(path("sub"));
  std::filesystem::create_symlink("sub/made.csv", path("dangling.csv"));
  std::filesystem::create_symlink("../twice.sdf", path("sub/hop.sdf"));
  std::filesystem::create_symlink("sub/hop.sdf", path("dangling.sdf"));
  ASSERT_EQ(sdf("read p.sdf --layout A:C:2 --output dangling.csv").exitCode, 0);
  ASSERT_EQ(sdf("write dangling.sdf --layout A:C:2 --input in.csv").exitCode, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path("dangling.csv")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("dangling.sdf")));
  EXPECT_EQ(readBytes(path("sub/made.csv")), "A\nab\n");
  EXPECT_EQ(readBytes(path("twice.sdf")), "xy\r\n\x1a");
  EXPECT_TRUE(leftovers().empty());
}

// Every signal whose default action ends the process takes the temporary
// files with it: the one beside OUT, and the copies in TMPDIR.
TEST_F(CliTest, EverySignalThatEndsTheProcessRemovesItsTemporaryFiles) {
  const char* commands[] = {"write keep.sdf --layout A:C:2", "write - --layout A:C:2 > out.sdf",
                            "read - --layout A:C:2 --output keep.csv"};
  for (const char* command : commands) {
    for (const char* signal : {"QUIT", "USR1", "USR2", "ALRM", "PIPE", "XFSZ", "TERM"}) {
      writeBytes(path("keep.sdf"), "precious");
      // The input comes slowly from a pipe: the command waits with its
      // temporary file made, and a helper sends the signal once it is there
      // (waiting up to 30 s, for a loaded machine).
      Outcome run = shell(std::string("export SDF; ulimit -c 0; mkdir -p tmp; rm -f sdf.pid sent; ") +
                          "{ for try in $(seq 1500); do ls -a . tmp | grep -q 'sdf-' && break; sleep 0.02; done; "
                          "kill -" +
                          signal +
                          " $(cat sdf.pid); touch sent; } & "
                          "{ echo A; echo xy; for try in $(seq 1500); do [ -e sent ] && break; sleep 0.02; done; } | "
                          "TMPDIR=$PWD/tmp sh -c 'echo $$ > sdf.pid; exec \"$SDF\" " +
                          command + "'; wait; ls -A tmp");
      EXPECT_EQ(readBytes(path("keep.sdf")), "precious") << command << ": " << signal;
      EXPECT_EQ(run.out, "") << command << ": " << signal;
      EXPECT_TRUE(leftovers().empty()) << command << ": " << signal;
    }
  }
}

// The output is committed before the closing warning: a warning that
// meets a closed pipe on standard error does not lose it.
TEST_F(CliTest, TheOutputIsCommittedBeforeTheClosingWarning) {
  writeBytes(path("bad.sdf"), "ab\r\nc\r\n");
  shell("export SDF; sh -c 'sleep 0.3; exec \"$SDF\" read bad.sdf --layout A:C:2 --output out.csv' 2>&1 | true");
  EXPECT_EQ(readBytes(path("out.csv")), "A\nab\nc\n");
  EXPECT_TRUE(leftovers().empty());
  // Under --strict OUT is still not made.
  EXPECT_EQ(sdf("read bad.sdf --layout A:C:2 --output strict.csv --strict").exitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(path("strict.csv")));
}

// A temporary folder that is missing is named in the message.
TEST_F(CliTest, AMissingTemporaryFolderIsNamed) {
  Outcome run = shell("echo A | TMPDIR=$PWD/none \"$SDF\" read - --layout A:C:2");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "sdf: standard input: cannot make a temporary file in TMPDIR (" + path("none") +
                         "): No such file or directory\n");
  Outcome write = shell("echo A | TMPDIR=$PWD/none \"$SDF\" write - --layout A:C:2 > out.sdf");
  EXPECT_EQ(write.exitCode, 1);
  EXPECT_EQ(write.err,
            "sdf: cannot make a temporary file in TMPDIR (" + path("none") + "): No such file or directory\n");
}

// What read cannot show as the file holds it is said, fails --strict, and
// is flagged by check: records behind an inner 0x1A, numbers of more
// decimals than their field's, bytes that are not UTF-8.
TEST_F(CliTest, NothingIsDroppedOrChangedInSilence) {
  const std::string five = "ab\r\ncd\r\nef\r\ngh\r\nij\r\n\x1a";
  struct Case {
    std::string bytes;
    std::string layout;
    std::string out;      // what read shows
    std::string warning;  // read's closing warning, after "sdf: FILE: "
    std::string found;    // what check says, among its findings
  };
  const Case cases[] = {
      {five + five, "A:C:2", "A\nab\ncd\nef\ngh\nij\n",
       "21 bytes after the 0x1A at byte 21 are never read; sdf check lists it",
       "21 bytes after the 0x1A at byte 21 are never read"},
      {"ab\r\n\x1a"
       "cd\r\n",
       "A:C:2", "A\nab\n", "4 bytes after the 0x1A at byte 5 are never read; sdf check lists it",
       "4 bytes after the 0x1A at byte 5 are never read"},
      {"a\x1a\r\ncd\r\n\x1a", "A:C:2", "A\na\n",
       "1 irregular line, 7 bytes after the 0x1A at byte 2 are never read; sdf check lists them",
       "7 bytes after the 0x1A at byte 2 are never read"},
      {"  1.2345\r\n   -.001\r\n    1.20\r\n\x1a", "A:N:8:2", "A\n1.23\n0.00\n1.20\n",
       "2 numbers of more decimals than their field's, shown rounded; sdf check lists them",
       "line 1, field A: '  1.2345' has more decimals than N 8.2"},
      {"   12.50\r\n   12.00\r\n\x1a", "A:N:8", "A\n12\n12\n",
       "1 number of more decimals than its field's, shown rounded; sdf check lists it",
       "line 1, field A: '   12.50' has more decimals than N 8"},
      {"M\xfcller\r\n\x1a", "A:C:6", "A\nM\xEF\xBF\xBDller\n",
       "1 byte not UTF-8, shown as U+FFFD (--charset names the file's code page: windows-1252, cp437, cp850); "
       "sdf check lists it",
       "line 1, field A: 'M\xEF\xBF\xBDller' holds 1 byte not UTF-8 (--charset names the file's code page)"},
      {"ab\xc3\xa9"
       "cd\r\n\x1a",
       "A:C:3,B:C:3",
       "A,B\nab\xEF\xBF\xBD,\xEF\xBF\xBD"
       "cd\n",
       "2 bytes not UTF-8, shown as U+FFFD (--charset names the file's code page: windows-1252, cp437, cp850); "
       "sdf check lists them",
       "holds 1 byte not UTF-8"},
  };
  for (const Case& c : cases) {
    writeBytes(path("f.sdf"), c.bytes);
    Outcome run = sdf("read f.sdf --layout " + c.layout);
    EXPECT_EQ(run.exitCode, 0) << c.bytes;
    EXPECT_EQ(run.out, c.out) << c.bytes;
    EXPECT_EQ(run.err, "sdf: " + path("f.sdf") + ": " + c.warning + "\n") << c.bytes;
    Outcome piped = sdf("read - --layout " + c.layout, c.bytes);
    EXPECT_EQ(piped.out, c.out) << c.bytes;
    EXPECT_EQ(piped.err, "sdf: standard input: " + c.warning + "\n") << c.bytes;
    EXPECT_EQ(sdf("read f.sdf --strict --output out.csv --layout " + c.layout).exitCode, 1) << c.bytes;
    EXPECT_FALSE(std::filesystem::exists(path("out.csv"))) << c.bytes;
    Outcome checked = sdf("check f.sdf --layout " + c.layout);
    EXPECT_EQ(checked.exitCode, 1) << c.bytes;
    EXPECT_NE(checked.out.find(c.found), std::string::npos) << c.bytes << ": " << checked.out;
  }
  // A read that stops before the end, and a file whose last byte is the
  // 0x1A, say nothing.
  writeBytes(path("f.sdf"), five + five);
  EXPECT_EQ(sdf("read f.sdf --layout A:C:2 --count 2").err, "");
  writeBytes(path("f.sdf"), five);
  EXPECT_EQ(sdf("read f.sdf --layout A:C:2").err, "");
  // write names what to do with a CSV that is not UTF-8.
  Outcome write = sdf("write w.sdf --layout A:C:6", "A\nM\xfcller\n");
  EXPECT_EQ(write.exitCode, 1);
  EXPECT_EQ(write.err,
            "sdf: standard input: line 2, field A: the byte 0xFC is not UTF-8 (the CSV is read as UTF-8: "
            "convert it first; --charset names the SDF file's code page)\n");
}

// Every command fails when its standard output cannot be written, full or
// closed, and check tells a file it cannot read (2) from an irregular one (1).
TEST_F(CliTest, OutputFailuresAreReported) {
  writeBytes(path("p.sdf"), "ab\r\ncd\r\n\x1a");
  struct Case {
    std::string arguments;
    int exitCode;  // when standard output fails
  };
  const Case cases[] = {
      {"check p.sdf --layout A:C:2", 2},
      {"check p.sdf --layout A:C:2 --format jsonl", 2},
      {"info p.sdf --layout A:C:2", 1},
      {"layout A:C:2 --to pandas", 1},
      {"--help", 1},
      {"read --help", 1},
      {"--version", 1},
      {"read p.sdf --layout A:C:2", 1},
      {"get p.sdf 2 --layout A:C:2", 1},
      {"write - --layout A:C:2 --input /dev/null --no-header", 1},
  };
  for (const Case& c : cases) {
    for (const char* broken : {"> /dev/full", ">&-"}) {
      Outcome run = shell("\"$SDF\" " + c.arguments + " " + broken);
      EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << " " << broken;
      EXPECT_NE(run.err.find("standard output: write error"), std::string::npos) << c.arguments << " " << broken;
    }
  }
  // A closed standard output is no file that the command opens later.
  writeBytes(path("in.csv"), "A\nxy\n");
  Outcome closed = shell("\"$SDF\" write out.sdf --layout A:C:2 --input in.csv >&-");
  EXPECT_EQ(closed.exitCode, 0) << closed.err;
  EXPECT_EQ(readBytes(path("out.sdf")), "xy\r\n\x1a");

  EXPECT_EQ(sdf("check absent.sdf --layout A:C:2").exitCode, 2);
  std::filesystem::create_directory(path("folder.sdf"));
  EXPECT_EQ(sdf("check folder.sdf --layout A:C:2").exitCode, 2);
  EXPECT_EQ(sdf("check p.sdf --layout A:C:3").exitCode, 1);
  EXPECT_EQ(sdf("check p.sdf --layout A:C:2").exitCode, 0);
}

// check shows its findings as it finds them and lists at most
// --max-findings of them; the rest are counted.
TEST_F(CliTest, CheckListsAtMostMaxFindings) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += "ab\n";
  writeBytes(path("lf.sdf"), bytes);
  Outcome all = sdf("check lf.sdf --layout A:C:2");
  EXPECT_EQ(all.exitCode, 1);
  EXPECT_NE(all.out.find("lf.sdf: line 200: LF alone as line end\nlf.sdf: 800 more findings not listed "
                         "(--max-findings shows more)\nlf.sdf: 1000 lines, 750 records from the size\n"),
            std::string::npos)
      << all.out;
  EXPECT_EQ(all.out.find("line 201:"), std::string::npos);
  Outcome three = sdf("check lf.sdf --layout A:C:2 --max-findings 3 --format jsonl");
  EXPECT_EQ(three.out,
            "{\"line\":1,\"problem\":\"LF alone as line end\"}\n{\"line\":2,\"problem\":\"LF alone as line end\"}\n"
            "{\"line\":3,\"problem\":\"LF alone as line end\"}\n"
            "{\"problem\":\"the lines found (1000) differ from the record count from the size (750)\"}\n"
            "{\"lines\":1000,\"records\":750,\"regular\":false,\"unlisted\":997}\n");
  Outcome none = sdf("check lf.sdf --layout A:C:2 --max-findings 0");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out,
            "lf.sdf: 1000 more findings not listed (--max-findings shows more)\n"
            "lf.sdf: 1000 lines, 750 records from the size\n"
            "lf.sdf: the lines found (1000) differ from the record count from the size (750)\n"
            "lf.sdf: irregular\n");
  EXPECT_EQ(sdf("check lf.sdf --layout A:C:2 --max-findings -1").exitCode, 2);
}

// The table counts the columns a terminal shows (a combining mark or a
// zero-width character takes none), and a backslash is escaped, so that a
// text "\t" is told from a tab.
TEST_F(CliTest, TheTableShowsWhatATerminalShows) {
  writeBytes(path("t.sdf"), "e\xcc\x81x 1\r\na\\tb 2\r\na\tb  3\r\nz\xe2\x80\x8bz4\r\n\x1a");
  Outcome run = sdf("read t.sdf --layout A:C:5,N:N:1 --format table");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "#  A       N\n"
            "1  e\xcc\x81x      1\n"
            "2  a\\\\tb   2\n"
            "3  a\\tb    3\n"
            "4  z\xe2\x80\x8bz      4\n");
}

// A blank line in the middle of a CSV of several columns stays an error,
// said as such; an empty last line is no row.
TEST_F(CliTest, ABlankLineInTheMiddleOfACsvIsAnError) {
  Outcome run = sdf("write w.sdf --layout A:C:1,B:N:1", "A,B\nx,1\n\ny,2\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "sdf: standard input: line 3: an empty line, which is no row, the header has 2\n");
  EXPECT_FALSE(std::filesystem::exists(path("w.sdf")));
  EXPECT_EQ(sdf("write w.sdf --layout A:C:1,B:N:1", "A,B\nx,1\n\n").exitCode, 0);
}

// read, get, info and check agree on the records a file holds, also where
// the count from its size does not (a file smaller than one line, LF-only
// lines, two files joined); info reads standard input and FIFOs as well.
TEST_F(CliTest, EveryCommandAgreesOnWhatTheFileHolds) {
  const std::string line = "Smith     19800517T 1234.50";
  const std::string five = "ab\r\ncd\r\nef\r\ngh\r\nij\r\n\x1a";
  struct Case {
    std::string bytes;
    std::string layout;
    int records;      // what reading meets
    int fromTheSize;  // what the size counts
  };
  const Case cases[] = {
      {line, kLayout, 1, 0},
      {"a\nb\nc\n", "A:C:4,B:C:6", 3, 0},
      {"ab\nab\nab\nab\n", "A:C:2", 4, 3},
      {five + five, "A:C:2", 5, 10},
      {five, "A:C:2", 5, 5},
  };
  for (const Case& c : cases) {
    writeBytes(path("f.sdf"), c.bytes);
    Outcome read = sdf("read f.sdf --no-header --layout " + c.layout);
    EXPECT_EQ(std::count(read.out.begin(), read.out.end(), '\n'), c.records) << c.bytes;
    EXPECT_EQ(sdf("get f.sdf " + std::to_string(c.records) + " --layout " + c.layout).exitCode, 0) << c.bytes;
    EXPECT_NE(sdf("get f.sdf " + std::to_string(c.records + 1) + " --layout " + c.layout)
                  .err.find("outside 1 to " + std::to_string(c.records)),
              std::string::npos)
        << c.bytes;
    const std::string counts = "records      " + std::to_string(c.fromTheSize) + " (from the size)\n" +
                               (c.records == c.fromTheSize && c.bytes != five + five
                                    ? std::string()
                                    : "records read " + std::to_string(c.records) + " (reading on line by line)\n");
    for (const std::string& named :
         {std::string("info f.sdf"), std::string("info - < f.sdf"), std::string("info fifo")}) {
      const std::string writer = named == "info fifo" ? "rm -f fifo; mkfifo fifo; { cat f.sdf > fifo & }; " : "";
      Outcome info = shell(writer + "\"$SDF\" " + named + " --layout " + c.layout + "; code=$?; wait; exit $code");
      EXPECT_EQ(info.exitCode, 0) << named << ": " << info.err;
      EXPECT_NE(info.out.find(counts), std::string::npos) << named << ": " << c.bytes << "\n" << info.out;
    }
    Outcome check = sdf("check f.sdf --layout " + c.layout);
    const std::string lines = std::to_string(c.records) + (c.records == 1 ? " line, " : " lines, ");
    EXPECT_NE(check.out.find(lines), std::string::npos) << c.bytes << "\n" << check.out;
  }
  writeBytes(path("f.sdf"), five);
  EXPECT_NE(sdf("info - --layout A:C:2", five).out.find("path         standard input\n"), std::string::npos);
}

// What layout --to gives pandas, gawk and in2csv makes each read the values
// sdf read shows: the widths count bytes (a letter beyond ASCII is two or
// three of them), and the data ends at the first 0x1A. Each tool runs where
// it is installed.
TEST_F(CliTest, OtherToolsReadWhatSdfReads) {
  const std::string examples = SDF_TEST_EXAMPLES;
  writeBytes(path("p.layout"), readBytes(examples + "/people.layout"));
  writeBytes(path("people.sdf"), readBytes(examples + "/people.sdf"));
  ASSERT_EQ(sdf("write wide.sdf --layout @p.layout",
                "NAME,BIRTH,OK,AMOUNT\nZoë,1980-05-17,true,1.50\n日本語,,false,-2.00\nÆrø x,2000-01-01,,\n")
                .exitCode,
            0);
  writeBytes(path("joined.sdf"), readBytes(path("people.sdf")) + readBytes(path("wide.sdf")));
  ASSERT_EQ(shell("\"$SDF\" layout @p.layout --to pandas > p.py").exitCode, 0);
  ASSERT_EQ(shell("\"$SDF\" layout @p.layout --to awk > p.awk").exitCode, 0);
  Outcome schema = shell("\"$SDF\" layout @p.layout --to in2csv > schema.csv");
  ASSERT_EQ(schema.exitCode, 0);
  EXPECT_NE(schema.err.find("in2csv -f fixed -s SCHEMA -e latin-1 /dev/stdin | iconv -f utf-8 -t latin1"),
            std::string::npos);
  const bool pandas = std::system("/usr/bin/python3 -c 'import pandas' 2>/dev/null") == 0;
  const bool gawk = std::system("command -v gawk > /dev/null") == 0;
  const bool in2csv = std::system("command -v in2csv > /dev/null && command -v iconv > /dev/null") == 0;
  writeBytes(path("show.py"),
             "import sys\n"
             "exec(open('p.py').read())\n"
             "for row in read_sdf(sys.argv[1]).itertuples(index=False):\n"
             "    birth = '' if row.BIRTH != row.BIRTH or row.BIRTH is None else row.BIRTH.strftime('%Y-%m-%d')\n"
             "    ok = '' if row.OK != row.OK else ('true' if row.OK else 'false')\n"
             "    amount = '' if row.AMOUNT != row.AMOUNT else f'{row.AMOUNT:.2f}'\n"
             "    print('\\t'.join([row.NAME, birth, ok, amount]))\n");
  for (const char* file : {"people.sdf", "wide.sdf", "joined.sdf"}) {
    const std::string name = file;
    const std::string shown = sdf("read " + name + " --layout @p.layout --format tsv --no-header").out;
    ASSERT_FALSE(shown.empty()) << file;
    if (pandas) {
      EXPECT_EQ(shell("/usr/bin/python3 show.py " + name).out, shown) << file;
    }
    if (gawk) {
      const std::string names = sdf("read " + name + " --layout @p.layout --format tsv --no-header --select NAME").out;
      Outcome run =
          shell("{ cat p.awk; echo '{ sub(/ +$/, \"\", $1); print $1 }'; } > names.awk; gawk -b -f names.awk " + name);
      EXPECT_EQ(run.out, names) << file << ": " << run.err;
    }
    if (in2csv) {
      const std::string raw = sdf("read " + name + " --no-header --layout NAME:C:10,BIRTH:C:8,OK:C:1,AMOUNT:N:8:2").out;
      Outcome run =
          shell("LC_ALL=C sed '/^\\x1a/,$d' " + name +
                " | in2csv -f fixed -s schema.csv -e latin-1 /dev/stdin | iconv -f utf-8 -t latin1 | tail -n +2");
      EXPECT_EQ(run.out, raw) << file << ": " << run.err;
    }
  }
  // The schema reads back as the layout it came from.
  EXPECT_EQ(sdf("layout @schema.csv").out, sdf("layout @p.layout").out);
}

// --select and --exclude name fields as csvcut -c and -C do: by name, by
// position from 1, or by a range of positions.
TEST_F(CliTest, SelectAndExcludeByNamePositionAndRange) {
  writeBytes(path("p.sdf"), "ab        20240229y    -1.50\r\n\x1a");
  struct Case {
    std::string options;
    std::string out;
  };
  const Case cases[] = {
      {"--select 1-3,AMOUNT", "NAME,BIRTH,OK,AMOUNT\nab,2024-02-29,true,-1.50\n"},
      {"--select 4,1", "AMOUNT,NAME\n-1.50,ab\n"},
      {"--select 2-2", "BIRTH\n2024-02-29\n"},
      {"--exclude 2,ok", "NAME,AMOUNT\nab,-1.50\n"},
      {"--exclude 1-3", "AMOUNT\n-1.50\n"},
      {"--select amount,1,2 --exclude BIRTH", "AMOUNT,NAME\n-1.50,ab\n"},
  };
  for (const Case& c : cases) {
    Outcome run = sdf("read p.sdf --layout " + kLayout + " " + c.options);
    EXPECT_EQ(run.exitCode, 0) << c.options << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.options;
    EXPECT_EQ(sdf("get p.sdf 1 --layout " + kLayout + " " + c.options).out, c.out) << c.options;
  }
}

// write takes TSV (as read --format tsv writes it) and JSON lines as well as
// CSV, and --ignore-extra leaves out columns that name no field.
TEST_F(CliTest, WriteTakesTsvJsonLinesAndExtraColumns) {
  const std::string layout = " --layout NAME:C:6,AMOUNT:N:6:2,OK:L";
  const std::string records = "a\tb     1.50T\r\nZoë        F\r\nx\"y\\z  -2.00 \r\n\x1a";
  struct Case {
    std::string options;
    std::string input;
  };
  const Case cases[] = {
      {"", "NAME,AMOUNT,OK\na\tb,1.5,true\nZoë,,false\n\"x\"\"y\\z\",-2,\n"},
      {"--input-format tsv", "NAME\tAMOUNT\tOK\na\\tb\t1.5\ttrue\nZoë\t\tfalse\nx\"y\\\\z\t-2\t\n"},
      {"--input-format tsv --no-header", "a\\tb\t1.5\ttrue\r\nZoë\t\tfalse\r\nx\"y\\\\z\t-2\t\r\n"},
      {"--input-format jsonl",
       "{\"NAME\": \"a\\tb\", \"AMOUNT\": 1.5, \"OK\": true}\n\n{\"OK\": false, \"NAME\": \"Zo\\u00eb\", \"AMOUNT\": null}\n"
       "{\"NAME\":\"x\\\"y\\\\z\",\"AMOUNT\":-2}\n"},
      {"--ignore-extra", "NOTE,NAME,AMOUNT,OK,MORE\nn,a\tb,1.5,true,m\n,Zoë,,false,\n,\"x\"\"y\\z\",-2,,\n"},
      {"--ignore-extra --no-header", "a\tb,1.5,true,m\nZoë,,false\n\"x\"\"y\\z\",-2,,,\n"},
      {"--input-format jsonl --ignore-extra",
       "{\"NAME\": \"a\\tb\", \"AMOUNT\": 1.5, \"OK\": true, \"NOTE\": \"n\"}\n{\"NAME\": \"Zo\u00eb\", \"OK\": false}\n"
       "{\"NAME\":\"x\\\"y\\\\z\",\"AMOUNT\":-2}\n"},
  };
  for (const Case& c : cases) {
    Outcome run = sdf("write out.sdf" + layout + " " + c.options, c.input);
    EXPECT_EQ(run.exitCode, 0) << c.options << ": " << run.err;
    EXPECT_EQ(readBytes(path("out.sdf")), records) << c.options;
  }
  struct Refusal {
    std::string options;
    std::string input;
    std::string message;
  };
  const Refusal refusals[] = {
      {"", "NAME,NOTE\nx,y\n",
       "line 1: unknown column 'NOTE' (the layout has NAME, AMOUNT, OK; --ignore-extra leaves such columns out)"},
      {"--input-format jsonl", "{\"NAME\": \"x\", \"NOTE\": [1]}\n",
       "line 1: the value '[1]' is no string, number, true, false or null"},
      {"--input-format jsonl", "{\"NAME\": \"x\"}\n{\"NOTE\": 1}\n",
       "line 2: the key 'NOTE' is not a key of the first object"},
      {"--input-format jsonl", "{\"NAME\": \"x\" \"AMOUNT\": 1}\n", "line 1: a ',' or '}' was expected"},
      {"--input-format jsonl", "[1]\n", "line 1: a JSON object was expected"},
      {"--input-format xml", "", "--input-format: unknown format 'xml' (csv, tsv, jsonl)"},
  };
  for (const Refusal& r : refusals) {
    Outcome run = sdf("write out2.sdf" + layout + " --allow-missing " + r.options, r.input);
    EXPECT_NE(run.exitCode, 0) << r.options << ": " << r.input;
    EXPECT_NE(run.err.find(r.message), std::string::npos) << r.input << ": " << run.err;
    EXPECT_FALSE(std::filesystem::exists(path("out2.sdf"))) << r.input;
  }
  // What read writes as TSV, write takes back.
  writeBytes(path("back.sdf"), records);
  ASSERT_EQ(shell("\"$SDF\" read back.sdf" + layout + " --format tsv | \"$SDF\" write again.sdf" + layout +
                  " --input-format tsv")
                .exitCode,
            0);
  EXPECT_EQ(readBytes(path("again.sdf")), records);
}

}  // namespace
}  // namespace sdftest
