// Information queries: the codes the driver answers, the codes it hands to
// the parent unchanged, and order information through the area's slot 31.
#include "tests/support.h"

namespace sdftest {
namespace {

// Exercises the info and order-info slots on a small open file, checking each answer's return code
// and contents. parentLog shows which calls reached the parent and supplies the parent's return
// codes, so a test sets those before the call meant to return them. Every test opens its own area
// through openFile.
class InfoTest : public ModuleTest {
 protected:
  WorkArea* openFile() {
    std::string path = dir_.path("info.txt");
    // Each line takes 3 bytes, one data column plus CR LF, so these 9 bytes count as 3 records.
    writeBytes(path, "a\r\nb\r\nc\r\n");
    return openArea(path, {{"TEXT", FieldType::character, 1, 0}});
  }
};

TEST_F(InfoTest, CodesTheDriverAnswers) {
  WorkArea* area = openFile();
  struct Case {
    UInt code;
    Word type;
    Word value;
  };
  const Case cases[] = {{1, type::kLogical, 0},
                        {3, type::kInteger, 0},
                        {23, type::kPointer, static_cast<Word>(area->fileHandle)},
                        {102, type::kInteger, 0x302}};
  for (const Case& c : cases) {
    // Filled with 99 so that an expected 0 must have been written by the call.
    ValueRecord value{99, 99, 0, 0, 0};
    EXPECT_EQ(call<slot::kInfo>(area, c.code, &value), 0) << c.code;
    EXPECT_EQ(value.type, c.type) << c.code;
    EXPECT_EQ(value.value, c.value) << c.code;
  }
  ValueRecord path{};
  EXPECT_EQ(call<slot::kInfo>(area, 24u, &path), 0);
  EXPECT_EQ(path.type, type::kString);
  EXPECT_EQ(runtime::stringView(reinterpret_cast<HostString*>(path.value)), dir_.path("info.txt"));
  for (const char* answered : {"Info 1", "Info 3", "Info 23", "Info 24", "Info 102"}) {
    EXPECT_FALSE(parentLog.saw(answered)) << answered;
  }

  // Closing turns the handle into -1, while the path can still be queried.
  call<slot::kClose>(area);
  ValueRecord handle{};
  call<slot::kInfo>(area, 23u, &handle);
  EXPECT_EQ(static_cast<FileHandle>(handle.value), -1);
  EXPECT_EQ(handle.type, type::kPointer);
  call<slot::kInfo>(area, 24u, &path);
  EXPECT_EQ(runtime::stringView(reinterpret_cast<HostString*>(path.value)), dir_.path("info.txt"));
}

TEST_F(InfoTest, OtherCodesGoToTheParentWithTheSameArguments) {
  WorkArea* area = openFile();
  parentLog.infoAnswer = 42;
  // Mostly neighbours of the answered codes, plus both ends of the unsigned range.
  for (UInt code : {0u, 2u, 22u, 25u, 101u, 103u, 0xFFFFFFFFu}) {
    ValueRecord value{5, 6, 0, 0, 0};
    // Cleared every round, so the comparison below proves exactly one parent call.
    parentLog.calls.clear();
    EXPECT_EQ(call<slot::kInfo>(area, code, &value), 42) << code;
    EXPECT_EQ(parentLog.calls, std::vector<std::string>{"Info " + std::to_string(code)});
    EXPECT_EQ(parentLog.lastValue, &value);
    // The values 5 and 6 survive, so the driver wrote nothing before passing the record on.
    EXPECT_EQ(value.value, 5u);
    EXPECT_EQ(value.type, 6u);
  }
}

TEST_F(InfoTest, OrderInfoThreeAndFourGiveTheRecordNumber) {
  WorkArea* area = openFile();
  call<slot::kGoto>(area, 2);
  for (UInt code : {3u, 4u}) {
    OrderInfo info{};
    EXPECT_EQ(call<slot::kOrderInfo>(area, code, &info), 0);
    EXPECT_EQ(info.result.value, 2u);
    EXPECT_EQ(info.result.type, type::kInteger);
  }
  call<slot::kGoto>(area, 99);  // the phantom: recordCount + 1
  OrderInfo info{};
  call<slot::kOrderInfo>(area, 3u, &info);
  // Three records put the phantom at 4, whatever number beyond the end was asked for.
  EXPECT_EQ(info.result.value, 4u);
  parentLog.orderInfoAnswer = 8;
  EXPECT_EQ(call<slot::kOrderInfo>(area, 5u, &info), 8);
  EXPECT_EQ(parentLog.lastValue, &info);
}

TEST_F(InfoTest, OrderInfoAnswersThroughWhateverStandsInSlot31) {
  WorkArea* area = openFile();
  // Only this area's table entry changes; getting back both 13 and 777 shows that order info calls
  // through the slot and returns its result code.
  area->methods.slot[slot::kRecno] = asMethod<slot::kRecno>([](WorkArea*, ValueRecord* value) HOST_CALL -> Int {
    value->value = 777;
    return 13;
  });
  OrderInfo info{};
  EXPECT_EQ(call<slot::kOrderInfo>(area, 4u, &info), 13);
  EXPECT_EQ(info.result.value, 777u);
}

}  // namespace
}  // namespace sdftest
