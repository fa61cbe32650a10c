// `sdf layout --infer` end to end: files written by `sdf write` from random
// layouts and values, reports of other tools, and files made to mislead,
// each inferred by the command and then read with the layout it printed.
#include <sys/wait.h>

#include <random>

#include "tests/command_run.h"
#include "tests/support.h"

namespace sdftest {
namespace {

class LayoutInferenceTest : public ::testing::Test {
 protected:
  Outcome sdf(const std::string& arguments) { return runSdf(dir_, arguments); }
  // The layout that `sdf layout --infer FILE ARGS` prints, one field a line.
  std::string inferred(const std::string& file, const std::string& arguments = "") {
    const Outcome run = sdf("layout --infer " + file + " " + arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
  }
  std::string path(const std::string& name) { return dir_.path(name); }
  TempDir dir_;
};

// The layout with the names F1...Fn, one field a line: what the inference
// gives back of a layout.
struct Field {
  char type;
  unsigned width;
  unsigned decimals;
};
std::string unnamed(const std::vector<Field>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out += joined("F", i + 1, ":", std::string(1, fields[i].type));
    if (fields[i].type == 'C' || fields[i].type == 'N') out += joined(":", fields[i].width);
    if (fields[i].decimals > 0) out += joined(":", fields[i].decimals);
    out += "\n";
  }
  return out;
}

// A random layout whose values show every field's type and width: no two
// text fields side by side and no logical beside a text (those read as one
// text field), texts that begin and end with a letter, a third of them of
// full width, and in every number field a negative number of full width.
std::vector<Field> randomLayout(std::mt19937& random) {
  std::vector<Field> fields;
  const int count = 2 + static_cast<int>(random() % 6);
  while (static_cast<int>(fields.size()) < count) {
    Field field{"CNDL"[random() % 4], 0, 0};
    const char before = fields.empty() ? ' ' : fields.back().type;
    if (field.type == 'C' && (before == 'C' || before == 'L')) continue;
    if (field.type == 'L' && before == 'C') continue;
    if (field.type == 'C') field.width = 2 + random() % 15;
    if (field.type == 'N') {
      field.width = 3 + random() % 12;  // with room for a negative number of two digits and its decimals
      field.decimals = random() % 3 == 0 || field.width < 4 ? 0 : 1 + random() % std::min(4u, field.width - 3);
    }
    fields.push_back(field);
  }
  return fields;
}

std::string randomValue(std::mt19937& random, const Field& field, bool fullNegative) {
  switch (field.type) {
    case 'C': {
      const unsigned length = random() % 3 == 0 ? field.width : 1 + random() % field.width;
      std::string text;
      for (unsigned i = 0; i < length; ++i) {
        const bool edge = i == 0 || i + 1 == length;
        text += edge ? static_cast<char>('a' + random() % 26) : "abcdefghijklmnopqrstuvwxyz0123456789 "[random() % 37];
      }
      return text;
    }
    case 'N': {
      const unsigned integers = field.width - (field.decimals ? field.decimals + 1 : 0);
      std::string digits;
      const unsigned length = fullNegative ? integers - 1 : 1 + random() % integers;
      for (unsigned i = 0; i < length; ++i) digits += static_cast<char>('1' + random() % 9);
      if (field.decimals) {
        digits += ".";
        for (unsigned i = 0; i < field.decimals; ++i) digits += static_cast<char>('0' + random() % 10);
      }
      const bool negative = fullNegative || (length < integers && random() % 2);
      return negative ? "-" + digits : digits;
    }
    case 'D':
      if (random() % 10 == 0) return "";
      return joined(1900 + random() % 200, "-", 10 + random() % 3, "-", 10 + random() % 18);
    default: return random() % 2 ? "true" : "false";
  }
}

TEST_F(LayoutInferenceTest, RandomLayoutsWrittenBySdfComeBackUpToNames) {
  std::mt19937 random(27);
  for (int round = 0; round < 40; ++round) {
    const std::vector<Field> fields = randomLayout(random);
    std::string layout, header, csv;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      layout += joined(i ? "," : "", "A", i, ":", std::string(1, fields[i].type));
      if (fields[i].type == 'C' || fields[i].type == 'N') layout += joined(":", fields[i].width);
      if (fields[i].decimals) layout += joined(":", fields[i].decimals);
    }
    for (int record = 0; record < 60; ++record) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) csv += ",";
        csv += randomValue(random, fields[i], record % 10 == 3);
      }
      csv += "\n";
    }
    writeBytes(path("in.csv"), csv);
    const Outcome written = sdf("write r.sdf --no-header --input in.csv --layout " + layout);
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(inferred("r.sdf"), unnamed(fields)) << "layout " << layout;
  }
}

TEST_F(LayoutInferenceTest, ReportsOfOtherToolsReadWithTheLayoutFound) {
  struct Case {
    const char* name;
    std::string file;
    std::string arguments;
    std::string layout;  // what the inference prints
    std::string read;    // `sdf read` of the file with it
  };
  const Case cases[] = {
      {"pandas DataFrame.to_string",
       "   name   amount        day ok\n"
       "0   Ann    12.50   20200101  T\n"
       "1 Bobby  -123.00   20210315  F\n"
       "2    Cy     0.75   20221231  T\n",
       "--header", "F1:N:1\nF2:C:1\nname:C:5\namount:N:9:2\nF5:C:3\nday:D\nF7:C:2\nok:L\n",
       "F1,F2,name,amount,F5,day,F7,ok\n0,,  Ann,12.50,,2020-01-01,,true\n1,,Bobby,-123.00,,2021-03-15,,false\n"
       "2,,   Cy,0.75,,2022-12-31,,true\n"},
      {"gawk printf \"%-8s%10.3f%6d\\n\"",
       "apple       1.250    12\n"
       "kiwi      -10.000     3\n"
       "melon     100.125  1200\n",
       "", "F1:C:5\nF2:N:12:3\nF3:N:6\n", "F1,F2,F3\napple,1.250,12\nkiwi,-10.000,3\nmelon,100.125,1200\n"},
      {"an export with a header line",
       "ID   CITY      JOINED  \r\n"
       "  17 Oslo      19991231\r\n"
       " 204 Trondheim 20050607\r\n"
       "   3 Bergen            \r\n",
       "--header", "ID:N:4\nF2:C:1\nCITY:C:10\nJOINED:D\n",
       "ID,F2,CITY,JOINED\n17,,Oslo,1999-12-31\n204,,Trondheim,2005-06-07\n3,,Bergen,\n"},
  };
  for (const Case& c : cases) {
    writeBytes(path("report.txt"), c.file);
    const std::string layout = inferred("report.txt", c.arguments);
    EXPECT_EQ(layout, c.layout) << c.name;
    writeBytes(path("report.layout"), layout);
    std::string body = c.file;
    if (!c.arguments.empty()) body = body.substr(body.find('\n') + 1);  // the header line is no record
    writeBytes(path("body.txt"), body);
    const Outcome read = sdf("read body.txt --layout @report.layout");
    EXPECT_EQ(read.exitCode, 0) << c.name << ": " << read.err;
    EXPECT_EQ(read.out, c.read) << c.name;
  }
}

// Records that do not fit are named in the report, with their numbers, and
// make --strict fail; the layout is still the one the other records show.
TEST_F(LayoutInferenceTest, FilesThatMisleadAreReportedRecordByRecord) {
  std::string days, digits, longer, blanks;
  for (int i = 1; i <= 40; ++i) {
    const std::string name[] = {"ab  ", "abc ", "abcd"};
    days += joined(name[i % 3], i == 7 ? "20230230" : joined(2000 + i, "0115"), "\r\n");
    digits += joined(std::string(i % 5 == 0 ? "12"
                                 : i % 2    ? "98765"
                                            : "4321"),
                     i % 5 == 0 ? "   "
                     : i % 2    ? ""
                                : " ",
                     "    7\r\n");
    longer += joined("ab", std::string(4 - std::to_string(i).size(), ' '), i, i == 12 ? "overflow" : "", "\r\n");
    blanks += joined("T     ", i % 3 ? " -1.50" : " 12.25", "\r\n");
  }
  struct Case {
    const char* name;
    std::string file;
    std::string layout;
    std::string report;  // a line of the report on standard error
  };
  const Case cases[] = {
      {"a date with a wrong day", days, "F1:C:4\nF2:D\n",
       "F2 D (columns 5-12): 39 of 40 records fit; not: record 7 '20230230'"},
      {"a text field of digits only", digits, "F1:C:5\nF2:N:5\n", "F1 C 5 (columns 1-5): 40 of 40 records fit"},
      {"one record longer than the rest", longer, "F1:C:2\nF2:N:4\n",
       "1 record longer than the layout's 6 columns; not: record 12 'overflow'"},
      {"all-blank columns before a number", blanks, "F1:L\nF2:N:11:2\n",
       "F2 N 11.2 (columns 2-12): 40 of 40 records fit"},
  };
  for (const Case& c : cases) {
    writeBytes(path("odd.sdf"), c.file);
    const Outcome run = sdf("layout --infer odd.sdf");
    EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.layout) << c.name;
    EXPECT_NE(run.err.find(c.report + "\n"), std::string::npos) << c.name << ":\n" << run.err;
  }
  writeBytes(path("odd.sdf"), days);
  const Outcome strict = sdf("layout --infer odd.sdf --strict");
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_EQ(strict.out, "");
  EXPECT_NE(strict.err.find("odd.sdf: not every record fits the inferred layout (--strict)"), std::string::npos)
      << strict.err;
  writeBytes(path("clean.sdf"), "ab20240229\r\ncd20240301\r\n");
  EXPECT_EQ(sdf("layout --infer clean.sdf --strict").exitCode, 0);
}

TEST_F(LayoutInferenceTest, ErrorsAndOtherWords) {
  writeBytes(path("empty.sdf"), "");
  writeBytes(path("p.sdf"), "Smith     19800517T 1234.50\r\nJones     20001231F   -3.00\r\n\x1a");
  struct Case {
    std::string arguments;
    int exitCode;
    std::string out;  // the command whose standard output it gives, or the start of the message on standard error
  };
  const Case cases[] = {
      {"layout --infer p.sdf --to pandas", 0, "layout F1:C:10,F2:D,F3:L,F4:N:8:2 --to pandas"},
      {"layout --infer - --to awk < p.sdf", 0, "layout F1:C:10,F2:D,F3:L,F4:N:8:2 --to awk"},
      {"layout --infer empty.sdf", 1, "sdf: empty.sdf: holds no record to infer a layout from"},
      {"layout --infer missing.sdf", 1, "sdf: missing.sdf: cannot open file"},
      {"layout --infer p.sdf --to cobol", 2, "sdf: --to: unknown form 'cobol'"},
      {"layout --infer p.sdf --sample 0", 2, "sdf: --sample: '0' is not a whole number"},
      {"layout NAME:C:3 --header", 2, "sdf: --sample, --jobs, --header and --strict go with --infer"},
  };
  for (const Case& c : cases) {
    const std::string command = "cd '" + path("") + "' && '" + SDF_TEST_CLI + "' " + c.arguments +
                                " > .stdout 2> .stderr";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.arguments;
    if (c.exitCode == 0) {
      const std::string given = "cd '" + path("") + "' && '" + SDF_TEST_CLI + "' " + c.out + " > .expected";
      ASSERT_EQ(std::system(given.c_str()), 0) << c.out;
      EXPECT_EQ(readBytes(path(".stdout")), readBytes(path(".expected"))) << c.arguments;
      EXPECT_NE(readBytes(path(".stdout")).find("10"), std::string::npos) << c.arguments;
    } else {
      EXPECT_EQ(readBytes(path(".stderr")).rfind(c.out, 0), 0u) << c.arguments << ": " << readBytes(path(".stderr"));
    }
  }
}

// Worker processes and a sample find what one process reading every record
// finds, and the workers number the records that do not fit as it does.
TEST_F(LayoutInferenceTest, WorkersAndSamplesAgreeWithOneReading) {
  std::string csv;
  std::mt19937 random(5);
  for (int i = 0; i < 60000; ++i) {
    csv += joined(randomValue(random, {'C', 12, 0}, false), ",", randomValue(random, {'D', 8, 0}, false), ",",
                  randomValue(random, {'N', 9, 2}, i % 7 == 0), "\n");
  }
  writeBytes(path("big.csv"), csv);
  ASSERT_EQ(sdf("write big.sdf --no-header --input big.csv --layout A:C:12,B:D,C:N:9:2").exitCode, 0);
  std::string bytes = readBytes(path("big.sdf"));
  const std::size_t line = 12 + 8 + 9 + 2;
  for (const std::size_t record : {40001u, 59999u}) bytes.replace((record - 1) * line + 12, 8, "19991399");
  writeBytes(path("big.sdf"), bytes);
  const Outcome alone = sdf("layout --infer big.sdf --jobs 1");
  const Outcome workers = sdf("layout --infer big.sdf --jobs 4");
  EXPECT_EQ(alone.out, "F1:C:12\nF2:D\nF3:N:9:2\n");
  EXPECT_EQ(workers.out, alone.out);
  EXPECT_EQ(workers.err, alone.err);
  EXPECT_NE(alone.err.find("not: record 40001 '19991399', record 59999 '19991399'"), std::string::npos) << alone.err;
  const Outcome sampled = sdf("layout --infer big.sdf --sample 500");
  EXPECT_EQ(sampled.out, alone.out);
  EXPECT_NE(sampled.err.find("of 500 records fit"), std::string::npos) << sampled.err;
}

}  // namespace
}  // namespace sdftest
