// Character conversion on both paths with a real OEM code page, and the
// native setting that turns it off without asking the host.
#include "tests/support.h"

namespace sdftest {
namespace {

// Small literal files go through openTable and createTable, and the tests compare field texts, raw
// file bytes and host call counts. Two switches decide the path: bytes are converted only with the
// native setting off and conversion active. Both belong to the runtime rather than to a table, so
// each test sets what it needs before it opens one.
class CharsetTest : public ModuleTest {};

// "Café über" and "naïve" in CP437: é 0x82, ü 0x81, ï 0x8B.
const std::string kCp437 =
    "Caf\x82 \x81"
    "ber\r\nna\x8bve    \r\n\x1a";
// The literal is split because a hex escape takes every hex digit after it: "\xfcber" would read b
// and e as part of the escape.
const std::string kHostLine1 =
    "Caf\xe9 \xfc"
    "ber";  // Windows-1252
// getString keeps trailing blanks: 5 letters and 4 blanks fill the width of 9.
const std::string kHostLine2 = "na\xefve    ";
const Layout kText = {{"TEXT", FieldType::character, 9, 0}};

TEST_F(CharsetTest, Cp437FileReadsAsWindows1252AndIsWrittenBackIdentically) {
  runtime::setNativeCharset(false);
  runtime::setConversionActive(true);
  std::vector<std::string> read;
  {
    sdftable::Table table = openTable(kCp437, kText);
    while (!table.eof()) {
      read.push_back(table.getString(0));
      table.skip(1);
    }
  }
  EXPECT_EQ(read, (std::vector<std::string>{kHostLine1, kHostLine2}));
  sdftable::Table copy = createTable("copy.txt", kText);
  for (const std::string& record : read) {
    copy.append();
    copy.putString(0, record);
  }
  copy.close();
  EXPECT_EQ(readBytes(dir_.path("copy.txt")), kCp437);
}

TEST_F(CharsetTest, NativeSettingUsesFileBytesAndNeverAsksTheHost) {
  runtime::setConversionActive(true);  // setting 44 is true: conversion does not apply
  // Zeroes the counters so that the checks at the end cover this test's calls alone.
  runtime::resetCalls();
  {
    sdftable::Table table = openTable(kCp437, kText);
    EXPECT_EQ(table.getString(0),
              "Caf\x82 \x81"
              "ber");
    EXPECT_EQ(sdftable::TableInternals::area(table)->nativeCharset, 1);
    sdftable::Table copy = createTable("copy.txt", kText);
    copy.append();
    // 0xE9 is é in Windows-1252 and would become 0x82 if converted; both bytes must arrive
    // unchanged, followed by 7 blanks up to width 9.
    copy.putString(0, "\x82\xe9");
    copy.close();
  }
  EXPECT_EQ(readBytes(dir_.path("copy.txt")), "\x82\xe9       \r\n\x1a");
  EXPECT_EQ(runtime::calls(Service::HostConversionActive), 0u);
  EXPECT_EQ(runtime::calls(Service::HostConvertFromFile), 0u);
  EXPECT_EQ(runtime::calls(Service::HostConvertToFile), 0u);
}

TEST_F(CharsetTest, ConversionSwitchedOffLeavesBytesAlone) {
  runtime::setNativeCharset(false);
  sdftable::Table table = openTable(kCp437, kText);
  EXPECT_EQ(sdftable::TableInternals::area(table)->nativeCharset, 0);
  EXPECT_EQ(table.getString(0),
            "Caf\x82 \x81"
            "ber");
  // Unlike under the native setting, the host is asked here, and its answer leaves the bytes
  // alone.
  EXPECT_GT(runtime::calls(Service::HostConversionActive), 0u);
}

TEST_F(CharsetTest, Cp850IsSettable) {
  runtime::setNativeCharset(false);
  runtime::setConversionActive(true);
  ASSERT_TRUE(runtime::setFileCodePage("CP850"));
  // 0xD0 tells the pages apart: ð in CP850, a box-drawing character in CP437.
  sdftable::Table table = openTable("\xd0\x82\r\n", {{"TEXT", FieldType::character, 2, 0}});
  EXPECT_EQ(table.getString(0), "\xf0\xe9");  // ð é
  // A refused name must leave the page set before in force.
  EXPECT_FALSE(runtime::setFileCodePage("NO-SUCH-PAGE"));
  EXPECT_EQ(runtime::fileCodePage(), "CP850");
}

TEST_F(CharsetTest, LineStructureBytesAreKept) {
  ASSERT_TRUE(runtime::setFileCodePage("CP437"));
  for (unsigned char kept : {0x00, 0x0A, 0x0D, 0x1A}) {
    // Converted in place, so a copy keeps `kept` for comparison.
    unsigned char byte = kept;
    HostConvertToFile(&byte, &byte, 1);
    EXPECT_EQ(byte, kept);
    HostConvertFromFile(&byte, &byte, 1);
    EXPECT_EQ(byte, kept);
  }
  // The argument is a Windows-1252 byte, not a file byte: 0x80 in CP437 itself is Ç.
  EXPECT_FALSE(runtime::fileCodePageHolds(0x80));  // the euro sign has no CP437 character
  EXPECT_TRUE(runtime::fileCodePageHolds(0xe9));
}

}  // namespace
}  // namespace sdftest
