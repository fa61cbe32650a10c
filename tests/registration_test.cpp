// Registration of the real module over a parent driver: the interface
// version check, the merged and saved tables, extension offsets, exits,
// StructSize, SysName and WEP.
#include <dlfcn.h>

#include <cstring>

#include "tests/support.h"

namespace sdftest {
namespace {

using Entry = hostdb::EntryFunction;

// Fixture of the tests below: it loads the module through a Database and lets a test call its
// registration entry and its exit directly, so that the raw in and out arguments can be checked.
// Blocks still live are compared with the count the constructor took, which shows what a
// registration holds and what the last exit gives back.
class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest() : blocksBefore_(runtime::liveBlocks()), db_(modulePath()) {}
  Entry entry() const { return db_.entry(); }
  template <typename F> F exported(const char* name) { return reinterpret_cast<F>(db_.symbol(name)); }
  // Takes back one registration through the exported SdfExit and returns the flag it wrote: 1 when
  // that was the last registration, 0 while others remain. The 99 is neither, so an exit that
  // leaves the flag unwritten fails the caller's comparison.
  UInt exitOnce() {
    UInt last = 99;
    EXPECT_EQ(exported<Int(HOST_CALL*)(UInt*)>("SdfExit")(&last), 0);
    return last;
  }
  // Must stay declared before db_: members are initialised in this order, and the count has to be
  // taken before the Database exists.
  std::int64_t blocksBefore_;
  hostdb::Database db_;
};

TEST_F(RegistrationTest, TooOldVersionWritesExactlyFiveWordsAndChangesNothing) {
  MethodTable table = hostdb::parentMethods();
  const MethodTable before = table;
  UInt areaSize = 900;
  ErrorRecord error;
  // Fills the whole record with a mark, so that a word the refusal did not write still shows
  // 0xABCD further down.
  for (Word& word : error.words) word = 0xABCD;
  const std::int64_t blocks = runtime::liveBlocks();

  // 0x301 is one below 0x302, the lowest version the entry accepts.
  EXPECT_EQ(entry()(0x301, &table, &areaSize, 3, &error), -1);

  EXPECT_STREQ(reinterpret_cast<const char*>(error.words[err::kSubsystem]), "SDF");
  EXPECT_EQ(error.words[err::kSubcode], 1115u);
  EXPECT_EQ(error.words[err::kGenericCode], 21u);
  EXPECT_EQ(error.words[err::kFileOrRegistrationFlag], 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(error.words[err::kFileName]), "SDF.RDD");
  // A sample of the words beside the five checked above; any of them cleared or set would no
  // longer hold the mark.
  for (int word : {3, 4, 6, 7, 8, 9, 11, 12, 20, 24}) EXPECT_EQ(error.words[word], 0xABCDu) << "word " << word;
  EXPECT_EQ(std::memcmp(&table, &before, sizeof table), 0);
  EXPECT_EQ(areaSize, 900u);
  EXPECT_EQ(runtime::liveBlocks(), blocks);
  // The count did not move: one registration now is the last one at its exit.
  ASSERT_EQ(entry()(0x302, &table, &areaSize, 3, &error), 0);
  // Had the refused call been counted, two registrations would be open here and this exit would
  // answer 0.
  EXPECT_EQ(exitOnce(), 1u);
}

TEST_F(RegistrationTest, AcceptsVersion302AndLater) {
  // 0xFFFFFFFF makes sure that the version is compared unsigned: as a signed number it would be -1
  // and refused. Each round exits again, so the next one starts with no registration open.
  for (UInt version : {0x302u, 0x303u, 0xFFFFFFFFu}) {
    MethodTable table = hostdb::parentMethods();
    UInt areaSize = 100;
    ErrorRecord error{};
    EXPECT_EQ(entry()(version, &table, &areaSize, 0, &error), 0) << version;
    EXPECT_EQ(exitOnce(), 1u);
  }
}

TEST_F(RegistrationTest, MergesOwnMethodsOverTheParentAndSavesTheParent) {
  const MethodTable& parent = hostdb::parentMethods();
  MethodTable table = parent;
  UInt areaSize = 100;
  ErrorRecord error{};
  ASSERT_EQ(entry()(0x302, &table, &areaSize, 5, &error), 0);

  EXPECT_EQ(reinterpret_cast<void*>(table.slot[slot::kBof]), db_.symbol("SdfBof"));
  EXPECT_EQ(reinterpret_cast<void*>(table.slot[slot::kExit]), db_.symbol("SdfExit"));
  EXPECT_EQ(table.slot[2], parent.slot[2]);
  EXPECT_EQ(table.slot[slot::kError], parent.slot[slot::kError]);
  int own = 0;
  // Counts the slots where the merged table differs from the parent's. The 26 has to follow when
  // the module takes over a further method or gives one up.
  for (int k = 0; k < kSlotCount; ++k) own += table.slot[k] != parent.slot[k];
  EXPECT_EQ(own, 26);
  // The saved parent answers the driver's StructSize for index 5.
  WorkArea probe{};
  // StructSize is given no table, only an area; the index in it selects the saved parent, so it
  // must be the 5 passed at registration.
  probe.driverIndex = 5;
  UInt size = 0;
  EXPECT_EQ(callSlot<slot::kStructSize>(table, &probe, &size), 0);
  EXPECT_EQ(size, sizeof(WorkArea) + sizeof(AreaExtension));
  EXPECT_EQ(exitOnce(), 1u);
}

TEST_F(RegistrationTest, TwoRegistrationsGetSuccessiveOffsetsAndTheLastExitReleasesBoth) {
  MethodTable first = hostdb::parentMethods();
  MethodTable second = hostdb::parentMethods();
  const UInt start = 1000;
  UInt areaSize = start;
  ErrorRecord error{};
  ASSERT_EQ(entry()(0x302, &first, &areaSize, 1, &error), 0);
  ASSERT_EQ(entry()(0x302, &second, &areaSize, 2, &error), 0);
  // Each registration raises the size by one extension: from 1000 to 1000 plus two extensions, the
  // second one starting where the first ends.
  EXPECT_EQ(areaSize, start + 2 * sizeof(AreaExtension));
  // One block is held for each registered index. The first exit below frees neither of them, and
  // the last frees both.
  EXPECT_EQ(runtime::liveBlocks(), blocksBefore_ + 2);

  EXPECT_EQ(exitOnce(), 0u);
  EXPECT_EQ(runtime::liveBlocks(), blocksBefore_ + 2);
  EXPECT_EQ(exitOnce(), 1u);
  EXPECT_EQ(runtime::liveBlocks(), blocksBefore_);
}

TEST_F(RegistrationTest, RegistrationAfterTheLastExitStartsAfresh) {
  // The second round fails if the first exit left a count or a saved table behind.
  for (int round = 0; round < 2; ++round) {
    MethodTable table = hostdb::parentMethods();
    UInt areaSize = 0;
    ErrorRecord error{};
    ASSERT_EQ(entry()(0x302, &table, &areaSize, 7, &error), 0);
    EXPECT_EQ(exitOnce(), 1u);
  }
  EXPECT_EQ(runtime::liveBlocks(), blocksBefore_);
}

TEST_F(RegistrationTest, FailedAllocationRefusesTheRegistration) {
  MethodTable table = hostdb::parentMethods();
  const MethodTable before = table;
  UInt areaSize = 64;
  ErrorRecord error{};
  // Makes the first allocation after this line fail. The fault is cleared right after the entry
  // call, so that it cannot reach later code.
  runtime::failCall(Service::HostAlloc, 1, false);
  EXPECT_EQ(entry()(0x302, &table, &areaSize, 4, &error), -1);
  runtime::clearFaults();
  EXPECT_EQ(std::memcmp(&table, &before, sizeof table), 0);
  EXPECT_EQ(areaSize, 64u);
  EXPECT_EQ(runtime::liveBlocks(), blocksBefore_);
  // The reason, as for a refused version, with the severity besides.
  EXPECT_STREQ(reinterpret_cast<const char*>(error.words[err::kSubsystem]), "SDF");
  EXPECT_EQ(error.words[err::kSubcode], 1116u);
  EXPECT_EQ(error.words[err::kGenericCode], 5u);
  EXPECT_EQ(error.words[err::kSeverity], 2u);
  EXPECT_EQ(error.words[err::kFileOrRegistrationFlag], 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(error.words[err::kFileName]), "SDF.RDD");
}

TEST_F(RegistrationTest, RegisteringAnIndexAgainReplacesItsSavedTable) {
  MethodTable first = hostdb::parentMethods();
  MethodTable second = hostdb::parentMethods();
  UInt areaSize = 0;
  ErrorRecord error{};
  ASSERT_EQ(entry()(0x302, &first, &areaSize, 5, &error), 0);
  ASSERT_EQ(entry()(0x302, &second, &areaSize, 5, &error), 0);
  // Index 5 holds one saved table however often it is registered, but both registrations count:
  // the first exit answers 0 and only the second 1.
  EXPECT_EQ(runtime::liveBlocks(), blocksBefore_ + 1);
  EXPECT_EQ(exitOnce(), 0u);
  EXPECT_EQ(exitOnce(), 1u);
  EXPECT_EQ(runtime::liveBlocks(), blocksBefore_);
}

TEST_F(RegistrationTest, StructSizePassesAFailingParentThrough) {
  MethodTable parent = hostdb::parentMethods();
  // This parent fails with 9 and writes no size. The driver has to return the 9 as it is and must
  // not add its extension to the caller's 12345.
  parent.slot[slot::kStructSize] = asMethod<slot::kStructSize>([](WorkArea*, UInt*) HOST_CALL -> Int { return 9; });
  hostdb::Registration& registration = db_.registerDriver(2, parent);
  WorkArea probe{};
  probe.driverIndex = 2;
  UInt size = 12345;
  EXPECT_EQ(callSlot<slot::kStructSize>(registration.methods, &probe, &size), 9);
  EXPECT_EQ(size, 12345u);
}

TEST_F(RegistrationTest, SysNameWritesFourBytesAndWepAnswersOne) {
  hostdb::Registration& registration = db_.registerDriver(1);
  char name[8];
  std::memset(name, 'x', sizeof name);
  WorkArea* area = db_.newArea(registration);
  EXPECT_EQ(callSlot<slot::kSysName>(area->methods, area, name), 0);
  // The fill of 'x' shows the extent of the write: three letters and a NUL, with the last four
  // bytes left as they were.
  EXPECT_EQ(std::memcmp(name, "SDF\0xxxx", 8), 0);
  EXPECT_EQ(registration.areaSize, sizeof(WorkArea) + sizeof(AreaExtension));
  db_.releaseArea(area);
  EXPECT_EQ(exported<Int(HOST_CALL*)(UInt)>("WEP")(12345), 1);
  // Both names must lead to the same function, whichever of them a host looks up.
  EXPECT_EQ(db_.symbol("SdfInit"), db_.symbol("RDDINIT"));
}

TEST_F(RegistrationTest, RefusedRegistrationThroughTheDatabaseLayerThrows) {
  try {
    db_.registerDriver(1, hostdb::parentMethods(), 0x301);
    // Reached only if nothing was thrown; FAIL also leaves the test at once.
    FAIL() << "registration with 0x301 was accepted";
  } catch (const hostdb::RegistrationError& error) {
    EXPECT_EQ(error.error().subcode(), 1115u);
    EXPECT_EQ(error.error().subsystem, "SDF");
  }
  // A refused driver must not stay in the database's list.
  EXPECT_TRUE(db_.registrations().empty());
}

}  // namespace
}  // namespace sdftest
