// The `sdf` command end to end: it runs as a process on real files, and
// these tests look at its exit code, its output, its messages and the files
// it leaves.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support.h"

namespace sdftest {
namespace {

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

const std::string kLayout = "NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2";

class CliTest : public ::testing::Test {
 protected:
  // Runs `sdf ARGS` in the temporary folder with `input` on standard input.
  Outcome sdf(const std::string& arguments, const std::string& input = "") {
    writeBytes(dir_.path(".stdin"), input);
    std::string command = "cd '" + dir_.path("") + "' && '" + SDF_TEST_CLI + "' " + arguments + " < .stdin > .stdout 2> .stderr";
    int status = std::system(command.c_str());
    Outcome run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(dir_.path(".stdout")),
            readBytes(dir_.path(".stderr"))};
    return run;
  }
  // Runs a shell script in the temporary folder; $SDF is the command.
  Outcome shell(const std::string& script) {
    std::string command = "cd '" + dir_.path("") + "' && SDF='" + SDF_TEST_CLI + "' && { " + script +
                          "; } > .stdout 2> .stderr < /dev/null";
    int status = std::system(command.c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(dir_.path(".stdout")),
                   readBytes(dir_.path(".stderr"))};
  }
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
  EXPECT_EQ(sdf("read bad.sdf --layout " + kLayout + " --format jsonl").out,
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
// must come out as one value at a time would.
TEST_F(CliTest, CsvQuotesAndTrimsWhereverTheByteIs) {
  for (int width : {19, 40}) {  // values shorter and longer than the 32-byte step of the printer
    std::string sdfBytes, utf8Csv = "T,N\n", latinCsv = "T,N\n";
    for (int at = 0; at < width; ++at) {
      for (char special : {',', '"', '\xe9'}) {
        std::string field(width, 'x');
        field[at] = special;
        std::fill(field.begin() + at + 1, field.end(), ' ');  // the blanks after it are trailing
        sdfBytes += field + "1\r\n";
        std::string shown = field.substr(0, at + 1);
        std::string utf8 = shown, latin = shown;
        if (special == '\xe9') latin.replace(at, 1, "\xc3\xa9");
        utf8Csv += csvCell(utf8) + ",1\n";
        latinCsv += csvCell(latin) + ",1\n";
      }
    }
    writeBytes(path("q.sdf"), sdfBytes + "\x1a");
    const std::string layout = " --layout T:C:" + std::to_string(width) + ",N:N:1";
    EXPECT_EQ(sdf("read q.sdf" + layout).out, utf8Csv);
    EXPECT_EQ(sdf("read q.sdf --charset windows-1252" + layout).out, latinCsv);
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
  EXPECT_EQ(sdf("read n.sdf --layout K:N:3 --first 0").exitCode, 1);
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
      {"number too wide", kLayout, "AMOUNT\n1\n123456789\n", "",
       "sdf: standard input: line 3, field AMOUNT: 123456789 does not fit N 8.2\n"},
      {"too many decimals", kLayout, "AMOUNT\n1.234\n", "", "line 2, field AMOUNT: '1.234' has more than 2 decimals"},
      {"not a number", kLayout, "AMOUNT\n12a\n", "", "field AMOUNT: '12a' is not a number"},
      {"string too long", kLayout, "NAME\nabcdefghijk\n", "", "field NAME: 'abcdefghijk' is longer than C 10"},
      {"string with CR", kLayout, "NAME\n\"a\rb\"\n", "", "cannot hold CR, LF, NUL or 0x1A"},
      {"string with LF", kLayout, "NAME\n\"a\nb\"\n", "", "line 2, field NAME: a character field cannot hold"},
      {"string with 0x1A", kLayout, "NAME\na\x1a\n", "", "cannot hold CR, LF, NUL or 0x1A"},
      {"string with NUL", kLayout, std::string("NAME\na\0b\n", 9), "", "cannot hold CR, LF, NUL or 0x1A"},
      {"character missing in cp437", kLayout, "NAME\n\xe2\x82\xac\n", "--charset cp437", "(U+20AC) is not in cp437"},
      {"invalid UTF-8", kLayout, "NAME\n\xff\n", "--charset windows-1252", "the byte 0xFF is not UTF-8"},
      {"invalid date", kLayout, "BIRTH\n2023-02-29\n", "", "field BIRTH: '2023-02-29' is not a date"},
      {"invalid logical", kLayout, "OK\nmaybe\n", "", "field OK: 'maybe' is not a logical"},
      {"unknown column", kLayout, "NAME,COLOUR\na,b\n", "", "line 1: unknown column 'COLOUR'"},
      {"wrong cell count", kLayout, "NAME,OK\na\n", "", "line 2: 1 cells, expected 2"},
      {"quote left open", kLayout, "NAME\n\"abc\n", "", "a quoted field is not closed"},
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
  ASSERT_EQ(sdf("write empty.sdf --layout A:N:3", "").exitCode, 0);
  EXPECT_EQ(readBytes(path("empty.sdf")), "\x1a");
}

TEST_F(CliTest, HeaderMatchesByNameInAnyCaseAndMissingFieldsStayBlank) {
  ASSERT_EQ(sdf("write h.sdf --layout " + kLayout, "amount,name\n5,Zed\n").exitCode, 0);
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
    EXPECT_EQ(readBytes(path("oem.sdf")), "S\x82verine\r\n\x80" "a \xa4    \r\n\x1a") << charset;
    EXPECT_EQ(sdf(std::string("read oem.sdf --layout NAME:C:8 --charset ") + charset).out, csv) << charset;
  }
  ASSERT_EQ(sdf("write w.sdf --layout NAME:C:8 --charset windows-1252", csv).exitCode, 0);
  EXPECT_EQ(readBytes(path("w.sdf")), "S\xe9verine\r\n\xc7" "a \xf1    \r\n\x1a");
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
      {"NUL bytes", line.substr(0, 26) + std::string(1, '\0') + "0\r\n", "line 1: 1 NUL bytes"},
      {"0x1A inside", line + "\r\nab\x1a", "line 2: 0x1A inside the line"},
      {"bytes after 0x1A", line + "\r\n\x1a" "junk", "4 bytes after the 0x1A at byte 30 are never read"},
      {"no line end", line + "\r\n" + line, "line 2: no line end at the end of the file"},
      {"bad number", "Smith     19800517T 12x4.50\r\n", "line 1, field AMOUNT: ' 12x4.50' is not a number N 8.2"},
      {"too wide", "Smith     19800517T********\r\n", "line 1, field AMOUNT: '********' is too wide for N 8.2"},
      {"bad date", "Smith     19801317T 1234.50\r\n", "line 1, field BIRTH: '19801317' is not a date D"},
      {"bad logical", "Smith     19800517X 1234.50\r\n", "line 1, field OK: 'X' is not a logical L"},
      {"count differs", line + "\n" + line + "\n" + line + "\n", "the lines found (3) differ from the record count from the size (2)"},
  };
  for (const Case& c : cases) {
    writeBytes(path("c.sdf"), c.bytes);
    Outcome run = sdf("check c.sdf --layout " + kLayout);
    EXPECT_EQ(run.exitCode, 1) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find(c.report), std::string::npos) << c.name << "\n" << run.out;
  }
  writeBytes(path("digits.sdf"), "1234567890123456\r\n 123456789012345\r\n");
  Outcome digits = sdf("check digits.sdf --layout AMOUNT:N:16");
  EXPECT_EQ(digits.exitCode, 1);
  EXPECT_EQ(digits.out,
            "digits.sdf: line 1, field AMOUNT: '1234567890123456' has more significant digits than a double holds "
            "exactly, for N 16\ndigits.sdf: 2 lines, 2 records from the size\ndigits.sdf: irregular\n");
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
        std::string("line length  29 bytes (27 characters and CR LF)\n"), std::string("records      2 (from the size)\n"),
        std::string("whole lines  yes, with the final 0x1A\n"), std::string("  AMOUNT  N 8.2      columns 20-27\n")}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << run.out;
  }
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
      {"read u.sdf --layout A:N:3:2", "2 decimals do not fit width 3"},
      {"read u.sdf --layout A:C:1,a:C:1", "layout field 2 (a): the name is used twice"},
      {"read u.sdf --layout @missing.layout", "layout file missing.layout cannot be read"},
      {"read u.sdf --layout A:C:1 --format xml", "unknown format 'xml'"},
      {"read u.sdf --layout A:C:1 --charset ebcdic", "unknown character set 'ebcdic'"},
      {"read u.sdf --layout A:C:1 --jobs 0", "--jobs must be 1 to 64"},
      {"read u.sdf --layout A:C:1 --jobs 65", "--jobs must be 1 to 64"},
      {"frobnicate", "A subcommand is required"},
  };
  for (const Usage& usage : usages) {
    Outcome run = sdf(usage.arguments);
    EXPECT_EQ(run.exitCode, 2) << usage.arguments;
    EXPECT_NE(run.err.find(usage.message), std::string::npos) << usage.arguments << ": " << run.err;
  }
  EXPECT_EQ(sdf("--help").exitCode, 0);
  EXPECT_EQ(sdf("--version").out, "sdf 1.0.0.1\n");
}

TEST_F(CliTest, MissingFileIsAFileProblem) {
  Outcome run = sdf("read absent.txt --layout A:C:1");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "sdf: " + path("absent.txt") + ": cannot open file (No such file or directory) [SDF/1101, generic 0]\n");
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
  EXPECT_EQ(full.err, "sdf: /dev/full: write error (No space left on device) [SDF/1106, generic 24]\n");

  std::string mount = path("small");
  std::filesystem::create_directory(mount);
  if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + mount + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  writeBytes(mount + "/keep.sdf", "precious");
  std::string csv = "A\n";
  for (int i = 0; i < 4000; ++i) csv += "row " + std::to_string(i) + "\n";  // about 56 KiB of lines: the rest of the space
  writeBytes(mount + "/filler", std::string(20 * 1024, 'f'));
  Outcome run = sdf("write small/keep.sdf --layout A:C:12", csv);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(mount)) names.push_back(entry.path().filename());
  std::string kept = readBytes(mount + "/keep.sdf");
  std::system(("umount '" + mount + "'").c_str());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("small/keep.sdf: write error (No space left on device) [SDF/1106, generic 24]"),
            std::string::npos) << run.err;
  EXPECT_EQ(kept, "precious");
  EXPECT_EQ(names.size(), 2u);  // keep.sdf and filler: the temporary file is gone
}

TEST_F(RealFaultTest, AFolderGivenAsFileIsAReadError) {
  std::filesystem::create_directory(path("folder.sdf"));
  Outcome run = sdf("read folder.sdf --layout A:C:2");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("folder.sdf: cannot open file (Is a directory) [SDF/1101"), std::string::npos) << run.err;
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
  Outcome run = shell("\"$SDF\" read '" + file + "' --layout A:C:98 --quiet 2> err.txt | "
                      "(head -c 1 > started; sleep 1; cat > /dev/null) & "
                      "for try in $(seq 200); do [ -s started ] && break; sleep 0.05; done; "
                      "truncate --no-create -s 1000 '" + file + "'; wait; cat err.txt >&2");
  EXPECT_NE(run.err.find("the file changed while it was read (10000000 bytes, now 1000)"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace sdftest
