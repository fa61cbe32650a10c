// Navigation through an opened file as a table of scenarios: record number,
// both flags, the record buffer's line, and whether the file was sought or
// read; then the hand-overs to the parent and the area's own slots.
#include <functional>

#include "tests/support.h"

namespace sdftest {
namespace {

// Each line is 4 characters plus CR LF, 6 bytes, so line n starts at byte (n - 1) * 6. The text
// carries its line number, which shows at once which line a move really loaded. The closing 0x1A
// is not a record.
const std::string kFiveLines = "r001\r\nr002\r\nr003\r\nr004\r\nr005\r\n\x1a";
const Layout kFour = {{"TEXT", FieldType::character, 4, 0}};
// Null, so the check below compares pointers and never text.
constexpr const char* kPending = nullptr;  // the line is still to be read
// All bits set, a count that no scenario can reach; it switches the read check off.
constexpr std::uint64_t kAny = ~std::uint64_t{0};

// Rows are filled by position. One that stops after `seeks` keeps `kAny` and leaves its reads
// unchecked, while the seeks are compared for every row.
struct Scenario {
  const char* name;
  std::string file;
  std::function<void(WorkArea*)> moves;  // after the open
  Int recordNumber;
  Int bof;
  Int eof;
  const char* record;   // the record buffer's line, or kPending
  std::uint64_t seeks;  // seeks after the open
  std::uint64_t reads = kAny;
};

Int skip(WorkArea* area, Int n) { return call<slot::kSkip>(area, n); }
Int go(WorkArea* area, Int n) { return call<slot::kGoto>(area, n); }
// Called for its side effect: asking for a value is what loads a pending line. The value itself is
// dropped.
void getText(WorkArea* area) {
  ValueRecord value{};
  call<slot::kGetValue>(area, 0u, &value);
}

class NavigationTest : public ModuleTest {
 protected:
  // Every call rewrites the same nav.txt, so an area opened earlier in the test has to be closed
  // first.
  WorkArea* openBytes(const std::string& bytes) {
    std::string path = dir_.path("nav.txt");
    writeBytes(path, bytes);
    return openArea(path, kFour);
  }
};

TEST_F(NavigationTest, Scenarios) {
  const Scenario scenarios[] = {
      {"open", kFiveLines, [](WorkArea*) {}, 1, 1, 0, "r001", 0, 0},
      {"open, top, +1", kFiveLines, [](WorkArea* a) { call<slot::kGoTop>(a), skip(a, 1); }, 2, 1, 0, "r002", 0},
      {"open, +1, +1, top does nothing", kFiveLines, [](WorkArea* a) { skip(a, 1), skip(a, 1), call<slot::kGoTop>(a); },
       3, 1, 0, "r003", 0},
      {"read to the end, top does nothing, goto 1", kFiveLines,
       [](WorkArea* a) {
         // Five steps from record 1 end on 6, one past the last line. The row allows a single
         // seek, which the goto needs, so the top before it must make none.
         for (int i = 0; i < 5; ++i) skip(a, 1);
         call<slot::kGoTop>(a);
         go(a, 1);
       },
       1, 0, 0, kPending, 1},
      {"goto 3 is pending", kFiveLines, [](WorkArea* a) { go(a, 3); }, 3, 0, 0, kPending, 1, 0},
      {"goto 3, get value reads line 3 once", kFiveLines, [](WorkArea* a) { go(a, 3), getText(a), getText(a); }, 3, 0,
       0, "r003", 1, 1},
      {"goto 2, +1 without a value", kFiveLines, [](WorkArea* a) { go(a, 2), skip(a, 1); }, 3, 0, 0, "r002", 1},
      {"top acting, +1 without a value", kFiveLines, [](WorkArea* a) { go(a, 3), call<slot::kGoTop>(a), skip(a, 1); },
       2, 1, 0, "r001", 2},
      {"goto 0", kFiveLines, [](WorkArea* a) { go(a, 0); }, 6, 1, 1, "    ", 0, 0},
      {"goto -5", kFiveLines, [](WorkArea* a) { go(a, -5); }, 6, 1, 1, "    ", 0, 0},
      {"goto count + 1", kFiveLines, [](WorkArea* a) { go(a, 6); }, 6, 1, 1, "    ", 0, 0},
      {"phantom, +1 reads on from the stream", kFiveLines, [](WorkArea* a) { go(a, 6), skip(a, 1); }, 7, 1, 1, "r002",
       0},
      {"empty file, goto 1", "", [](WorkArea* a) { go(a, 1); }, 1, 1, 1, "    ", 0},
      {"empty file, bottom", "", [](WorkArea* a) { call<slot::kGoBottom>(a); }, 1, 1, 1, "    ", 0},
      {"-1 on record 1", kFiveLines, [](WorkArea* a) { skip(a, -1); }, 6, 1, 0, "    ", 0},
      {"-1 on record 3", kFiveLines, [](WorkArea* a) { go(a, 3), skip(a, -1); }, 2, 0, 0, kPending, 2},
      {"+2 past the end", kFiveLines, [](WorkArea* a) { go(a, 4), skip(a, 2); }, 6, 0, 1, "    ", 1},
      {"+2 past the end, then top acts", kFiveLines, [](WorkArea* a) { go(a, 4), skip(a, 2), call<slot::kGoTop>(a); },
       1, 1, 1, kPending, 2},
      {"+1 steps past the end", kFiveLines,
       [](WorkArea* a) {
         // The number keeps growing past the end: 1 + 7 = 8, although the blank record was already
         // reached at 6.
         for (int i = 0; i < 7; ++i) skip(a, 1);
       },
       8, 1, 1, "    ", 0},
      {"+3 inside the file", kFiveLines, [](WorkArea* a) { skip(a, 3); }, 4, 0, 0, kPending, 1},
      {"bottom", kFiveLines, [](WorkArea* a) { call<slot::kGoBottom>(a); }, 5, 0, 0, kPending, 1},
      {"skipraw 0 on a loaded record", kFiveLines,
       [](WorkArea* a) { go(a, 3), getText(a), call<slot::kSkipRaw>(a, 0); }, 3, 0, 0, kPending, 2},
      {"skipraw 0 on the phantom keeps both flags", kFiveLines,
       [](WorkArea* a) { skip(a, -1), call<slot::kSkipRaw>(a, 0); }, 6, 1, 0, "    ", 0},
      {"skipraw -2", kFiveLines, [](WorkArea* a) { go(a, 4), call<slot::kSkipRaw>(a, -2); }, 2, 0, 0, kPending, 2},
  };
  for (const Scenario& s : scenarios) {
    WorkArea* area = openBytes(s.file);
    runtime::resetCalls();
    s.moves(area);
    EXPECT_EQ(area->recordNumber, s.recordNumber) << s.name;
    // 9 is neither flag value, so a slot that answers without writing its result fails the check.
    UInt bof = 9, eof = 9;
    call<slot::kBof>(area, &bof);
    call<slot::kEof>(area, &eof);
    EXPECT_EQ(static_cast<Int>(bof), s.bof) << s.name;
    EXPECT_EQ(static_cast<Int>(eof), s.eof) << s.name;
    // This test must come first: comparing a string with the null `kPending` is undefined. For a
    // pending record only the flag is checked, as the buffer's text is not yet that of the new
    // record.
    if (s.record == kPending) {
      EXPECT_EQ(area->recordLoaded, 0) << s.name;
    } else {
      EXPECT_EQ(area->recordLoaded, 1) << s.name;
      EXPECT_EQ(recordText(area), s.record) << s.name;
    }
    EXPECT_EQ(runtime::calls(Service::HostFileSeek), s.seeks) << s.name;
    if (s.reads != kAny) {
      EXPECT_EQ(runtime::calls(Service::HostFileRead), s.reads) << s.name;
    }
    // Closed before the next round writes nav.txt again.
    call<slot::kClose>(area);
    db_.releaseArea(area);
  }
}

TEST_F(NavigationTest, GotoThenGetValueReadsThatLine) {
  sdftable::Table table = openTable(kFiveLines, kFour);
  // No number here is its predecessor plus one, so merely reading on from the stream would give a
  // wrong line.
  for (Int n : {4, 2, 5, 1}) {
    table.goTo(n);
    EXPECT_EQ(table.getString(0), "r00" + std::to_string(n));
  }
}

TEST_F(NavigationTest, SkipZeroClearsTopAndBottomAndGoesToTheParent) {
  WorkArea* area = openBytes(kFiveLines);
  // Both start at 1 so that the clearing shows.
  area->topFlag = area->bottomFlag = 1;
  // An answer of 6 can only have come from the parent.
  parentLog.skipAnswer = 6;
  EXPECT_EQ(skip(area, 0), 6);
  EXPECT_TRUE(parentLog.saw("Skip 0"));
  EXPECT_EQ(area->topFlag, 0);
  EXPECT_EQ(area->bottomFlag, 0);
  EXPECT_EQ(area->recordNumber, 1);
}

TEST_F(NavigationTest, SkipHandOverSendsAllButTheSequentialStepToTheParent) {
  WorkArea* area = openBytes(kFiveLines);
  area->skipHandOver = 1;
  EXPECT_EQ(skip(area, 1), 0);
  EXPECT_EQ(recordText(area), "r002");
  EXPECT_FALSE(parentLog.saw("Skip 1"));
  skip(area, 2);
  skip(area, -1);
  EXPECT_TRUE(parentLog.saw("Skip 2"));
  EXPECT_TRUE(parentLog.saw("Skip -1"));
  // Only the area's own +1 moved the position, from 1 to 2; the two skips handed over left it
  // alone.
  EXPECT_EQ(area->recordNumber, 2);
}

TEST_F(NavigationTest, GoBottomSetsItsFlagsAndAnswersSlot9) {
  WorkArea* area = openBytes(kFiveLines);
  area->topFlag = 1;
  parentLog.skipFilterAnswer = 3;
  // The return value is the parent's skip filter answer, not a plain 0 for a move that worked.
  EXPECT_EQ(call<slot::kGoBottom>(area), 3);
  EXPECT_TRUE(parentLog.saw("SkipFilter -1"));
  EXPECT_EQ(area->topFlag, 0);
  EXPECT_EQ(area->bottomFlag, 1);
  EXPECT_EQ(area->recordNumber, 5);
}

TEST_F(NavigationTest, MoveNotifyAnswersThroughSlots52And54) {
  WorkArea* area = openBytes(kFiveLines);
  area->moveNotify = 1;
  parentLog.moveNotifyAnswer = 4;
  // Here too the parent's answer, 4, becomes the result of the goto.
  EXPECT_EQ(go(area, 2), 4);
  EXPECT_TRUE(parentLog.saw("MoveNotify"));
  ValueRecord recno{};
  EXPECT_EQ(call<slot::kRecno>(area, &recno), 0);
  EXPECT_TRUE(parentLog.saw("RecnoNotify"));
  EXPECT_EQ(recno.value, 2u);
  EXPECT_EQ(recno.type, type::kInteger);
}

TEST_F(NavigationTest, GotoIdMovesByIntegerAndRefusesOtherTypes) {
  WorkArea* area = openBytes(kFiveLines);
  ValueRecord id = typed(type::kInteger, 4);
  EXPECT_EQ(call<slot::kGotoId>(area, &id), 0);
  EXPECT_EQ(area->recordNumber, 4);
  // A string of digits is refused, not converted: record 2 exists, yet the position stays on 4.
  id = stringValue("2");
  EXPECT_EQ(call<slot::kGotoId>(area, &id), errorAnswer_);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].subcode(), 1120u);
  EXPECT_EQ(errors_[0].genericCode(), 33u);
  // The error names the integer type, although the value passed was a string.
  EXPECT_EQ(errors_[0].word(err::kTypeWord), type::kInteger);
  EXPECT_EQ(area->recordNumber, 4);
}

TEST_F(NavigationTest, DeletedAndReccountDoNotDependOnThePosition) {
  WorkArea* area = openBytes(kFiveLines);
  // 99 lies beyond the five records, so the blank record past the end is covered as well.
  for (Int n : {1, 3, 99}) {
    go(area, n);
    UInt deleted = 9, count = 0;
    call<slot::kDeleted>(area, &deleted);
    call<slot::kReccount>(area, &count);
    EXPECT_EQ(deleted, 0u);
    EXPECT_EQ(count, 5u);
  }
}

TEST_F(NavigationTest, MovesInACreatedAreaWriteOutAndNeverTouchTheOutput) {
  WorkArea* area = createArea(dir_.path("made.txt"), kFour);
  const char* words[] = {"one", "two", "six", "ten", "end", "fin"};
  // One move for each word, each made while the record just appended is still unwritten.
  std::function<void(WorkArea*)> moves[] = {
      [](WorkArea* a) { go(a, 1); },
      [](WorkArea* a) { call<slot::kGoTop>(a); },
      [](WorkArea* a) { call<slot::kGoBottom>(a); },
      [](WorkArea* a) { skip(a, 1); },
      [](WorkArea* a) { skip(a, -3); },
      [](WorkArea* a) { call<slot::kSkipRaw>(a, 2); },
  };
  runtime::resetCalls();
  for (int i = 0; i < 6; ++i) {
    call<slot::kAppend>(area, 0u);
    ValueRecord text = stringValue(words[i]);
    call<slot::kPutValue>(area, 0u, &text);
    ValueRecord read{};
    // The value comes back, padded to the field's 4 characters, before the record has been
    // written.
    EXPECT_EQ(call<slot::kGetValue>(area, 0u, &read), 0);
    EXPECT_EQ(runtime::stringView(reinterpret_cast<HostString*>(read.value)), std::string(words[i]) + " ");
    moves[i](area);
    // The move has written the record out, whichever direction it asked for.
    EXPECT_EQ(area->recordDirty, 0);
  }
  // Even goto 1 and skip -3 cause no seek, so the next append still lands behind the last record.
  EXPECT_EQ(runtime::calls(Service::HostFileSeek), 0u);
  EXPECT_EQ(runtime::calls(Service::HostFileRead), 0u);
  call<slot::kClose>(area);
  // Six lines of 6 bytes and the 0x1A make 37 bytes, in the order of the appends. Read only after
  // the close, when the file is complete.
  EXPECT_EQ(readBytes(dir_.path("made.txt")), "one \r\ntwo \r\nsix \r\nten \r\nend \r\nfin \r\n\x1a");
}

}  // namespace
}  // namespace sdftest
