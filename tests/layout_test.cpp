// The record layout: start columns, forced widths, fields that are not
// stored, and the limits of the announced field count.
#include "tests/support.h"

namespace sdftest {
namespace {

class LayoutTest : public ModuleTest {};

FieldDescriptor descriptor(Word type, Word width, Word decimals = 0) {
  FieldDescriptor field{};
  field.type = type;
  field.width = width;
  field.decimals = decimals;
  return field;
}

TEST_F(LayoutTest, WorkedExampleStartColumnsAndForcedWidths) {
  WorkArea* area = layoutArea(workedLayout());
  EXPECT_EQ(area->recordLength, 28u);
  EXPECT_EQ(area->fieldCount, 4u);
  const UInt expected[] = {1, 11, 19, 20};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(area->fieldOffsets[i], expected[i]) << "field " << i;
  // The parent received the date and logical descriptors with widths 8 and 1.
  EXPECT_TRUE(parentLog.saw("AddField 8"));
  EXPECT_TRUE(parentLog.saw("AddField 1"));
  EXPECT_EQ(area->fields[1].width, 8u);
  EXPECT_EQ(area->fields[2].width, 1u);
}

TEST_F(LayoutTest, FieldOfType33IsNotStored) {
  WorkArea* area = db_.newArea(db_.defaultRegistration());
  ASSERT_EQ(call<slot::kSetFieldExtent>(area, 3u), 0);
  FieldDescriptor first = descriptor(type::kString, 5);
  FieldDescriptor skipped = descriptor(type::kNotStored, 4);
  FieldDescriptor last = descriptor(type::kString, 7);
  EXPECT_EQ(call<slot::kAddField>(area, &first), 0);
  parentLog.calls.clear();
  EXPECT_EQ(call<slot::kAddField>(area, &skipped), 0);
  EXPECT_TRUE(parentLog.calls.empty());
  EXPECT_EQ(call<slot::kAddField>(area, &last), 0);
  EXPECT_EQ(area->fieldCount, 2u);
  EXPECT_EQ(area->fieldOffsets[1], 6u);
  EXPECT_EQ(area->recordLength, 13u);
}

TEST_F(LayoutTest, NoStoredFieldReadsEveryLineAsAnEmptyRecord) {
  writeBytes(dir_.path("lines.txt"), "abc\r\n\r\nxyz\n");
  WorkArea* area = openArea(dir_.path("lines.txt"), {});
  EXPECT_EQ(area->recordLength, 1u);
  EXPECT_EQ(area->recordCount, 5);  // 11 bytes / 2
  int records = 0;
  for (UInt eof = 0; call<slot::kEof>(area, &eof) == 0 && eof == 0; call<slot::kSkip>(area, 1)) {
    EXPECT_EQ(area->recordBuffer[0], ' ');
    ++records;
  }
  EXPECT_EQ(records, 3);
}

TEST_F(LayoutTest, FailingParentSetFieldExtentChangesNothing) {
  WorkArea* area = layoutArea(workedLayout());
  UInt* offsets = area->fieldOffsets;
  parentLog.setFieldExtentAnswer = 4;
  EXPECT_EQ(call<slot::kSetFieldExtent>(area, 2u), 4);
  EXPECT_EQ(area->fieldOffsets, offsets);
  EXPECT_EQ(area->recordLength, 28u);
}

TEST_F(LayoutTest, FieldBeyondTheAnnouncedCountIsRefused) {
  WorkArea* area = db_.newArea(db_.defaultRegistration());
  ASSERT_EQ(call<slot::kSetFieldExtent>(area, 1u), 0);
  FieldDescriptor first = descriptor(type::kString, 5);
  FieldDescriptor extra = descriptor(type::kString, 3);
  ASSERT_EQ(call<slot::kAddField>(area, &first), 0);
  parentLog.calls.clear();
  EXPECT_EQ(call<slot::kAddField>(area, &extra), -1);
  EXPECT_TRUE(parentLog.calls.empty());
  EXPECT_EQ(area->recordLength, 6u);
  EXPECT_EQ(area->fieldCount, 1u);
}

// The line of a layout, recordLength + 1 bytes, must be a 32-bit number,
// whatever the width word can hold: a wider field is refused with -1 and
// leaves the layout as it was, which still reads its file.
TEST_F(LayoutTest, FieldThatMakesTheLineTooLongIsRefused) {
  struct Case {
    Word width;
    Int answer;
    UInt recordLength;
  };
  const Word widest = 0xFFFFFFFEu - 6;  // recordLength 0xFFFFFFFE, a line of 2^32 - 1 bytes
  for (const Case& c :
       {Case{~Word{0}, -1, 6}, Case{widest + 1, -1, 6}, Case{Word{0xFFFFFFFFu}, -1, 6}, Case{widest, 0, 0xFFFFFFFEu}}) {
    SCOPED_TRACE(c.width);
    WorkArea* area = db_.newArea(db_.defaultRegistration());
    ASSERT_EQ(call<slot::kSetFieldExtent>(area, 2u), 0);
    FieldDescriptor first = descriptor(type::kString, 5);
    FieldDescriptor wide = descriptor(type::kString, c.width);
    ASSERT_EQ(call<slot::kAddField>(area, &first), 0);
    EXPECT_EQ(call<slot::kAddField>(area, &wide), c.answer);
    EXPECT_EQ(area->recordLength, c.recordLength);
    if (c.answer != 0) {
      EXPECT_EQ(area->fieldCount, 1u);
      std::string path = dir_.path("five.txt");
      writeBytes(path, "abcde\r\n");
      OpenInfo info = hostdb::openInfoFor(path);
      ASSERT_EQ(call<slot::kOpen>(area, &info), 0);
      ValueRecord value{};
      ASSERT_EQ(call<slot::kGetValue>(area, 0u, &value), 0);
      EXPECT_EQ(runtime::stringView(reinterpret_cast<HostString*>(value.value)), "abcde");
    }
    call<slot::kClose>(area);
  }
}

// The record buffer is allocated for the layout the open found: while a file
// is open, in either direction, a field added or a layout begun afresh is
// refused with -1 and the area keeps its layout and its buffers.
TEST_F(LayoutTest, LayoutIsFixedWhileTheFileIsOpen) {
  const std::string path = dir_.path("two.txt");
  writeBytes(path, "abc\r\ndef\r\n");
  for (bool create : {false, true}) {
    SCOPED_TRACE(create ? "created" : "opened");
    WorkArea* area = db_.newArea(db_.defaultRegistration());
    ASSERT_EQ(call<slot::kSetFieldExtent>(area, 2u), 0);
    FieldDescriptor first = descriptor(type::kString, 3);
    ASSERT_EQ(call<slot::kAddField>(area, &first), 0);
    OpenInfo info = hostdb::openInfoFor(create ? dir_.path("new.txt") : path);
    ASSERT_EQ(create ? call<slot::kCreate>(area, &info) : call<slot::kOpen>(area, &info), 0);
    UInt* offsets = area->fieldOffsets;
    unsigned char* buffer = area->recordBuffer;
    parentLog.calls.clear();
    FieldDescriptor wide = descriptor(type::kString, 30);
    EXPECT_EQ(call<slot::kAddField>(area, &wide), -1);
    EXPECT_EQ(call<slot::kSetFieldExtent>(area, 5u), -1);
    EXPECT_TRUE(parentLog.calls.empty());
    EXPECT_EQ(area->recordLength, 4u);
    EXPECT_EQ(area->fieldCount, 1u);
    EXPECT_EQ(area->fieldOffsets, offsets);
    EXPECT_EQ(area->recordBuffer, buffer);
    EXPECT_EQ(call<slot::kSkip>(area, 1), 0);
    if (!create) {
      EXPECT_EQ(recordText(area), "def");
    }
    EXPECT_EQ(call<slot::kAppend>(area, 0u), 0);
    EXPECT_EQ(recordText(area), "   ");
    call<slot::kClose>(area);
    // After the close a new layout is taken again.
    EXPECT_EQ(call<slot::kSetFieldExtent>(area, 1u), 0);
    EXPECT_EQ(call<slot::kAddField>(area, &wide), 0);
    EXPECT_EQ(area->recordLength, 31u);
  }
}

TEST_F(LayoutTest, SecondSetFieldExtentReleasesTheFirstArray) {
  WorkArea* area = layoutArea(workedLayout());
  const std::int64_t blocks = runtime::liveBlocks();
  ASSERT_EQ(call<slot::kSetFieldExtent>(area, 2u), 0);
  EXPECT_EQ(runtime::liveBlocks(), blocks);
  EXPECT_EQ(area->recordLength, 1u);
  EXPECT_EQ(area->fieldOffsets[0], 0u);
}

TEST_F(LayoutTest, FailedAllocationLeavesNoLayout) {
  WorkArea* area = layoutArea(workedLayout());
  const std::int64_t blocks = runtime::liveBlocks();
  runtime::failCall(Service::HostAlloc, 1, false);
  EXPECT_EQ(call<slot::kSetFieldExtent>(area, 4u), -1);
  EXPECT_EQ(area->fieldOffsets, nullptr);
  EXPECT_EQ(runtime::liveBlocks(), blocks - 1);
  FieldDescriptor field = descriptor(type::kString, 5);
  EXPECT_EQ(call<slot::kAddField>(area, &field), -1);
}

}  // namespace
}  // namespace sdftest
