// The host runtime's own conversions: number text, number parsing, dates,
// host strings and the file services' edges.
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
  const Case cases[] = {
      {1234.5, 8, 2, " 1234.50"}, {-3, 8, 2, "   -3.00"},  {0, 5, 0, "    0"},     {-0.001, 6, 2, "  0.00"},
      {99999.99, 8, 2, "99999.99"}, {100000, 8, 2, "********"}, {-9999.99, 8, 2, "-9999.99"}, {-10000, 8, 2, "********"},
      {0.125, 4, 2, "0.12"},    {2.5, 1, 0, "2"},          {7, 3, 3, "***"},       {1e300, 10, 0, "**********"},
  };
  std::string out;
  for (const Case& c : cases) {
    runtime::formatNumber(c.value, c.width, c.decimals, out);
    EXPECT_EQ(out, c.text) << c.value << " " << c.width << "." << c.decimals;
  }
}

TEST(RuntimeNumbers, TextReadsUpToTheFirstOtherCharacter) {
  const std::pair<const char*, double> cases[] = {{"   12.50", 12.5}, {"  -3", -3},  {"+7", 7},     {"        ", 0},
                                                   {"1.2.3", 1.2},     {"12ab", 12},  {"-", 0},      {"****", 0},
                                                   {" .5", 0.5},       {"1 234", 1},  {"", 0}};
  for (auto [text, expected] : cases) {
    ValueRecord value{};
    HostNumberFromText(&value, runtime::makeString(text), 8, 2);
    EXPECT_EQ(value.type, type::kFloat);
    EXPECT_DOUBLE_EQ(value.number, expected) << "'" << text << "'";
  }
}

TEST(RuntimeDates, DayNumbersAndText) {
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
    HostDateToText(&value, buffer);
    EXPECT_STREQ(buffer, text);
  }
  for (const char* text : {"        ", "2023022x", "20231301", "00000101", "2024"}) {
    ValueRecord value{};
    HostDateFromText(&value, runtime::makeString(text));
    EXPECT_EQ(value.value, 0u) << text;
    char buffer[9];
    HostDateToText(&value, buffer);
    EXPECT_STREQ(buffer, "        ");
  }
}

TEST(RuntimeStrings, FieldCopyPadsAndCuts) {
  ValueRecord value{};
  value.type = type::kString;
  value.value = reinterpret_cast<Word>(runtime::makeString(std::string("a\0b", 3)));
  char field[6] = "xxxxx";
  HostStringToField(field, &value, 5);
  EXPECT_EQ(std::string(field, 5), std::string("a\0b  ", 5));
  HostStringToField(field, &value, 2);
  EXPECT_EQ(std::string(field, 2), std::string("a\0", 2));
}

TEST(RuntimeStrings, ArenaIsReusedAfterARelease) {
  runtime::releaseStrings();
  for (int i = 0; i < 100000; ++i) runtime::makeString("a string of some length");
  runtime::releaseStrings();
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

}  // namespace
}  // namespace sdftest
