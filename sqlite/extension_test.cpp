// The extension through SQLite's C API: loaded with load_extension, tables
// declared over real files in a temporary folder, faults made by the runtime.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/services/control.h"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

constexpr const char* kPeopleLayout = "NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2";

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// `count` records of the worked layout: NAME "Pnnnnn", a date, a logical, AMOUNT n.25.
std::string peopleLines(int count) {
  std::string bytes;
  char line[64];
  for (int n = 1; n <= count; ++n) {
    std::snprintf(line, sizeof line, "P%-9d%04d%02d%02d%c%8.2f\r\n", n, 1900 + n % 100, 1 + n % 12, 1 + n % 28,
                  n % 2 ? 'T' : 'F', n + 0.25);
    bytes += line;
  }
  return bytes;
}

class Connection {
 public:
  explicit Connection(const std::string& database = ":memory:") {
    EXPECT_EQ(sqlite3_open(database.c_str(), &db_), SQLITE_OK);
    sqlite3_enable_load_extension(db_, 1);
    char* message = nullptr;
    if (sqlite3_load_extension(db_, SDF_SQLITE_EXTENSION, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << "load_extension: " << (message ? message : "?");
    }
    sqlite3_free(message);
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs `sql`; answers the error message, empty on success.
  std::string run(const std::string& sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    std::string text = result == SQLITE_OK ? "" : message ? message : sqlite3_errstr(result);
    sqlite3_free(message);
    return text;
  }

  // The rows of one statement, NULL shown as "NULL", each value's type after
  // it when `typed` ("42:integer").
  Rows rows(const std::string& sql, bool typed = false) {
    Rows result;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return result;
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const int type = sqlite3_column_type(statement, i);
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        std::string value = type == SQLITE_NULL ? "NULL" : std::string(text, sqlite3_column_bytes(statement, i));
        if (typed)
          value += type == SQLITE_INTEGER ? ":integer"
                   : type == SQLITE_FLOAT ? ":real"
                   : type == SQLITE_TEXT  ? ":text"
                                          : "";
        row.push_back(value);
      }
      result.push_back(row);
    }
    if (step != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return result;
  }

  sqlite3* db() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("sdf_sqlite_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    runtime::clearFaults();
  }
  void TearDown() override {
    runtime::clearFaults();
    fs::remove_all(folder_);
  }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // Declares `name` over the file `file` of the folder, with further arguments.
  std::string declare(Connection& connection, const std::string& name, const std::string& file,
                      const std::string& layout, const std::string& more = "") {
    return connection.run("CREATE VIRTUAL TABLE " + name + " USING sdf(file='" + path(file) + "', layout='" + layout +
                          "'" + (more.empty() ? "" : ", " + more) + ")");
  }

  // The names of the files in the folder.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
};

TEST_F(SqliteTest, ColumnsAreTypedAndBlankFieldsAreNull) {
  // NAME C 6, COUNT N 5, PRICE N 7.2, DAY D, OK L
  writeBytes(path("types.sdf"),
             "Ann      42  12.5020240131T\r\n"
             "                          \r\n"
             "  Bo  -9999-123.4599999999F\r\n"
             "\x1a");
  Connection sql;
  const std::string layout = "NAME:C:6,COUNT:N:5,PRICE:N:7:2,DAY:D,OK:L";
  ASSERT_EQ(declare(sql, "t", "types.sdf", layout), "");
  ASSERT_EQ(declare(sql, "kept", "types.sdf", layout, "keep_blanks=1"), "");
  EXPECT_EQ(sql.rows("SELECT rowid, * FROM t", true),
            (Rows{{"1:integer", "Ann:text", "42:integer", "12.5:real", "2024-01-31:text", "1:integer"},
                  {"2:integer", "NULL", "NULL", "NULL", "NULL", "NULL"},
                  {"3:integer", "  Bo:text", "-9999:integer", "-123.45:real", "NULL", "0:integer"}}));
  EXPECT_EQ(sql.rows("SELECT '[' || NAME || ']' FROM kept"), (Rows{{"[Ann   ]"}, {"[      ]"}, {"[  Bo  ]"}}));
  EXPECT_EQ(sql.rows("SELECT sum(COUNT), sum(PRICE), count(DAY) FROM t"), (Rows{{"-9957", "-110.95", "1"}}));
}

// A text keeps every byte, whether short or long: a line's NUL among them
// (the driver's reading of the record drops it).
TEST_F(SqliteTest, TextsKeepTheirBytesPastANul) {
  writeBytes(path("nul.sdf"),
             std::string("A\0B ", 4) + std::string(300, 'y') + "\r\n" + "Ann  " + std::string(299, 'z') + "!\r\n\x1a");
  Connection sql;
  ASSERT_EQ(declare(sql, "t", "nul.sdf", "NAME:C:5,LONG:C:300"), "");
  EXPECT_EQ(sql.rows("SELECT substr(hex(_line), 1, 8), length(CAST(_line AS BLOB)) FROM t"),
            (Rows{{"41004220", "304"}, {"416E6E20", "305"}}));
  EXPECT_EQ(sql.rows("SELECT NAME, length(LONG), substr(LONG, 299) FROM t WHERE rowid = 2"),
            (Rows{{"Ann", "300", "z!"}}));
}

// A text that holds no value of its field's type is NULL, where the driver
// itself reads the leading digits of a number, the empty date or false;
// with strict=1 the statement fails, naming the rowid, the column and the text.
TEST_F(SqliteTest, TextsOfNoValueOfTheirTypeAreNullOrFailUnderStrict) {
  // AMOUNT N 8.2, COUNT N 6, DAY D, OK L
  writeBytes(path("bad.sdf"),
             " 1234.50    1220240229T\r\n"
             "     N/A 12abc20230229X\r\n"
             "1,234.56    --2024 229?\r\n"
             "   1e+05 12 34    02291\r\n"
             "   +1.00     7        n\r\n"
             "\x1a");
  Connection sql;
  const std::string layout = "AMOUNT:N:8:2,COUNT:N:6,DAY:D,OK:L";
  ASSERT_EQ(declare(sql, "t", "bad.sdf", layout), "");
  ASSERT_EQ(declare(sql, "s", "bad.sdf", layout, "strict=1"), "");
  const Rows values = {{"1:integer", "1234.5:real", "12:integer", "2024-02-29:text", "1:integer"},
                       {"2:integer", "NULL", "NULL", "NULL", "NULL"},
                       {"3:integer", "NULL", "NULL", "NULL", "NULL"},
                       {"4:integer", "NULL", "NULL", "NULL", "NULL"},
                       {"5:integer", "1.0:real", "7:integer", "NULL", "0:integer"}};
  EXPECT_EQ(sql.rows("SELECT rowid, * FROM t", true), values);
  EXPECT_EQ(sql.rows("SELECT rowid, * FROM s WHERE rowid IN (1, 5)", true), (Rows{values[0], values[4]}));
  EXPECT_EQ(sql.rows("SELECT count(*) FROM s"), (Rows{{"5"}}));
  const std::pair<const char*, const char*> failing[] = {
      {"SELECT * FROM s", "bad.sdf: rowid 2, column AMOUNT: '     N/A' is not a number (N 8.2) (strict=1)"},
      {"SELECT COUNT FROM s WHERE rowid = 2", "rowid 2, column COUNT: ' 12abc' is not a number (N 6)"},
      {"SELECT COUNT FROM s WHERE rowid = 3", "rowid 3, column COUNT: '    --' is not a number (N 6)"},
      {"SELECT DAY FROM s WHERE rowid = 2", "rowid 2, column DAY: '20230229' is not a date (D)"},
      {"SELECT OK FROM s WHERE rowid = 4", "rowid 4, column OK: '1' is not a logical (L)"},
  };
  for (const auto& [query, message] : failing) {
    const std::string error = sql.run(query);
    EXPECT_NE(error.find(message), std::string::npos) << query << " -> " << error;
  }
}

TEST_F(SqliteTest, NumbersTravelAsTheirDecimalText) {
  Connection sql;
  ASSERT_EQ(declare(sql, "out", "big.sdf", "BIG:N:21,PART:N:22:2", "mode='create'"), "");
  struct Case {
    const char* values;
    const char* big;  // the fields' texts without their leading blanks; nothing when refused
    const char* part;
  };
  const Case cases[] = {
      {"(1234567890123456789, '12345678901234567.89')", "1234567890123456789", "12345678901234567.89"},
      {"(-9223372036854775808, -0.5)", "-9223372036854775808", "-0.50"},
      {"(1e20, 2.5e-1)", "100000000000000000000", "0.25"},
      {"(' 7 ', '')", "7", ""},
      {"(NULL, 0.1 + 0.2)", "", "0.30"},  // a REAL rounded to the decimals its 15 digits show: 0.3
      // A REAL's own value where 15 digits would round its whole part.
      {"(NULL, 123456789012345.67)", "", "123456789012345.67"},
      // Every double exact where the field has room, beyond 15 digits too.
      {"(9007199254740992.0, 1e16 + 2)", "9007199254740992", "10000000000000002.00"},
      {"(NULL, -0.0)", "", "0.00"},
      {"(NULL, -1234.5)", "", "-1234.50"},
      {"(NULL, 9999999999999.99)", "", "9999999999999.99"},
      // 16 digits: the REAL is 99999999999999.984375, written as the double's own value.
      {"(NULL, 99999999999999.99)", "", "99999999999999.98"},
      {"(1.5e-7, NULL)", nullptr, nullptr},
      {"(1e21, NULL)", nullptr, nullptr},
  };
  std::string expected;
  for (const Case& c : cases) {
    const std::string error = sql.run(std::string("INSERT INTO out VALUES ") + c.values);
    EXPECT_EQ(error.empty(), c.big != nullptr) << c.values << " -> " << error;
    if (c.big == nullptr) continue;
    expected += std::string(21 - std::strlen(c.big), ' ') + c.big + std::string(22 - std::strlen(c.part), ' ') + c.part;
    expected += "\r\n";
  }
  EXPECT_EQ(readBytes(path("big.sdf")), expected + "\x1a");
  EXPECT_EQ(sql.rows("SELECT BIG, PART FROM out WHERE rowid <= 2", true),
            (Rows{{"1234567890123456789:integer", "1.23456789012346e+16:real"},
                  {"-9223372036854775808:integer", "-0.5:real"}}));
  // Beyond SQLite's integers the nearest REAL.
  EXPECT_EQ(sql.rows("SELECT typeof(BIG) FROM out WHERE rowid = 3"), (Rows{{"real"}}));
}

// A number wider than a word reads from the columns alone, as the driver
// reads it (the nearest double, beyond 15 digits too), so that its records
// are read ahead like any others.
TEST_F(SqliteTest, WideNumbersReadAsTheDriverReadsThem) {
  // BIG N 20.2, COUNT N 4: lines of 26 bytes
  const std::string lines[] = {"12345678901234567.89   7\r\n", "-9999999999999999.99  -3\r\n",
                               "    1234567890123.45  12\r\n", "                        \r\n",
                               "   00000000000000.05   0\r\n"};
  std::string bytes;
  for (int n = 0; n < 2000; ++n) bytes += lines[n % 5];
  writeBytes(path("wide.sdf"), bytes + "\x1a");
  Connection sql;
  ASSERT_EQ(declare(sql, "t", "wide.sdf", "BIG:N:20:2,COUNT:N:4"), "");
  EXPECT_EQ(sql.rows("SELECT CAST(BIG AS INTEGER), BIG, COUNT FROM t WHERE rowid <= 5"),
            (Rows{{"12345678901234568", "1.23456789012346e+16", "7"},
                  {"-10000000000000000", "-1.0e+16", "-3"},
                  {"1234567890123", "1234567890123.45", "12"},
                  {"NULL", "NULL", "NULL"},
                  {"0", "0.05", "0"}}));
  EXPECT_EQ(sql.rows("SELECT count(BIG), sum(COUNT) FROM t"), (Rows{{"1600", "6400"}}));
}

// decimals=text: N fields with decimals as the driver's exact decimal text,
// which an export writes back byte for byte.
TEST_F(SqliteTest, DecimalsAsTextAreExact) {
  // BIG N 21.2, COUNT N 4
  writeBytes(path("exact.sdf"),
             "12345678901234567.89   7\r\n"
             "                0.10  -3\r\n"
             "                        \r\n"
             "                 abc  12\r\n"
             "                -0.5   0\r\n"
             "\x1a");
  Connection sql;
  const std::string layout = "BIG:N:20:2,COUNT:N:4";
  ASSERT_EQ(declare(sql, "t", "exact.sdf", layout, "decimals=text"), "");
  EXPECT_EQ(sql.rows("SELECT BIG, COUNT FROM t", true), (Rows{{"12345678901234567.89:text", "7:integer"},
                                                              {"0.10:text", "-3:integer"},
                                                              {"NULL", "NULL"},
                                                              {"NULL", "12:integer"},
                                                              {"-0.50:text", "0:integer"}}));
  EXPECT_EQ(sql.rows("SELECT type FROM pragma_table_info('t') ORDER BY cid"), (Rows{{"TEXT"}, {"INTEGER"}}));
  ASSERT_EQ(declare(sql, "o", "out.sdf", layout, "decimals=text, mode='create'"), "");
  ASSERT_EQ(sql.run("INSERT INTO o SELECT * FROM t WHERE rowid IN (1, 2)"), "");
  EXPECT_EQ(readBytes(path("out.sdf")), readBytes(path("exact.sdf")).substr(0, 2 * 26) + "\x1a");
  EXPECT_NE(declare(sql, "b", "exact.sdf", layout, "decimals=exact").find("decimals must be real or text"),
            std::string::npos);
}

TEST_F(SqliteTest, RowidConstraintsGoStraightToTheRecords) {
  writeBytes(path("many.sdf"), peopleLines(3000) + "\x1a");
  Connection sql;
  ASSERT_EQ(declare(sql, "p", "many.sdf", kPeopleLayout), "");
  struct Case {
    const char* where;
    Rows expected;
  };
  const Case cases[] = {
      {"rowid = 2999", {{"2999", "P2999"}}},
      {"rowid = '17'", {{"17", "P17"}}},
      {"rowid = 3001", {}},
      {"rowid = 0", {}},
      {"rowid = 2.5", {}},
      {"rowid IN (2500, 7, 7, 99999, 1)", {{"1", "P1"}, {"7", "P7"}, {"2500", "P2500"}}},
      {"rowid BETWEEN 1500 AND 1502", {{"1500", "P1500"}, {"1501", "P1501"}, {"1502", "P1502"}}},
      {"rowid > 2998", {{"2999", "P2999"}, {"3000", "P3000"}}},
      {"rowid >= 2999.5", {{"3000", "P3000"}}},
      {"rowid < 3", {{"1", "P1"}, {"2", "P2"}}},
      {"rowid > 10 AND rowid < 10", {}},
      {"rowid > NULL", {}},
  };
  for (const Case& c : cases) {
    runtime::resetCalls();
    EXPECT_EQ(sql.rows(std::string("SELECT rowid, NAME FROM p WHERE ") + c.where), c.expected) << c.where;
    // 3000 records are 87 KB: a scan would take more than 20 reads of 4096
    // bytes. A number beyond the count reads the last record and the end.
    if (std::string(c.where) != "rowid < 3") {
      EXPECT_LE(runtime::calls(runtime::Service::HostFileRead), 6u) << c.where;
    }
    if (!c.expected.empty()) {
      EXPECT_GE(runtime::calls(runtime::Service::HostFileSeek), 1u) << c.where;
    }
  }
  // Records in record-number order, so ORDER BY rowid costs nothing more.
  EXPECT_EQ(sql.rows("SELECT rowid FROM p WHERE rowid IN (9, 3) ORDER BY rowid"), (Rows{{"3"}, {"9"}}));
  // A full scan reads its records through the driver.
  runtime::resetCalls();
  EXPECT_EQ(sql.rows("SELECT count(*) FROM p"), (Rows{{"3000"}}));
  EXPECT_GT(runtime::calls(runtime::Service::HostFileRead), 20u);
}

TEST_F(SqliteTest, LookupOnALineOfOtherLengthReadsFromTheTop) {
  // Record 2 ends in LF alone: the offsets of records 3 and 4 are one byte early.
  writeBytes(path("irregular.sdf"),
             "A         19800517T 1234.50\r\n"
             "B         19800517T 1234.50\n"
             "C         19800517T 1234.50\r\n"
             "D         19800517T 1234.50\r\n");
  Connection sql;
  ASSERT_EQ(declare(sql, "p", "irregular.sdf", kPeopleLayout), "");
  EXPECT_EQ(sql.rows("SELECT rowid, NAME FROM p WHERE rowid = 3"), (Rows{{"3", "C"}}));
  EXPECT_EQ(sql.rows("SELECT rowid, NAME FROM p WHERE rowid >= 3"), (Rows{{"3", "C"}, {"4", "D"}}));
  EXPECT_EQ(sql.rows("SELECT rowid, NAME FROM p WHERE rowid = 1"), (Rows{{"1", "A"}}));
  // 115 bytes count as 3 records; the scan reads 4, and so does a lookup beyond the count.
  EXPECT_EQ(sql.rows("SELECT count(*), max(rowid) FROM p"), (Rows{{"4", "4"}}));
  EXPECT_EQ(sql.rows("SELECT rowid, NAME FROM p WHERE rowid IN (4, 5)"), (Rows{{"4", "D"}}));

  // Lines ended by LF alone whose size happens to be whole lines of CR LF:
  // 12 lines of 5 bytes count as 10 records of 6, and records 11 and 12 are still there.
  std::string lines;
  for (char name = 'a'; name < 'a' + 12; ++name) lines += std::string(4, name) + "\n";
  writeBytes(path("lf.sdf"), lines);
  ASSERT_EQ(declare(sql, "lf", "lf.sdf", "X:C:4"), "");
  EXPECT_EQ(sql.rows("SELECT rowid, X FROM lf WHERE rowid IN (1, 11, 12, 13)"),
            (Rows{{"1", "aaaa"}, {"11", "kkkk"}, {"12", "llll"}}));
  EXPECT_EQ(sql.rows("SELECT X FROM lf WHERE rowid = 12"), (Rows{{"llll"}}));
}

// A lookup answers what a scan answers: no record where the data ends at a
// 0x1A, none past the end of a file cut short while a statement runs.
TEST_F(SqliteTest, ALookupAnswersWhatAScanWould) {
  writeBytes(path("z.sdf"),
             "\x1a"
             "aaa\r\nbbbb\r\ncccc\r\n");
  Connection sql;
  ASSERT_EQ(declare(sql, "z", "z.sdf", "A:C:4"), "");
  for (const char* query : {"SELECT rowid, A FROM z", "SELECT rowid, A FROM z WHERE rowid IN (1, 2, 3)",
                            "SELECT rowid, A FROM z WHERE rowid = 1", "SELECT rowid, A FROM z WHERE rowid >= 1"}) {
    EXPECT_EQ(sql.rows(query), Rows{}) << query;
  }

  writeBytes(path("cut.sdf"), peopleLines(6) + "\x1a");
  ASSERT_EQ(declare(sql, "c", "cut.sdf", kPeopleLayout), "");
  ASSERT_EQ(sql.run("CREATE TABLE wanted(n); INSERT INTO wanted VALUES (1), (2), (5), (6)"), "");
  for (const char* query : {"SELECT c.rowid, c.NAME FROM wanted JOIN c ON c.rowid = wanted.n",
                            "SELECT rowid, NAME FROM c WHERE rowid IN (1, 2, 5, 6)"}) {
    writeBytes(path("cut.sdf"), peopleLines(6) + "\x1a");
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(sql.db(), query, -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    Rows rows;
    fs::resize_file(path("cut.sdf"), 3 * 29);
    do {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
      rows.push_back({std::to_string(sqlite3_column_int64(statement, 0)), name != nullptr ? name : "NULL"});
    } while (sqlite3_step(statement) == SQLITE_ROW);
    sqlite3_finalize(statement);
    EXPECT_EQ(rows, (Rows{{"1", "P1"}, {"2", "P2"}})) << query;
  }
}

// On a file of lines ended by LF alone, a lookup after the first starts
// from a place remembered for the file, in this statement or another: the
// driver reads a block or two, not the file from the top.
TEST_F(SqliteTest, LookupsOnLinesEndedByLfAloneStartNearTheRecord) {
  std::string lines = peopleLines(20000);
  std::erase(lines, '\r');  // 560 KB: a reading from the top takes 137 reads of 4096 bytes
  writeBytes(path("lf.sdf"), lines);
  Connection sql;
  ASSERT_EQ(declare(sql, "p", "lf.sdf", kPeopleLayout), "");
  EXPECT_EQ(sql.rows("SELECT NAME FROM p WHERE rowid = 19990"), (Rows{{"P19990"}}));
  for (const int number : {19999, 20000, 17, 12345, 19990, 20001}) {
    runtime::resetCalls();
    const Rows expected = number > 20000 ? Rows{} : Rows{{"P" + std::to_string(number)}};
    EXPECT_EQ(sql.rows("SELECT NAME FROM p WHERE rowid = " + std::to_string(number)), expected) << number;
    EXPECT_LE(runtime::calls(runtime::Service::HostFileRead), 4u) << number;
  }
  runtime::resetCalls();
  EXPECT_EQ(sql.rows("SELECT count(*) FROM p WHERE rowid IN (5, 9000, 15000, 19999)"), (Rows{{"4"}}));
  EXPECT_LE(runtime::calls(runtime::Service::HostFileRead), 10u);
}

// Every record that a scan meets, a lookup meets with the same values, on
// lines of any length and ending, up to a 0x1A and to the end of the file.
TEST_F(SqliteTest, LookupsMeetTheRecordsOfTheScanOnIrregularLines) {
  const std::string nul("bb\0b\r\n", 7);
  const std::pair<const char*, std::string> files[] = {
      {"LF alone", "aaaa\nbbbb\ncccc\n"},
      {"a NUL, a long and a short line", "aaaa\r\n" + nul + "cccccccc\r\ndd\r\neeee\r\n"},
      {"CR alone and CR before LF", "aa\rzz\nbbbb\r\r\ncccc\r\n"},
      {"a 0x1A inside a line",
       "aaaa\nbb\x1a"
       "cc\ndddd\n"},
      {"a 0x1A after a line end",
       "aaaa\nbbbb\n\x1a"
       "cccc\n"},
      {"no line end at the end", "aaaa\r\nbbbb\ncc"},
      {"empty lines", "\n\naaaa\n\n"},
      {"NULs then the end", std::string("aaaa\n\0\0", 7)},
  };
  Connection sql;
  int k = 0;
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    std::string table = "t";  // appended, not "t" + …: GCC 12's -O3 sees a false -Wrestrict in that
    table += std::to_string(++k);
    writeBytes(path(table + ".sdf"), bytes);
    ASSERT_EQ(declare(sql, table, table + ".sdf", "A:C:4"), "");
    const Rows scan = sql.rows("SELECT rowid, A FROM " + table);
    Rows looked, listed = sql.rows("SELECT rowid, A FROM " + table + " WHERE rowid IN (1, 2, 3, 4, 5, 6, 7)");
    for (int number = 7; number >= 1; --number) {  // from the far end, each from what the ones before left
      const Rows one = sql.rows("SELECT rowid, A FROM " + table + " WHERE rowid = " + std::to_string(number));
      looked.insert(looked.begin(), one.begin(), one.end());
    }
    EXPECT_EQ(looked, scan);
    EXPECT_EQ(listed, scan);
  }
}

// Each record's line as the file holds it, and why it is irregular in the
// words of sdf check, in hidden columns that * leaves out.
TEST_F(SqliteTest, HiddenColumnsShowTheLineAndWhyItIsIrregular) {
  writeBytes(path("irr.sdf"), std::string("aaaa\r\nbb\ncccccc\r\ndd\0d\r\nee\rzz\nff\x1agg\n", 34));
  Connection sql;
  ASSERT_EQ(declare(sql, "t", "irr.sdf", "A:C:4"), "");
  const Rows expected = {
      {"1", "aaaa", "NULL"},
      {"2", "bb", "LF alone as line end; 2 characters, the layout has 4"},
      {"3", "cccccc", "6 characters, the layout has 4"},
      {"4", std::string("dd\0d", 4), "1 NUL byte"},
      {"5", "ee\rzz",
       "CR alone as line end; 2 characters, the layout has 4; LF alone as line end; 2 characters, the layout has 4"},
      {"6", "ff", "0x1A inside the line"},
  };
  EXPECT_EQ(sql.rows("SELECT rowid, _line, _irregular FROM t"), expected);
  EXPECT_EQ(sql.rows("SELECT rowid, _line, _irregular FROM t WHERE rowid IN (6, 2, 4)"),
            (Rows{expected[1], expected[3], expected[5]}));
  EXPECT_EQ(sql.rows("SELECT rowid, _line, _irregular FROM t WHERE rowid = 5"), (Rows{expected[4]}));
  EXPECT_EQ(sql.rows("SELECT * FROM t WHERE rowid = 3"), (Rows{{"cccc"}}));
  EXPECT_EQ(sql.rows("SELECT count(*) FROM t WHERE _irregular IS NOT NULL"), (Rows{{"5"}}));

  // A regular file, read a batch at a time; a line's bytes in the file's charset.
  writeBytes(path("people.sdf"), peopleLines(600) + "\x1a");
  ASSERT_EQ(declare(sql, "p", "people.sdf", kPeopleLayout), "");
  EXPECT_EQ(sql.rows("SELECT count(*), count(_irregular), min(length(_line)), max(length(_line)) FROM p"),
            (Rows{{"600", "0", "27", "27"}}));
  EXPECT_EQ(sql.rows("SELECT _line FROM p WHERE rowid = 300"), (Rows{{"P300      19000121F  300.25"}}));
  writeBytes(path("latin.sdf"), "caf\xe9\r\n");
  ASSERT_EQ(declare(sql, "l", "latin.sdf", "A:C:4", "charset='windows-1252'"), "");
  EXPECT_EQ(sql.rows("SELECT _line, _irregular FROM l"), (Rows{{"caf\xc3\xa9", "NULL"}}));

  // A field of the layout keeps its name; the hidden column is left out.
  ASSERT_EQ(declare(sql, "named", "irr.sdf", "_LINE:C:2,B:C:2"), "");
  EXPECT_EQ(sql.rows("SELECT _line, B, _irregular FROM named WHERE rowid = 1"), (Rows{{"aa", "aa", "NULL"}}));
  // An export's hidden columns are read, never written.
  ASSERT_EQ(declare(sql, "o", "o.sdf", "A:C:4", "mode='create'"), "");
  EXPECT_EQ(sql.run("INSERT INTO o SELECT * FROM t"), "");
  EXPECT_NE(sql.run("INSERT INTO o(A, _line) VALUES ('x', 'y')").find("_line is read from the file's lines"),
            std::string::npos);
  EXPECT_EQ(sql.rows("SELECT A, _line FROM o WHERE rowid = 6"), (Rows{{"ff", "ff  "}}));
}

// The table-valued function: any file and layout given as arguments, the
// record as a JSON object of its typed fields, the hidden columns and the
// rowid of a declared table; never from a view or a trigger.
TEST_F(SqliteTest, TheRecordsFunctionReadsAFileNamedInItsArguments) {
  writeBytes(path("people.sdf"),
             "Smith     19800517T 1234.50\r\n"
             "Jo \"x\"\\   20001231F   -3.00\r\n"
             "Ng, Li            N       0\n");
  Connection sql;
  const std::string call = "sdf_records('" + path("people.sdf") + "', '" + kPeopleLayout + "'";
  EXPECT_EQ(sql.rows("SELECT rowid, record, _line, _irregular FROM " + call + ")"),
            (Rows{{"1", R"({"NAME":"Smith","BIRTH":"1980-05-17","OK":1,"AMOUNT":1234.5})",
                   "Smith     19800517T 1234.50", "NULL"},
                  {"2", R"({"NAME":"Jo \"x\"\\","BIRTH":"2000-12-31","OK":0,"AMOUNT":-3})",
                   "Jo \"x\"\\   20001231F   -3.00", "NULL"},
                  {"3", R"({"NAME":"Ng, Li","BIRTH":null,"OK":0,"AMOUNT":0})", "Ng, Li            N       0",
                   "LF alone as line end"}}));
  EXPECT_EQ(sql.rows("SELECT * FROM " + call + ") WHERE rowid = 2"),
            (Rows{{R"({"NAME":"Jo \"x\"\\","BIRTH":"2000-12-31","OK":0,"AMOUNT":-3})"}}));
  // Options as the declared form's 'key=value'.
  EXPECT_EQ(sql.rows("SELECT json_extract(record, '$.AMOUNT'), json_extract(record, '$.NAME') FROM " + call +
                     ", 'decimals=text', 'keep_blanks=1') WHERE rowid = 1"),
            (Rows{{"1234.50", "Smith     "}}));
  // The arguments may come from another table.
  ASSERT_EQ(sql.run("CREATE TABLE files(name); INSERT INTO files VALUES ('" + path("people.sdf") + "')"), "");
  EXPECT_EQ(sql.rows(std::string("SELECT count(*) FROM files, sdf_records(files.name, '") + kPeopleLayout + "')"),
            (Rows{{"3"}}));

  for (const auto& [query, expected] : std::vector<std::pair<std::string, std::string>>{
           {"SELECT * FROM sdf_records('" + path("people.sdf") + "')", "the file and the layout are needed"},
           {"SELECT * FROM " + call + ", 'mode=create')", "reads a file"},
           {"SELECT * FROM " + call + ", 'colour=red')", "unknown argument 'colour'"},
           {"SELECT * FROM sdf_records('" + path("gone.sdf") + "', 'A:C:4')", "cannot open file"},
       }) {
    EXPECT_NE(sql.run(query).find(expected), std::string::npos) << query << ": " << sql.run(query);
  }
  ASSERT_EQ(sql.run("CREATE VIEW v AS SELECT record FROM " + call + ")"), "");
  EXPECT_NE(sql.run("SELECT * FROM v").find("unsafe use of virtual table"), std::string::npos);
}

// A file smaller than one line counts no records from its size; its lines
// are records all the same, for a scan and for a lookup.
TEST_F(SqliteTest, RecordsOfAFileSmallerThanOneLineAreRead) {
  writeBytes(path("abc.sdf"), "a\nb\nc\n");
  Connection sql;
  ASSERT_EQ(declare(sql, "t", "abc.sdf", "A:C:4,B:C:6"), "");
  EXPECT_EQ(sql.rows("SELECT count(*) FROM t"), (Rows{{"3"}}));
  EXPECT_EQ(sql.rows("SELECT rowid, A FROM t"), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}}));
  EXPECT_EQ(sql.rows("SELECT rowid, A FROM t WHERE rowid IN (3, 1, 4)"), (Rows{{"1", "a"}, {"3", "c"}}));
  EXPECT_EQ(sql.rows("SELECT rowid, A FROM t WHERE rowid >= 2"), (Rows{{"2", "b"}, {"3", "c"}}));
  EXPECT_EQ(sql.rows("SELECT count(*) FROM t a JOIN t b ON b.rowid = a.rowid + 1"), (Rows{{"2"}}));
}

TEST_F(SqliteTest, CursorsOfOneTableReadApart) {
  writeBytes(path("many.sdf"), peopleLines(500) + "\x1a");
  Connection sql;
  ASSERT_EQ(declare(sql, "p", "many.sdf", kPeopleLayout), "");
  // Each outer record is matched by a lookup of the inner cursor, which must not move the outer one.
  EXPECT_EQ(sql.rows("SELECT count(*), sum(b.AMOUNT - a.AMOUNT) FROM p a JOIN p b ON b.rowid = a.rowid + 1"),
            (Rows{{"499", "499.0"}}));
  EXPECT_EQ(sql.rows("SELECT count(*) FROM p a JOIN p b ON a.OK = b.OK AND a.rowid < 20 AND b.rowid < 20"),
            (Rows{{"181"}}));  // 10 × 10 true and 9 × 9 false
  ASSERT_EQ(sql.run("CREATE TABLE bonus(name TEXT PRIMARY KEY, extra REAL);"
                    "INSERT INTO bonus VALUES ('P7', 100), ('P250', 0.5), ('nobody', 1)"),
            "");
  EXPECT_EQ(sql.rows("SELECT p.rowid, p.AMOUNT + bonus.extra FROM p JOIN bonus ON bonus.name = p.NAME ORDER BY 1"),
            (Rows{{"7", "107.25"}, {"250", "250.75"}}));
}

TEST_F(SqliteTest, InsertSelectRoundTripsAFileByteForByte) {
  fs::copy_file(fs::path(SDF_EXAMPLES) / "people.sdf", path("people.sdf"));
  writeBytes(path("out.sdf"), "old content that the export replaces");
  Connection sql;
  ASSERT_EQ(declare(sql, "people", "people.sdf", kPeopleLayout), "");
  ASSERT_EQ(declare(sql, "out", "out.sdf", kPeopleLayout, "mode='create'"), "");
  ASSERT_EQ(sql.run("INSERT INTO out SELECT * FROM people"), "");
  EXPECT_EQ(readBytes(path("out.sdf")), readBytes(path("people.sdf")));
  EXPECT_EQ(sql.rows("SELECT count(*), max(rowid) FROM out"), (Rows{{"5", "5"}}));

  // Later statements append; one transaction of two statements lands at its COMMIT.
  ASSERT_EQ(sql.run("INSERT INTO out SELECT * FROM people WHERE rowid = 1"), "");
  ASSERT_EQ(sql.run("BEGIN; INSERT INTO out VALUES ('Two', '2001-02-03', 'no', 2);"
                    "INSERT INTO out (NAME) VALUES ('Three')"),
            "");
  EXPECT_EQ(readBytes(path("out.sdf")).size(), 6 * 29u + 1);
  ASSERT_EQ(sql.run("COMMIT"), "");
  EXPECT_EQ(readBytes(path("out.sdf")), readBytes(path("people.sdf")).substr(0, 5 * 29) +
                                            readBytes(path("people.sdf")).substr(0, 29) +
                                            "Two       20010203F    2.00\r\n"
                                            "Three                      \r\n\x1a");
  EXPECT_EQ(sql.rows("SELECT rowid, NAME, AMOUNT FROM out WHERE rowid >= 7"),
            (Rows{{"7", "Two", "2.0"}, {"8", "Three", "NULL"}}));
  EXPECT_EQ(files(), (std::vector<std::string>{"out.sdf", "people.sdf"}));
}

// A later commit appends behind the target's records only where the target
// ends in a whole line, with or without its final 0x1A, and holds no 0x1A
// before its end; otherwise the statement fails and the target stays.
TEST_F(SqliteTest, AppendingWantsAWholeLastLine) {
  struct Case {
    const char* name;
    std::string bytes;      // the target before the INSERT of 'x2'
    const char* committed;  // the target after it; nullptr: the statement fails
    const char* reason;
  };
  const Case cases[] = {
      {"whole lines and the final 0x1A", "abc\r\n\x1a", "abc\r\nx2 \r\n\x1a", ""},
      {"whole lines", "abc\r\n", "abc\r\nx2 \r\n\x1a", ""},
      {"no line end at the end", "abc\r\ndefgh", nullptr, "its last line is not a whole line of 5 bytes"},
      {"a 0x1A before the end", "abc\r\n\x1a\r\n\r\n", nullptr, "it holds a 0x1A at byte 6, before its end"},
  };
  for (const Case& c : cases) {
    fs::remove(path("out.sdf"));
    Connection sql;
    ASSERT_EQ(declare(sql, "o", "out.sdf", "A:C:3", "mode='create'"), "") << c.name;
    ASSERT_EQ(sql.run("INSERT INTO o VALUES ('x1')"), "") << c.name;  // the first commit replaces the file
    writeBytes(path("out.sdf"), c.bytes);
    const std::string error = sql.run("INSERT INTO o VALUES ('x2')");
    if (c.committed != nullptr) {
      EXPECT_EQ(error, "") << c.name;
      EXPECT_EQ(readBytes(path("out.sdf")), c.committed) << c.name;
    } else {
      EXPECT_NE(error.find(path("out.sdf") + ": cannot append records to it: " + c.reason), std::string::npos)
          << c.name << " -> " << error;
      EXPECT_EQ(readBytes(path("out.sdf")), c.bytes) << c.name;
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"out.sdf"})) << c.name;
  }
}

// A name without an extension: the export writes it as given, and a reading
// opens a name that exists as given, also beside the name with ".SDF".
TEST_F(SqliteTest, ANameWithoutExtensionIsTheFileOfThatName) {
  writeBytes(path("noext.SDF"), "other\r\n\x1a");
  Connection sql;
  ASSERT_EQ(declare(sql, "o", "noext", "A:C:5", "mode='create'"), "");
  ASSERT_EQ(sql.run("INSERT INTO o VALUES ('mine')"), "");
  EXPECT_EQ(readBytes(path("noext")), "mine \r\n\x1a");
  EXPECT_EQ(readBytes(path("noext.SDF")), "other\r\n\x1a");
  EXPECT_EQ(sql.rows("SELECT A FROM o"), (Rows{{"mine"}}));
  ASSERT_EQ(declare(sql, "r", "noext", "A:C:5"), "");
  EXPECT_EQ(sql.rows("SELECT A FROM r"), (Rows{{"mine"}}));
  fs::remove(path("noext"));
  ASSERT_EQ(declare(sql, "d", "noext", "A:C:5"), "");
  EXPECT_EQ(sql.rows("SELECT A FROM d"), (Rows{{"other"}}));
}

TEST_F(SqliteTest, RefusedValuesFailTheStatementAndLeaveTheTarget) {
  const std::string before = "Kept      19991231T    1.00\r\n\x1a";
  writeBytes(path("out.sdf"), before);
  Connection sql;
  ASSERT_EQ(declare(sql, "out", "out.sdf", kPeopleLayout, "mode='create'"), "");
  ASSERT_EQ(declare(sql, "cut", "cut.sdf", kPeopleLayout, "mode='create', truncate=1"), "");
  struct Case {
    const char* values;
    const char* message;
  };
  const Case cases[] = {
      {"('Smith', NULL, NULL, 123456789)", "column AMOUNT: 123456789 does not fit N 8.2"},
      {"('Smith', NULL, NULL, 1.234)", "column AMOUNT: '1.234' has more than 2 decimals for N 8.2"},
      {"('Smith', NULL, NULL, 'lots')", "column AMOUNT: 'lots' is not a number for N 8.2"},
      {"('Smithsonian1', NULL, NULL, NULL)", "column NAME: 'Smithsonian1' takes 12 bytes, more than C 10"},
      // A long value is cut where the command cuts it, at 60 bytes.
      {"(printf('%.70c', 'x'), NULL, NULL, NULL)",
       "column NAME: 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' (70 bytes) takes 70 bytes, more than C 10"},
      {"('a' || char(10) || 'b', NULL, NULL, NULL)", "column NAME: a character field cannot hold CR, LF"},
      {"('a' || char(26), NULL, NULL, NULL)", "cannot hold CR, LF, NUL or 0x1A"},
      {"('a' || char(0) || 'b', NULL, NULL, NULL)", "column NAME: a character field cannot hold CR"},
      // A NUL would end SQLite's message: it is shown as \x00.
      {"(NULL, NULL, NULL, x'3100')", "column AMOUNT: '1\\x00' is not a number for N 8.2"},
      {"(NULL, '2023-02-30', NULL, NULL)", "column BIRTH: '2023-02-30' is not a date"},
      {"(NULL, NULL, 'maybe', NULL)", "column OK: 'maybe' is not a logical"},
      {"(NULL, NULL, 2, NULL)", "column OK: '2' is not a logical"},
  };
  for (const Case& c : cases) {
    // The second row is refused after the first was appended.
    const std::string error = sql.run(std::string("INSERT INTO out VALUES ('First', NULL, NULL, 1), ") + c.values);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.values << " -> " << error;
    EXPECT_NE(error.find("record 2"), std::string::npos) << error;
    EXPECT_EQ(readBytes(path("out.sdf")), before) << c.values;
  }
  ASSERT_EQ(sql.run("BEGIN; INSERT INTO out VALUES ('Gone', NULL, NULL, 1); ROLLBACK"), "");
  EXPECT_EQ(readBytes(path("out.sdf")), before);
  // Within a transaction the failed statement's records are taken back and
  // the others commit. The table's first commit replaces the file, as `sdf
  // write` does.
  ASSERT_EQ(sql.run("BEGIN; INSERT INTO out VALUES ('Good', NULL, NULL, 1)"), "");
  EXPECT_NE(sql.run("INSERT INTO out VALUES ('Fine', NULL, NULL, 2), ('Bad', NULL, NULL, 'x')"), "");
  EXPECT_NE(sql.run("INSERT INTO out VALUES (NULL, NULL, NULL, 'x')"), "");
  ASSERT_EQ(sql.run("INSERT INTO out VALUES ('Added', NULL, NULL, NULL); COMMIT"), "");
  EXPECT_EQ(readBytes(path("out.sdf")), "Good                   1.00\r\nAdded                      \r\n\x1a");

  ASSERT_EQ(sql.run("INSERT INTO cut VALUES ('Smithsonian1', NULL, NULL, NULL), ('M\xc3\xbcllerstra\xc3\x9f"
                    "e', NULL, NULL, NULL)"),
            "");
  EXPECT_EQ(readBytes(path("cut.sdf")), "Smithsonia                 \r\nM\xc3\xbcllerstr                 \r\n\x1a");
  EXPECT_EQ(files(), (std::vector<std::string>{"cut.sdf", "out.sdf"}));
}

// Rolling back to a savepoint, or a failed statement within a transaction,
// takes back the records appended since; the others commit.
TEST_F(SqliteTest, RollingBackTakesTheRecordsSinceTheSavepointBack) {
  struct Case {
    std::vector<const char*> statements;  // in turn; a statement whose text begins with '!' fails
    const char* committed;                // the file after the last statement; nullptr: no file
  };
  const Case cases[] = {
      {{"BEGIN", "INSERT INTO out VALUES ('a')", "SAVEPOINT s", "ROLLBACK TO s", "INSERT INTO out VALUES ('b')",
        "COMMIT"},
       "a   \r\nb   \r\n\x1a"},
      {{"BEGIN", "INSERT INTO out VALUES ('a')", "SAVEPOINT s", "INSERT INTO out VALUES ('b')", "RELEASE s", "COMMIT"},
       "a   \r\nb   \r\n\x1a"},
      {{"BEGIN", "INSERT INTO out VALUES ('a')", "SAVEPOINT s", "INSERT INTO out VALUES ('b')", "ROLLBACK TO s",
        "COMMIT"},
       "a   \r\n\x1a"},
      {{"BEGIN", "INSERT INTO out VALUES ('a')", "SAVEPOINT s", "SAVEPOINT t", "INSERT INTO out VALUES ('b')",
        "ROLLBACK TO s", "COMMIT"},
       "a   \r\n\x1a"},
      // A savepoint that begins the transaction; savepoints the table never saw.
      {{"SAVEPOINT a", "INSERT INTO out VALUES ('d1')", "ROLLBACK TO a", "RELEASE a"}, nullptr},
      {{"BEGIN", "SAVEPOINT a", "SAVEPOINT b", "INSERT INTO out VALUES ('e1')", "ROLLBACK TO a", "COMMIT"}, nullptr},
      {{"BEGIN", "SAVEPOINT a", "INSERT INTO out VALUES ('x')", "ROLLBACK TO a", "INSERT INTO out VALUES ('y')",
        "ROLLBACK TO a", "INSERT INTO out VALUES ('z')", "COMMIT"},
       "z   \r\n\x1a"},
      // A refused value: the statement's records go, or as ON CONFLICT says.
      {{"BEGIN", "INSERT INTO out VALUES ('a')", "!INSERT INTO out VALUES ('b'), ('toolong'), ('c')", "COMMIT"},
       "a   \r\n\x1a"},
      {{"BEGIN", "INSERT INTO out VALUES ('a')", "!INSERT OR ABORT INTO out VALUES ('b'), ('toolong'), ('c')",
        "COMMIT"},
       "a   \r\n\x1a"},
      {{"BEGIN", "INSERT INTO out VALUES ('a')", "!INSERT OR FAIL INTO out VALUES ('b'), ('toolong'), ('c')", "COMMIT"},
       "a   \r\nb   \r\n\x1a"},
      {{"BEGIN", "INSERT INTO out VALUES ('a')", "INSERT OR IGNORE INTO out VALUES ('b'), ('toolong'), ('c')",
        "COMMIT"},
       "a   \r\nb   \r\nc   \r\n\x1a"},
      {{"INSERT OR IGNORE INTO out VALUES ('b'), ('toolong'), ('c')"}, "b   \r\nc   \r\n\x1a"},
      {{"!INSERT OR FAIL INTO out VALUES ('b'), ('toolong'), ('c')"}, "b   \r\n\x1a"},
      {{"!INSERT INTO out VALUES ('b'), ('toolong'), ('c')"}, nullptr},
  };
  for (const Case& c : cases) {
    fs::remove(path("out.sdf"));
    Connection sql;
    ASSERT_EQ(declare(sql, "out", "out.sdf", "NAME:C:4", "mode='create'"), "");
    std::string trail;
    for (const char* statement : c.statements) {
      trail += std::string(statement) + "; ";
      const bool fails = statement[0] == '!';
      const std::string error = sql.run(statement + (fails ? 1 : 0));
      if (fails) {
        EXPECT_NE(error.find("takes 7 bytes, more than C 4"), std::string::npos) << trail << " -> " << error;
      } else {
        EXPECT_EQ(error, "") << trail;
      }
    }
    EXPECT_NE(sqlite3_get_autocommit(sql.db()), 0) << trail;
    if (c.committed != nullptr) {
      EXPECT_EQ(readBytes(path("out.sdf")), c.committed) << trail;
    } else {
      EXPECT_FALSE(fs::exists(path("out.sdf"))) << trail;
    }
    EXPECT_EQ(files().size(), c.committed != nullptr ? 1u : 0u) << trail;
  }
}

// A commit that cannot rename its file over the target fails, and the target
// stays: a folder that takes new entries but lets none be replaced (the
// append-only attribute, which needs the right to set it).
TEST_F(SqliteTest, ACommitThatCannotReplaceTheTargetFails) {
  const std::string before = "old \r\n\x1a";
  writeBytes(path("out.sdf"), before);
  Connection sql;
  ASSERT_EQ(declare(sql, "o", "out.sdf", "NAME:C:4", "mode='replace'"), "");
  ASSERT_EQ(sql.run("BEGIN; INSERT INTO o VALUES ('new')"), "");
  const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  int flags = 0;
  if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0 ||
      (flags |= FS_APPEND_FL, ::ioctl(folder, FS_IOC_SETFLAGS, &flags)) != 0) {
    ::close(folder);
    sql.run("ROLLBACK");
    GTEST_SKIP() << "the folder's append-only attribute cannot be set here";
  }
  const std::string error = sql.run("COMMIT");
  flags &= ~FS_APPEND_FL;
  ::ioctl(folder, FS_IOC_SETFLAGS, &flags);
  ::close(folder);
  EXPECT_NE(error.find(path("out.sdf") + ": cannot replace it"), std::string::npos) << error;
  EXPECT_NE(sqlite3_get_autocommit(sql.db()), 0);
  EXPECT_EQ(readBytes(path("out.sdf")), before);
}

// Tables of one connection over one file: one of them may write it, and
// one that replaces it may not stand beside one that reads it.
TEST_F(SqliteTest, TablesOverOneFileAreRefusedWhereTheyWouldLoseRecords) {
  writeBytes(path("in.sdf"), "abc \r\n\x1a");
  fs::create_symlink("in.sdf", path("link.sdf"));
  struct Case {
    const char* first;  // the arguments after file and layout; "" for a reading
    const char* file;   // of the second declaration
    const char* second;
    const char* refusal;  // nullptr: both are declared
  };
  const Case cases[] = {
      {"mode='append'", "in.sdf", "mode='append'", "is written by table a of this connection already"},
      {"mode='create'", "link.sdf", "mode='replace'", "is written by table a of this connection already"},
      {"", "in.sdf", "mode='create'", "is read by table a and replaced by table b (mode create)"},
      {"", "link.sdf", "mode='replace'", "is read by table a and replaced by table b (mode replace)"},
      {"mode='replace'", "in.sdf", "", "is read by table b and replaced by table a (mode replace)"},
      {"", "in.sdf", "mode='append'", nullptr},
      {"", "in.sdf", "", nullptr},
  };
  for (const Case& c : cases) {
    Connection sql;
    ASSERT_EQ(declare(sql, "a", "in.sdf", "A:C:4", c.first), "") << c.first;
    const std::string error = declare(sql, "b", c.file, "A:C:4", c.second);
    if (c.refusal == nullptr) {
      EXPECT_EQ(error, "") << c.first << " / " << c.second;
    } else {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << c.first << " / " << c.second << " -> " << error;
    }
    Connection other;  // another connection's tables are its own
    EXPECT_EQ(declare(other, "b", c.file, "A:C:4", c.second), "");
  }
  // The table that was refused leaves the file to the others.
  Connection sql;
  ASSERT_EQ(declare(sql, "a", "in.sdf", "A:C:4", "mode='append'"), "");
  ASSERT_NE(declare(sql, "b", "in.sdf", "A:C:4", "mode='append'"), "");
  ASSERT_EQ(sql.run("BEGIN; INSERT INTO a VALUES ('x'); COMMIT"), "");
  ASSERT_EQ(sql.run("DROP TABLE a"), "");
  ASSERT_EQ(declare(sql, "b", "in.sdf", "A:C:4", "mode='append'"), "");
  ASSERT_EQ(sql.run("INSERT INTO b VALUES ('y')"), "");
  EXPECT_EQ(readBytes(path("in.sdf")), "abc \r\nx   \r\ny   \r\n\x1a");
}

// Processes that append to one file take turns at their commits.
TEST_F(SqliteTest, ProcessesAppendingToOneFileKeepEveryRecord) {
  constexpr int kProcesses = 3, kInserts = 200;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      {
        Connection sql;
        ok = declare(sql, "o", "out.sdf", "P:N:1,N:N:4", "mode='append'").empty();
        for (int n = 0; ok && n < kInserts; ++n) {
          ok = sql.run("INSERT INTO o VALUES (" + std::to_string(p) + ", " + std::to_string(n) + ")").empty();
        }
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string bytes = readBytes(path("out.sdf"));
  ASSERT_EQ(bytes.size(), kProcesses * kInserts * 7u + 1);
  EXPECT_EQ(bytes.back(), '\x1a');
  Connection sql;
  ASSERT_EQ(declare(sql, "r", "out.sdf", "P:N:1,N:N:4"), "");
  EXPECT_EQ(sql.rows("SELECT P, count(DISTINCT N), min(N), max(N) FROM r GROUP BY P"),
            (Rows{{"0", "200", "0", "199"}, {"1", "200", "0", "199"}, {"2", "200", "0", "199"}}));
}

// The records of an open transaction are not in the file yet: a reading of
// the table is refused rather than answered without them.
TEST_F(SqliteTest, ReadingRecordsOfAnOpenTransactionIsRefused) {
  Connection sql;
  ASSERT_EQ(declare(sql, "o", "out.sdf", "A:C:4", "mode='create'"), "");
  ASSERT_EQ(sql.run("BEGIN; INSERT INTO o VALUES ('a'), ('b')"), "");
  EXPECT_NE(sql.run("SELECT count(*) FROM o")
                .find("sdf: o: the 2 records this transaction appended are in the file "
                      "only after COMMIT"),
            std::string::npos);
  ASSERT_EQ(sql.run("COMMIT"), "");
  EXPECT_EQ(sql.rows("SELECT count(*) FROM o"), (Rows{{"2"}}));
}

// What would make the commit's rename fail is found before the commit:
// SQLite takes a commit for done whatever it answers.
TEST_F(SqliteTest, ATargetThatIsNotARegularFileFailsTheStatement) {
  struct Case {
    const char* name;
    bool committedBefore;  // the table has committed once, so that it appends
    void (*make)(const std::string& target);
  };
  const Case cases[] = {
      {"a folder, first commit", false, [](const std::string& target) { fs::create_directory(target); }},
      {"a folder, later commit", true, [](const std::string& target) { fs::create_directory(target); }},
      {"a FIFO, first commit", false, [](const std::string& target) { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(path("out.sdf"));
    Connection sql;
    ASSERT_EQ(declare(sql, "o", "out.sdf", "NAME:C:4", "mode='create'"), "") << c.name;
    if (c.committedBefore) {
      ASSERT_EQ(sql.run("INSERT INTO o VALUES ('a')"), "") << c.name;
      fs::remove(path("out.sdf"));
    }
    c.make(path("out.sdf"));
    const std::string error = sql.run("INSERT INTO o VALUES ('b')");
    EXPECT_NE(error.find("sdf: " + path("out.sdf") + ": cannot write the records there: it is not a regular file"),
              std::string::npos)
        << c.name << " -> " << error;
    EXPECT_FALSE(fs::is_regular_file(path("out.sdf"))) << c.name;
    EXPECT_EQ(files(), (std::vector<std::string>{"out.sdf"})) << c.name;
  }
}

// A symbolic link as the target is written through: the records go to the
// file it names, and the link stays.
TEST_F(SqliteTest, AnExportThroughASymbolicLinkWritesTheLinkedFile) {
  fs::create_directory(path("real"));
  writeBytes(path("real/data.sdf"), "old content that the export replaces");
  fs::create_symlink("real/data.sdf", path("link.sdf"));
  fs::create_symlink("real/new.sdf", path("dangling.sdf"));  // names a file not there yet
  Connection sql;
  ASSERT_EQ(declare(sql, "l", "link.sdf", "NAME:C:4", "mode='create'"), "");
  ASSERT_EQ(declare(sql, "d", "dangling.sdf", "NAME:C:4", "mode='create'"), "");
  ASSERT_EQ(sql.run("INSERT INTO l VALUES ('a'); INSERT INTO l VALUES ('b'); INSERT INTO d VALUES ('c')"), "");
  EXPECT_TRUE(fs::is_symlink(path("link.sdf")));
  EXPECT_TRUE(fs::is_symlink(path("dangling.sdf")));
  EXPECT_EQ(readBytes(path("real/data.sdf")), "a   \r\nb   \r\n\x1a");
  EXPECT_EQ(readBytes(path("real/new.sdf")), "c   \r\n\x1a");
  EXPECT_EQ(sql.rows("SELECT rowid, NAME FROM l"), (Rows{{"1", "a"}, {"2", "b"}}));
  EXPECT_EQ(files(), (std::vector<std::string>{"dangling.sdf", "link.sdf", "real"}));
}

TEST_F(SqliteTest, WhatTheFormatCannotDoIsRefused) {
  fs::copy_file(fs::path(SDF_EXAMPLES) / "people.sdf", path("people.sdf"));
  Connection sql;
  ASSERT_EQ(declare(sql, "people", "people.sdf", kPeopleLayout), "");
  ASSERT_EQ(declare(sql, "out", "out.sdf", kPeopleLayout, "mode='create'"), "");
  const std::pair<const char*, const char*> cases[] = {
      {"UPDATE people SET NAME = 'x'", "cannot be updated"},
      {"DELETE FROM people", "cannot be deleted"},
      {"INSERT INTO people (NAME) VALUES ('x')", "declare it with mode='create'"},
      {"INSERT INTO out (rowid, NAME) VALUES (7, 'x')", "a rowid cannot be given"},
  };
  for (const auto& [statement, message] : cases) {
    EXPECT_NE(sql.run(statement).find(message), std::string::npos) << statement;
  }
  EXPECT_EQ(readBytes(path("people.sdf")), readBytes(fs::path(SDF_EXAMPLES) / "people.sdf"));
  EXPECT_FALSE(fs::exists(path("out.sdf")));
  EXPECT_EQ(sql.rows("SELECT count(*) FROM out"), (Rows{{"0"}}));
}

TEST_F(SqliteTest, BadDeclarationsAreRefusedWithAReason) {
  fs::copy_file(fs::path(SDF_EXAMPLES) / "people.sdf", path("people.sdf"));
  Connection sql;
  const std::pair<std::string, const char*> cases[] = {
      {"file='" + path("missing.sdf") + "', layout='A:C:1'", "missing.sdf: "},
      {"file='" + path("people.sdf") + "'", "layout='…' is missing"},
      {"layout='A:C:1'", "file='…' is missing"},
      {"file='" + path("people.sdf") + "', layout='A:X:1'", "sdf: layout: "},
      {"file='" + path("people.sdf") + "', layout='A:C:1,a:C:2'", "sdf: layout: "},
      {"file='" + path("people.sdf") + "', layout='A:C:1', charset='ebcdic'", "unknown character set 'ebcdic'"},
      {"file='" + path("people.sdf") + "', layout='A:C:1', colour='red'", "unknown argument 'colour'"},
      {"file='" + path("people.sdf") + "', layout='A:C:1', mode='upsert'",
       "mode must be read, create, append or replace"},
      {"file='" + path("people.sdf") + "', layout='A:C:1', strict=yes", "strict must be 0 or 1"},
      {"file='" + path("people.sdf") + "', layout='A:C:1', file='x'", "given twice"},
  };
  for (const auto& [arguments, message] : cases) {
    const std::string error = sql.run("CREATE VIRTUAL TABLE t USING sdf(" + arguments + ")");
    EXPECT_NE(error.find(message), std::string::npos) << arguments << " -> " << error;
  }
  // The layout file form of the command.
  writeBytes(path("people.layout"), "NAME:C:10 # family name\nBIRTH:D\nOK:L\nAMOUNT:N:8:2\n");
  ASSERT_EQ(sql.run("CREATE VIRTUAL TABLE t USING sdf(file=\"" + path("people.sdf") + "\", layout='@" +
                    path("people.layout") + "')"),
            "");
  EXPECT_EQ(sql.rows("SELECT NAME FROM t WHERE rowid = 4"), (Rows{{"M\xc3\xbcller"}}));
}

// True when `text` is UTF-8 on one line.
bool isOneLineOfUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == '\r' || lead == '\n') return false;
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Messages are one line of UTF-8 that names the table or file; a refused
// value is a constraint failure; blanks of any kind are no value.
TEST_F(SqliteTest, ErrorsAreOneLineOfUtf8AndRefusalsAreConstraints) {
  Connection sql;
  ASSERT_EQ(declare(sql, "o", "out.sdf", "A:N:4,B:C:4,D:D,L:L", "mode='create'"), "");
  std::string wide;
  for (int i = 0; i < 2001; ++i) wide += (i ? ",F" : "F") + std::to_string(i) + ":C:1";
  struct Case {
    std::string statement;
    std::string message;
    int code;
  };
  const Case cases[] = {
      {"INSERT INTO o (A) VALUES (x'ff31')", "record 1, column A: '\\xFF1' is not a number for N 4", SQLITE_CONSTRAINT},
      {"INSERT INTO o (A) VALUES ('1' || char(13, 10) || '2')", "column A: '1\\x0D\\x0A2' is not a number",
       SQLITE_CONSTRAINT},
      {"INSERT INTO o (B) VALUES (x'41ff0d0a')", "column B: ", SQLITE_CONSTRAINT},
      {"CREATE VIRTUAL TABLE m USING sdf(file='" + path("missing.sdf") + "', layout='A:C:1')",
       "sdf: " + path("missing.sdf") + ": cannot open file (No such file or directory)", SQLITE_ERROR},
      {"CREATE VIRTUAL TABLE widest USING sdf(file='" + path("w.sdf") + "', layout='" + wide + "', mode='create')",
       "too many columns on widest", SQLITE_ERROR},
  };
  for (const Case& c : cases) {
    char* message = nullptr;
    const int code = sqlite3_exec(sql.db(), c.statement.c_str(), nullptr, nullptr, &message);
    const std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    EXPECT_EQ(code, c.code) << c.statement << " -> " << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << c.statement << " -> " << text;
    EXPECT_EQ(text.find("[SDF/"), std::string::npos) << text;
    EXPECT_TRUE(isOneLineOfUtf8(text)) << text;
  }
  EXPECT_FALSE(fs::exists(path("out.sdf")));
  ASSERT_EQ(sql.run("INSERT INTO o VALUES (' ' || char(9) || ' ', NULL, char(9), char(10) || ' ')"), "");
  EXPECT_EQ(readBytes(path("out.sdf")), std::string(4 + 4 + 8 + 1, ' ') + "\r\n\x1a");
}

// A declaration stored in a database file is connected again without its
// file: DROP TABLE works, and a reading says what is missing.
TEST_F(SqliteTest, ATableWhoseFileIsGoneIsConnectedAndDropped) {
  writeBytes(path("gone.sdf"), "abc\r\n\x1a");
  const std::string database = path("stored.db");
  for (int pass = 0; pass < 2; ++pass) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_enable_load_extension(db, 1);
    ASSERT_EQ(sqlite3_load_extension(db, SDF_SQLITE_EXTENSION, nullptr, nullptr), SQLITE_OK);
    const auto run = [&](const std::string& statement) {
      char* message = nullptr;
      sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message);
      std::string text = message != nullptr ? message : "";
      sqlite3_free(message);
      return text;
    };
    if (pass == 0) {
      EXPECT_EQ(run("CREATE VIRTUAL TABLE t USING sdf(file='" + path("gone.sdf") + "', layout='A:C:3')"), "");
      fs::remove(path("gone.sdf"));
    } else {
      EXPECT_NE(run("SELECT * FROM t").find("sdf: " + path("gone.sdf") + ": cannot open file"), std::string::npos);
      EXPECT_EQ(run("DROP TABLE t"), "");
      EXPECT_NE(run("SELECT * FROM t").find("no such table"), std::string::npos);
    }
    sqlite3_close(db);
  }
}

// A text that is not UTF-8 in a UTF-8 file reads as U+FFFD, with a word in
// SQLite's log; with strict=1 the statement fails.
TEST_F(SqliteTest, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  writeBytes(path("bytes.sdf"),
             "ab\xff"
             "c\r\n\xc3\xa9t \r\n\x1a");
  static std::string logged;
  logged.clear();
  // The log is set while SQLite is not initialised.
  sqlite3_shutdown();
  ASSERT_EQ(sqlite3_config(
                SQLITE_CONFIG_LOG, +[](void*, int, const char* message) { logged += message; }, nullptr),
            SQLITE_OK);
  Connection sql;
  ASSERT_EQ(declare(sql, "t", "bytes.sdf", "A:C:4"), "");
  ASSERT_EQ(declare(sql, "s", "bytes.sdf", "A:C:4", "strict=1"), "");
  EXPECT_EQ(sql.rows("SELECT A, hex(A) FROM t"), (Rows{{"ab\xef\xbf\xbd"
                                                        "c",
                                                        "6162EFBFBD63"},
                                                       {"\xc3\xa9t", "C3A974"}}));
  EXPECT_NE(logged.find("bytes.sdf: rowid 1, column A: 1 bytes that are not UTF-8 read as U+FFFD"), std::string::npos)
      << logged;
  EXPECT_NE(sql.run("SELECT A FROM s").find("rowid 1, column A: 'ab\\xFFc' is not UTF-8 (strict=1)"),
            std::string::npos);
  EXPECT_EQ(sql.rows("SELECT A FROM s WHERE rowid = 2"), (Rows{{"\xc3\xa9t"}}));
}

// layout='infer' finds the columns in the file when the table is created
// and keeps them in the database: a later connection declares the same
// columns even when the file has changed since, and never infers again.
TEST_F(SqliteTest, InferredLayoutIsKeptForLaterConnections) {
  fs::copy_file(fs::path(SDF_EXAMPLES) / "people.sdf", path("people.sdf"));
  const std::string database = path("kept.db");
  const std::string inferred = "F1:C:10\nF2:D\nF3:L\nF4:N:8:2\n";
  {
    Connection sql(database);
    ASSERT_EQ(declare(sql, "people", "people.sdf", "infer"), "");
    EXPECT_EQ(sql.rows("SELECT F1, F2, F3, F4 FROM people WHERE rowid = 2", true),
              (Rows{{"Jones:text", "2000-12-31:text", "0:integer", "-3.0:real"}}));
    EXPECT_EQ(sql.rows("SELECT layout, fit LIKE 'F1 C 10 (columns 1-10): 5 of 5 records fit%' FROM people_layout"),
              (Rows{{inferred, "1"}}));
  }
  // Another file in its place, whose records would show other fields.
  writeBytes(path("people.sdf"), "Smith     19800517T 1234.50 12\r\n\x1a");
  {
    Connection sql(database);
    EXPECT_EQ(sql.rows("SELECT F1, F4 FROM people"), (Rows{{"Smith", "1234.5"}}));
    ASSERT_EQ(sql.run("ALTER TABLE people RENAME TO \"odd \"\"name\""), "");
  }
  {
    Connection sql(database);
    EXPECT_EQ(sql.rows("SELECT layout FROM \"odd \"\"name_layout\""), (Rows{{inferred}}));
    EXPECT_EQ(sql.rows("SELECT F2 FROM \"odd \"\"name\""), (Rows{{"1980-05-17"}}));
    ASSERT_EQ(sql.run("DROP TABLE \"odd \"\"name\""), "");
    EXPECT_EQ(sql.rows("SELECT count(*) FROM sqlite_schema"), (Rows{{"0"}}));
    EXPECT_TRUE(fs::exists(path("people.sdf")));

    // A kept layout that is gone or no layout is named, not guessed again.
    ASSERT_EQ(declare(sql, "t", "people.sdf", "INFER"), "");
    ASSERT_EQ(sql.run("UPDATE t_layout SET layout = 'F1:X:3'"), "");
  }
  {
    Connection sql(database);
    EXPECT_NE(sql.run("SELECT * FROM t").find("the layout found then, kept in t_layout, is no layout: "),
              std::string::npos);
    ASSERT_EQ(sql.run("DROP TABLE t_layout"), "");
  }
  Connection sql(database);
  EXPECT_NE(sql.run("SELECT * FROM t").find("kept in t_layout, is missing; drop the table and declare it again"),
            std::string::npos);

  // Nothing to infer from: an export, a file of no record, a missing file.
  writeBytes(path("empty.sdf"), "\x1a");
  EXPECT_NE(declare(sql, "out", "out.sdf", "infer", "mode='create'").find("an export (mode=create) needs its layout"),
            std::string::npos);
  EXPECT_NE(declare(sql, "e", "empty.sdf", "infer").find("holds no record"), std::string::npos);
  EXPECT_NE(declare(sql, "m", "missing.sdf", "infer").find("missing.sdf"), std::string::npos);
  EXPECT_EQ(sql.rows("SELECT name FROM sqlite_schema WHERE name LIKE '%layout'"), Rows{});  // none left behind
}

TEST_F(SqliteTest, CharsetsConvertBothWays) {
  writeBytes(path("latin.sdf"), "Caf\xe9 \x80\r\n\x1a");
  Connection sql;
  ASSERT_EQ(declare(sql, "latin", "latin.sdf", "NAME:C:6", "charset='windows-1252'"), "");
  ASSERT_EQ(declare(sql, "out", "out.sdf", "NAME:C:6", "charset='windows-1252', mode='create'"), "");
  EXPECT_EQ(sql.rows("SELECT NAME FROM latin"), (Rows{{"Caf\xc3\xa9 \xe2\x82\xac"}}));
  ASSERT_EQ(sql.run("INSERT INTO out SELECT * FROM latin"), "");
  EXPECT_EQ(readBytes(path("out.sdf")), readBytes(path("latin.sdf")));
  EXPECT_NE(sql.run("INSERT INTO out VALUES ('\xce\xa9')").find("'\xce\xa9' (U+03A9) is not in windows-1252"),
            std::string::npos);

  // An OEM code page beside it, every byte its own character both ways (0xC4 is U+2500).
  writeBytes(path("oem.sdf"), "Caf\x82\xc4 \r\n\x1a");
  ASSERT_EQ(declare(sql, "oem", "oem.sdf", "NAME:C:6", "charset='cp437'"), "");
  ASSERT_EQ(declare(sql, "oemout", "oemout.sdf", "NAME:C:6", "charset='cp437', mode='create'"), "");
  EXPECT_EQ(sql.rows("SELECT o.NAME, l.NAME FROM oem o, latin l"),
            (Rows{{"Caf\xc3\xa9\xe2\x94\x80", "Caf\xc3\xa9 \xe2\x82\xac"}}));
  ASSERT_EQ(sql.run("INSERT INTO oemout SELECT * FROM oem"), "");
  EXPECT_EQ(readBytes(path("oemout.sdf")), readBytes(path("oem.sdf")));
}

// Every failure the runtime can make, at every call of a read and an export:
// the statement fails with the driver's message or succeeds whole, the
// target is the old file or the whole new one, and no block is left.
TEST_F(SqliteTest, InjectedFailuresFailTheStatementCleanly) {
  const std::string source = peopleLines(400) + "\x1a";
  const std::string before = "Kept      19991231T    1.00\r\n\x1a";
  writeBytes(path("source.sdf"), source);
  {
    Connection sql;  // the driver is loaded and registered once for the process
    ASSERT_EQ(declare(sql, "src", "source.sdf", kPeopleLayout), "");
  }
  const std::int64_t blocks = runtime::liveBlocks();
  const runtime::Service services[] = {runtime::Service::HostAlloc, runtime::Service::HostFileOpen,
                                       runtime::Service::HostFileRead, runtime::Service::HostFileWrite,
                                       runtime::Service::HostFileSeek};
  int failures = 0;
  for (runtime::Service service : services) {
    for (std::uint64_t n = 1;; ++n) {
      writeBytes(path("out.sdf"), before);
      std::string error;
      std::uint64_t injected = 0;
      {
        Connection sql;
        ASSERT_EQ(declare(sql, "src", "source.sdf", kPeopleLayout), "");
        ASSERT_EQ(declare(sql, "out", "out.sdf", kPeopleLayout, "mode='create'"), "");
        runtime::failCall(service, n, false);
        error = sql.run("INSERT INTO out SELECT * FROM src");
        injected = runtime::injectedFailures(service);
        runtime::clearFaults();
      }
      if (error.empty()) {
        EXPECT_EQ(readBytes(path("out.sdf")), source) << static_cast<int>(service) << " call " << n;
      } else {
        ++failures;
        EXPECT_EQ(readBytes(path("out.sdf")), before) << error;
      }
      EXPECT_EQ(files(), (std::vector<std::string>{"out.sdf", "source.sdf"})) << error;
      EXPECT_EQ(runtime::liveBlocks(), blocks) << static_cast<int>(service) << " call " << n;
      if (injected == 0) break;
    }
  }
  EXPECT_GT(failures, 4);
}

// A rollback to a savepoint that cannot write the records out to cut them
// back leaves a transaction that cannot commit; the target stays.
TEST_F(SqliteTest, ACutBackThatFailsKeepsTheTransactionFromCommitting) {
  const std::string before = "Kept      19991231T    1.00\r\n\x1a";
  writeBytes(path("source.sdf"), peopleLines(400) + "\x1a");
  writeBytes(path("out.sdf"), before);
  Connection sql;
  ASSERT_EQ(declare(sql, "src", "source.sdf", kPeopleLayout), "");
  ASSERT_EQ(declare(sql, "out", "out.sdf", kPeopleLayout, "mode='append'"), "");
  ASSERT_EQ(sql.run("BEGIN; INSERT INTO out SELECT * FROM src WHERE rowid <= 10; SAVEPOINT s;"
                    "INSERT INTO out SELECT * FROM src"),
            "");
  runtime::failCall(runtime::Service::HostFileWrite, 1, true);
  sql.run("ROLLBACK TO s");
  runtime::clearFaults();
  EXPECT_NE(sql.run("COMMIT").find("failed after appending records"), std::string::npos);
  EXPECT_NE(sqlite3_get_autocommit(sql.db()), 0);
  EXPECT_EQ(readBytes(path("out.sdf")), before);
  EXPECT_EQ(files(), (std::vector<std::string>{"out.sdf", "source.sdf"}));
  // The next transaction starts afresh.
  ASSERT_EQ(sql.run("INSERT INTO out SELECT * FROM src WHERE rowid = 1"), "");
  EXPECT_EQ(readBytes(path("out.sdf")), before.substr(0, 29) + peopleLines(1) + "\x1a");
}

TEST_F(SqliteTest, ReadFailureBecomesTheStatementsError) {
  writeBytes(path("many.sdf"), peopleLines(1000) + "\x1a");
  Connection sql;
  ASSERT_EQ(declare(sql, "p", "many.sdf", kPeopleLayout), "");
  runtime::failCall(runtime::Service::HostFileRead, 3, true);
  const std::string error = sql.run("SELECT sum(AMOUNT) FROM p");
  runtime::clearFaults();
  EXPECT_NE(error.find("many.sdf: "), std::string::npos) << error;
  EXPECT_NE(error.find("[SDF/"), std::string::npos) << error;
  EXPECT_EQ(sql.rows("SELECT count(*) FROM p"), (Rows{{"1000"}}));
}

TEST_F(SqliteTest, ConnectionsInThreadsReadTheirOwnFiles) {
  const int kThreads = 4;
  for (int t = 0; t < kThreads; ++t)
    writeBytes(path(std::string("f").append(std::to_string(t)).append(".sdf")), peopleLines(300 * (t + 1)));
  std::vector<Rows> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Connection sql;
      declare(sql, "p", std::string("f").append(std::to_string(t)).append(".sdf"), kPeopleLayout);
      for (int pass = 0; pass < 3; ++pass) results[t] = sql.rows("SELECT count(*), sum(AMOUNT), max(NAME) FROM p");
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    const int count = 300 * (t + 1);
    std::ostringstream sum;
    sum << count * (count + 1) / 2 + count * 0.25;
    EXPECT_EQ(results[t], (Rows{{std::to_string(count), sum.str() + ".0", count >= 999 ? "P999" : "P99"}})) << t;
  }
}

}  // namespace
