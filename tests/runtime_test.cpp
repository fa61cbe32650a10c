// The host runtime's own conversions: number text, number parsing, dates,
// host strings and the file services' edges.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include "tests/support.h"

namespace sdftest {
namespace {

TEST(RuntimeNumbers, FixedWidthText) {
  struct Case {
    double value;
    UInt width;
    UInt decimals;
    const char* text;
  };
  // Text is right-aligned, and a value that does not fit fills the field with asterisks: 100000
  // with 2 decimals needs 9 characters of 8. A value rounded to zero loses its sign, and the exact
  // ties 0.125 and 2.5 go to the even digit.
  const Case cases[] = {
      {1234.5, 8, 2, " 1234.50"},
      {-3, 8, 2, "   -3.00"},
      {0, 5, 0, "    0"},
      {-0.001, 6, 2, "  0.00"},
      {99999.99, 8, 2, "99999.99"},
      {100000, 8, 2, "********"},
      {-9999.99, 8, 2, "-9999.99"},
      {-10000, 8, 2, "********"},
      {0.125, 4, 2, "0.12"},
      {2.5, 1, 0, "2"},
      {7, 3, 3, "***"},
      {1e300, 10, 0, "**********"},
  };
  std::string out;
  for (const Case& c : cases) {
    // The same string serves all cases, so formatNumber has to replace its content and not append
    // to it.
    runtime::formatNumber(c.value, c.width, c.decimals, out);
    EXPECT_EQ(out, c.text) << c.value << " " << c.width << "." << c.decimals;
  }
}

TEST(RuntimeNumbers, TextReadsUpToTheFirstOtherCharacter) {
  // Reading stops without an error at a second point, a letter or a blank after the digits, and
  // text with no digit gives 0. The 2 decimals passed below do not scale the result: "12ab" is 12,
  // not 0.12.
  const std::pair<const char*, double> cases[] = {{"   12.50", 12.5}, {"  -3", -3}, {"+7", 7}, {"        ", 0},
                                                  {"1.2.3", 1.2},     {"12ab", 12}, {"-", 0},  {"****", 0},
                                                  {" .5", 0.5},       {"1 234", 1}, {"", 0}};
  for (auto [text, expected] : cases) {
    ValueRecord value{};
    HostNumberFromText(&value, runtime::makeString(text), 8, 2);
    EXPECT_EQ(value.type, type::kFloat);
    EXPECT_DOUBLE_EQ(value.number, expected) << "'" << text << "'";
  }
}

// Texts of every shape a field may hold, against the plain reading of the
// same rule: blanks, a sign, the digits and one point up to the first other
// character, read exactly.
TEST(RuntimeNumbers, TextOfAnyShapeReadsAsItsLeadingNumber) {
  std::mt19937 random(1222);
  const std::string pieces = "0123456789.  -+x*";
  for (int round = 0; round < 20000; ++round) {
    // Up to three blanks, perhaps a sign, then up to 59 characters, one in eight drawn from all
    // the pieces and the rest digits. Many texts thus have more digits than a double can hold and
    // test the rounding too.
    std::string text(random() % 4, ' ');
    if (random() % 3 == 0) text += "-+"[random() % 2];
    const std::size_t length = random() % 60;
    for (std::size_t i = 0; i < length; ++i) {
      text += random() % 8 == 0 ? pieces[random() % pieces.size()] : static_cast<char>('0' + random() % 10);
    }
    std::size_t at = text.find_first_not_of(' ');
    // For blank or empty text the scan starts at the end, so the checks below read nothing and the
    // expected value stays 0.
    at = at == std::string::npos ? text.size() : at;
    bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    std::size_t end = at;
    bool point = false;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || (text[end] == '.' && !point))) {
      point = point || text[end] == '.';
      ++end;
    }
    double expected = 0;
    // A lone sign or point has no digit to convert and counts as 0. The sign is applied by hand
    // because from_chars does not accept a plus.
    if (text.substr(at, end - at).find_first_of("0123456789") != std::string::npos) {
      std::from_chars(text.data() + at, text.data() + end, expected, std::chars_format::fixed);
      if (negative) expected = -expected;
    }
    ValueRecord value{};
    HostNumberFromText(&value, runtime::makeString(text), static_cast<UInt>(text.size()), 2);
    ASSERT_EQ(value.number, expected) << "'" << text << "'";
    // Gives the strings back in each round; otherwise the arena would grow through all 20000.
    runtime::releaseStrings();
  }
}

TEST(RuntimeDates, DayNumbersAndText) {
  // Day numbers are Julian day numbers. What is no date, such as February 29 of 2023 or any day of
  // year 0, gives 0, the number of the empty date.
  EXPECT_EQ(runtime::dayNumber(2000, 1, 1), 2451545);
  EXPECT_EQ(runtime::dayNumber(2023, 2, 29), 0);
  EXPECT_EQ(runtime::dayNumber(2024, 2, 29), 2460370);
  EXPECT_EQ(runtime::dayNumber(0, 1, 1), 0);
  runtime::CivilDate date = runtime::civilDate(2460370);
  EXPECT_EQ(date.year, 2024);
  EXPECT_EQ(date.month, 2);
  EXPECT_EQ(date.day, 29);
  for (const char* text : {"00010101", "99991231", "19700101", "20240229"}) {
    ValueRecord value{};
    HostDateFromText(&value, runtime::makeString(text));
    char buffer[9];
    buffer[8] = 'x';
    HostDateToText(&value, buffer);
    EXPECT_EQ(std::string(buffer, 9), std::string(text) + "x");  // the ninth byte is the caller's
  }
  // Every day of the calendar reads back from its text as its own number.
  const std::int32_t first = runtime::dayNumber(1, 1, 1);
  const std::int32_t last = runtime::dayNumber(9999, 12, 31);
  // Goes through all of the more than 3.6 million days, so leap years and the ends of months and
  // centuries need no cases of their own.
  for (std::int32_t day = first; day <= last; ++day) {
    runtime::CivilDate civil = runtime::civilDate(day);
    char text[9];
    std::snprintf(text, sizeof text, "%04d%02d%02d", civil.year, civil.month, civil.day);
    ValueRecord value{};
    HostDateFromText(&value, runtime::makeString(text));
    ASSERT_EQ(static_cast<std::int32_t>(value.value), day) << text;
    runtime::releaseStrings();
  }
  // 9999 years of 365 days are 3649635, and the leap days are 2499 - 99 + 24 = 2424: the Gregorian
  // rule, applied back to year 1.
  EXPECT_EQ(last - first + 1, 3652059);  // days from 0001-01-01 to 9999-12-31
  EXPECT_EQ(first, runtime::kFirstDayNumber);
  EXPECT_EQ(last, runtime::kLastDayNumber);
  // Blanks, a letter, month 13, year 0 and a text that is too short all read as the empty date,
  // which is written back as eight blanks.
  for (const char* text : {"        ", "2023022x", "20231301", "00000101", "2024"}) {
    ValueRecord value{};
    HostDateFromText(&value, runtime::makeString(text));
    EXPECT_EQ(value.value, 0u) << text;
    char buffer[9];
    buffer[8] = 'x';
    HostDateToText(&value, buffer);
    EXPECT_EQ(std::string(buffer, 9), "        x");
  }
}

TEST(RuntimeStrings, FieldCopyPadsAndCuts) {
  ValueRecord value{};
  value.type = type::kString;
  // The string has a NUL in its middle: the copy must go by the stored length, since stopping at
  // the NUL would lose the b. Width 5 adds two blanks, and width 2 cuts the b off.
  value.value = reinterpret_cast<Word>(runtime::makeString(std::string("a\0b", 3)));
  char field[6] = "xxxxx";
  HostStringToField(field, &value, 5);
  EXPECT_EQ(std::string(field, 5), std::string("a\0b  ", 5));
  HostStringToField(field, &value, 2);
  EXPECT_EQ(std::string(field, 2), std::string("a\0", 2));
}

TEST(RuntimeStrings, ArenaIsReusedAfterARelease) {
  // Clears what earlier tests left, so that the sizes measured below come from this test alone.
  runtime::releaseStrings();
  for (int i = 0; i < 100000; ++i) runtime::makeString("a string of some length");
  runtime::releaseStrings();
  // After some 2.3 MB of text, a release may keep a small remainder for reuse, at most 64 KB as
  // checked below. The later rounds of 1000 strings, about 23 KB each, have to fit into it without
  // making it grow.
  const std::size_t held = runtime::arenaBytes();
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 1000; ++i) runtime::makeString("a string of some length");
    runtime::releaseStrings();
  }
  EXPECT_EQ(runtime::arenaBytes(), held);
  EXPECT_LE(held, 64u * 1024);
}

TEST(RuntimeFiles, NoFileHandleTouchesNothing) {
  char buffer[4] = {'k', 'e', 'e', 'p'};
  // Both 0 and -1 count as no file: every service answers -1, and the read leaves the buffer
  // alone.
  for (FileHandle handle : {0, -1}) {
    EXPECT_EQ(HostFileRead(handle, buffer, 4), -1);
    EXPECT_EQ(HostFileWrite(handle, buffer, 4), -1);
    EXPECT_EQ(HostFileSeek(handle, 0, 2), -1);
    EXPECT_EQ(HostFileClose(handle), -1);
  }
  EXPECT_EQ(std::string(buffer, 4), "keep");
}

TEST(RuntimeFiles, ExtensionIsAddedOnlyWhenTheNameHasNone) {
  TempDir dir;
  writeBytes(dir.path("a.SDF"), "1");
  writeBytes(dir.path("b.txt"), "2");
  ErrorRecord error{};
  const char* path = nullptr;
  // The name has no extension, so the default is added, and path receives the name actually
  // opened. The second open passes the same default, but b.txt must stay as it is.
  FileHandle handle = HostFileOpen(dir.path("a").c_str(), ".SDF", kOpenForReading, &error, &path);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(std::string(path), dir.path("a.SDF"));
  HostFileClose(handle);
  handle = HostFileOpen(dir.path("b.txt").c_str(), ".SDF", kOpenForReading, &error, &path);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(std::string(path), dir.path("b.txt"));
  HostFileClose(handle);
  EXPECT_EQ(HostFileOpen(dir.path("b.txt").c_str(), "", 0x7, &error, &path), -1);
}

// A handle read in order reads ahead of its caller; whatever the order of
// reads and moves, every call answers what the file holds at the position.
TEST(RuntimeFiles, ReadsAndMovesAnswerWhatTheFileHolds) {
  TempDir dir;
  std::mt19937 random(7);
  // The 13 extra bytes keep the size off any round block, so the last read is a short one.
  std::string bytes(700 * 1024 + 13, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  writeBytes(dir.path("data"), bytes);
  ErrorRecord error{};
  const char* path = nullptr;
  const FileHandle handle = HostFileOpen(dir.path("data").c_str(), "", kOpenForReading, &error, &path);
  ASSERT_NE(handle, -1);
  long long at = 0;  // where the file position should be
  // Must hold the largest count drawn below: 600000 of its 614400 bytes.
  std::vector<char> buffer(600 * 1024);
  for (int step = 0; step < 4000; ++step) {
    const unsigned choice = random() % 100;
    if (choice < 85) {  // mostly short reads in order, now and then a large one
      const UInt count = choice < 80 ? 1 + random() % 9000 : 1 + random() % 600000;
      const Int got = HostFileRead(handle, buffer.data(), count);
      // A read across the end gives the bytes that are left, and one at the end gives 0 rather
      // than -1.
      const long long expected = std::min<long long>(count, static_cast<long long>(bytes.size()) - at);
      ASSERT_EQ(got, expected) << "step " << step;
      ASSERT_EQ(std::string(buffer.data(), static_cast<std::size_t>(got)),
                bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(got)))
          << "step " << step;
      at += got;
    } else {
      const Int origin = static_cast<Int>(random() % 3);
      const long long target = random() % (bytes.size() + 1);
      // The same target is expressed from the start, the current position or the end. In the last
      // case the unsigned size makes the difference wrap, and storing it as long long gives the
      // negative offset back: target 10 of 716813 bytes is -716803.
      const long long offset = origin == 0 ? target : origin == 1 ? target - at : target - bytes.size();
      ASSERT_EQ(HostFileSeek(handle, static_cast<FileOffset>(offset), origin), target) << "step " << step;
      at = target;
    }
  }
  // The end is not remembered: bytes added behind it are read on.
  ASSERT_EQ(HostFileSeek(handle, 0, 2), static_cast<FileOffset>(bytes.size()));
  EXPECT_EQ(HostFileRead(handle, buffer.data(), 100), 0);
  {
    // The inner block closes the stream, which writes its buffer out; without that the read below
    // could still find nothing.
    std::ofstream more(dir.path("data"), std::ios::binary | std::ios::app);
    more << "added";
  }
  ASSERT_EQ(HostFileRead(handle, buffer.data(), 100), 5);
  EXPECT_EQ(std::string(buffer.data(), 5), "added");
  EXPECT_EQ(HostFileClose(handle), 0);
}

}  // namespace
}  // namespace sdftest
