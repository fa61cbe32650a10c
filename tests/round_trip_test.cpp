// The round-trip property: random layouts and random records of every type,
// with the edge values (the widest numbers that fit, negative numbers, zero
// decimals, the empty date, blanks, every byte a character field can hold),
// exported and imported again value for value; and the same through
// `sdf write` and `sdf read`.
#include <sys/wait.h>
#include <cmath>
#include <random>

#include "tests/support.h"

namespace sdftest {
namespace {

struct Value {
  std::string text;     // character fields, as stored (width bytes)
  std::int64_t scaled;  // numeric fields: the value times 10^decimals
  std::int32_t day;     // date fields
  bool flag;            // logical fields
};

// Source of the random layouts and values. All draws come from one seeded engine, so a run repeats
// with the same build; an added or dropped draw changes every layout and value after it.
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  Layout layout() {
    Layout layout;
    int fields = 1 + pick(8);
    for (int i = 0; i < fields; ++i) {
      sdftable::LayoutField field{joined("F", i), FieldType::character, 0, 0};
      switch (pick(4)) {
        case 0: field.type = FieldType::character, field.width = 1 + pick(30); break;
        case 1: {
          field.type = FieldType::numeric;
          field.width = 1 + pick(15);
          // A point needs a digit before and after it, so decimals start at width 3. The draw
          // gives 1 to width - 2: exactly 1 for width 3, and 1 to 6 for width 8.
          field.decimals = field.width >= 3 && pick(2) ? pick(field.width - 2) + 1 : 0;
          if (field.decimals + 2 > field.width) field.decimals = 0;
          break;
        }
        case 2: field.type = FieldType::date, field.width = 8; break;
        default: field.type = FieldType::logical, field.width = 1; break;
      }
      layout.push_back(field);
    }
    return layout;
  }

  // Bytes a character field holds and gives back: all but NUL, LF, CR and 0x1A.
  Value value(const sdftable::LayoutField& field, bool utf8Only) {
    // Starts with blanks over the full width, so a character value shorter than its field is
    // already padded the way the table returns it.
    Value v{std::string(field.width, ' '), 0, 0, false};
    switch (field.type) {
      case FieldType::character: {
        int kind = pick(4);
        if (kind == 0) break;  // blanks
        std::size_t length = 1 + pick(field.width);
        for (std::size_t i = 0; i < length; ++i) {
          unsigned char c;
          // Draws again for the bytes that end a line or the file. With utf8Only the range is 0x20
          // to 0x7E, which is valid UTF-8 byte by byte; otherwise it is 1 to 255.
          do {
            c = static_cast<unsigned char>(utf8Only ? 0x20 + pick(0x5F) : 1 + pick(255));
          } while (c == '\n' || c == '\r' || c == 0x1a);
          v.text[i] = static_cast<char>(c);
        }
        break;
      }
      case FieldType::numeric: {
        // Integer digits that fit: width minus the point and decimals, minus one for a sign.
        int room = static_cast<int>(field.width) - (field.decimals ? static_cast<int>(field.decimals) + 1 : 0);
        bool negative = room > 1 && pick(2);
        int digits = negative ? room - 1 : room;
        // Keeps the number within 15 significant digits, which a double carries there and back
        // without loss.
        digits = std::min(digits, 15 - static_cast<int>(field.decimals));
        std::int64_t limit = 1;
        // The limit is the first scaled value that no longer fits. For a negative number of width
        // 8 with 2 decimals, 4 + 2 digits give 1000000, so the widest is -9999.99, exactly 8
        // characters.
        for (int i = 0; i < digits + static_cast<int>(field.decimals); ++i) limit *= 10;
        // A third of the draws take the widest number, which random ones would seldom hit.
        std::int64_t scaled = pick(3) == 0 ? limit - 1
                                           : static_cast<std::int64_t>(random_() % static_cast<std::uint64_t>(limit));
        v.scaled = negative ? -scaled : scaled;
        break;
      }
      case FieldType::date:
        // Day 0 stands for the empty date. Days stop at 28 because every month has them; a day
        // missing from its month would turn into 0 as well.
        v.day = pick(5) == 0 ? 0 : runtime::dayNumber(1 + pick(9999), 1 + pick(12), 1 + pick(28));
        break;
      case FieldType::logical: v.flag = pick(2); break;
    }
    return v;
  }

  // Returns 0 to n - 1; n must be above zero. With n = 2 it serves as a coin toss.
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

 private:
  std::mt19937_64 random_;
};

double scale(unsigned decimals) { return std::pow(10.0, decimals); }

TEST(RoundTrip, ThroughTheTableApi) {
  TempDir dir;
  hostdb::Database db(modulePath());
  Generator generate(20261222);
  int cases = 0, records = 0;
  for (int round = 0; round < 200; ++round) {
    Layout layout = generate.layout();
    std::vector<std::vector<Value>> rows(1 + generate.pick(40));
    for (auto& row : rows) {
      for (const auto& field : layout) row.push_back(generate.value(field, false));
    }
    std::string path = dir.path("rt" + std::to_string(round) + ".sdf");
    sdftable::Table out = sdftable::Table::create(db, path, layout);
    for (const auto& row : rows) {
      out.append();
      for (unsigned i = 0; i < layout.size(); ++i) {
        const Value& v = row[i];
        switch (layout[i].type) {
          case FieldType::character: out.putString(i, v.text); break;
          case FieldType::numeric:
            // Whole numbers that fit an Int go in through either call, so both ways of storing are
            // covered. The draw comes last in the condition and is only made when there is a
            // choice.
            if (layout[i].decimals == 0 && v.scaled >= INT32_MIN && v.scaled <= INT32_MAX && generate.pick(2)) {
              out.putInteger(i, static_cast<Int>(v.scaled));
            } else {
              out.putNumber(i, static_cast<double>(v.scaled) / scale(layout[i].decimals));
            }
            break;
          case FieldType::date: out.putDate(i, v.day); break;
          case FieldType::logical: out.putLogical(i, v.flag); break;
        }
      }
    }
    out.close();
    // The 2 is the CR LF of each line, and the 1 added below is the final 0x1A. Three records with
    // fields of 10 bytes in all make 3 * 12 + 1 = 37 bytes.
    std::size_t lineLength = 2;
    for (const auto& field : layout) lineLength += field.width;
    ASSERT_EQ(readBytes(path).size(), rows.size() * lineLength + 1);

    sdftable::Table in = sdftable::Table::open(db, path, layout);
    ASSERT_EQ(in.reccount(), static_cast<Int>(rows.size()));
    for (const auto& row : rows) {
      // No move is needed before the first record, as the open leaves the table on it.
      ASSERT_FALSE(in.eof());
      for (unsigned i = 0; i < layout.size(); ++i) {
        const Value& v = row[i];
        switch (layout[i].type) {
          case FieldType::character: EXPECT_EQ(in.getString(i), v.text); break;
          case FieldType::numeric:
            // Decimals such as 0.29 have no exact double, and 0.29 * 100 comes out just below 29.
            // Rounding brings back the integer that was stored.
            EXPECT_EQ(std::llround(in.getNumber(i) * scale(layout[i].decimals)), v.scaled) << layout[i].width;
            break;
          case FieldType::date: EXPECT_EQ(in.getDate(i), v.day); break;
          case FieldType::logical: EXPECT_EQ(in.getLogical(i), v.flag); break;
        }
      }
      in.skip(1);
      ++records;
    }
    EXPECT_TRUE(in.eof());
    ++cases;
  }
  std::printf("round trips through the table API: %d layouts, %d records\n", cases, records);
}

// Writes a layout in the form of the --layout option: name and type letter, then the width for
// character and numeric fields, then the decimals unless they are 0. Dates and logicals go without
// a width, theirs being fixed at 8 and 1.
std::string layoutArgument(const Layout& layout) {
  std::string text;
  for (const auto& field : layout) {
    if (!text.empty()) text += ",";
    text += field.name + ":" + static_cast<char>(field.type);
    if (field.type == FieldType::character || field.type == FieldType::numeric) text += joined(":", field.width);
    if (field.decimals) text += joined(":", field.decimals);
  }
  return text;
}

// Gives the cell exactly as `sdf read` has to print it, since the test feeds this text in and
// compares the output with it byte for byte. Trailing blanks are cut because padding cannot be
// told from data; for a blank field find_last_not_of gives npos, and adding 1 makes that length 0.
std::string csvText(const sdftable::LayoutField& field, const Value& v) {
  switch (field.type) {
    case FieldType::character: return csvCell(v.text.substr(0, v.text.find_last_not_of(' ') + 1));
    case FieldType::numeric: {
      std::string digits = std::to_string(v.scaled < 0 ? -v.scaled : v.scaled);
      if (field.decimals) {
        // Adds zeros until one digit stands before the point: 5 with two decimals becomes 005 and
        // then 0.05.
        if (digits.size() <= field.decimals) digits.insert(0, field.decimals + 1 - digits.size(), '0');
        digits.insert(digits.size() - field.decimals, 1, '.');
      }
      return (v.scaled < 0 ? "-" : "") + digits;
    }
    case FieldType::date: {
      if (v.day == 0) return "";
      runtime::CivilDate date = runtime::civilDate(v.day);
      char text[11];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
      return text;
    }
    case FieldType::logical: return v.flag ? "true" : "false";
  }
  return "";
}

TEST(RoundTrip, ThroughSdfWriteAndRead) {
  TempDir dir;
  Generator generate(4242);
  int cases = 0;
  for (int round = 0; round < 40; ++round) {
    Layout layout = generate.layout();
    std::string csv;
    for (std::size_t i = 0; i < layout.size(); ++i) csv += (i ? "," : "") + layout[i].name;
    csv += "\n";
    for (int r = 1 + generate.pick(30); r > 0; --r) {
      for (std::size_t i = 0; i < layout.size(); ++i) {
        csv += joined(i ? "," : "", csvText(layout[i], generate.value(layout[i], true)));
      }
      csv += "\n";
    }
    writeBytes(dir.path("in.csv"), csv);
    // The && runs the read only after a successful write, so the one status checked below covers
    // both. Arguments stand in single quotes, so the temporary path must not contain one.
    std::string command = joined("'", SDF_TEST_CLI, "' write '", dir.path("rt.sdf"), "' --layout '",
                                 layoutArgument(layout), "' --input '", dir.path("in.csv"), "' && '", SDF_TEST_CLI,
                                 "' read '", dir.path("rt.sdf"), "' --layout '", layoutArgument(layout), "' > '",
                                 dir.path("out.csv"), "'");
    int status = std::system(command.c_str());
    // system returns a wait status, not an exit code; WIFEXITED rules out a shell that was ended
    // by a signal.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    EXPECT_EQ(readBytes(dir.path("out.csv")), csv) << layoutArgument(layout);
    ++cases;
  }
  std::printf("round trips through sdf write and sdf read: %d layouts\n", cases);
}

}  // namespace
}  // namespace sdftest
