// What the tests share: a temporary folder, file bytes, the module under
// test registered through the database layer, a parent driver that records
// what the driver asks of it, and direct calls of a work area's slots.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/services/control.h"
#include "table/table.h"

namespace sdftest {

using namespace host;
using runtime::Service;
using sdftable::FieldType;
using sdftable::Layout;

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

// The parts one after another, an integer as its decimal digits. Built by
// appending: GCC 12 at -O3 warns (-Wrestrict, wrongly) where a literal is put
// before a temporary string.
template <typename... Parts> std::string joined(const Parts&... parts) {
  std::string text;
  auto append = [&text](const auto& part) {
    using Part = std::decay_t<decltype(part)>;
    if constexpr (std::is_integral_v<Part> && !std::is_same_v<Part, char>) {
      text += std::to_string(part);
    } else {
      text += part;
    }
  };
  (append(parts), ...);
  return text;
}

std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);

// A file of `size` bytes, a hole but for the given texts at their offsets.
// Answers false when this file system keeps no file of that size; a file
// that cannot be made, or a text that cannot be written, fails the test.
bool sparseFile(const std::string& path, std::uint64_t size,
                const std::vector<std::pair<std::uint64_t, std::string>>& texts);

// A value as an RFC 4180 CSV cell: in double quotes, quotes doubled, when it
// holds a comma, a quote, CR or LF; else as it stands.
inline std::string csvCell(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string cell = "\"";
  for (char c : value) cell += c == '"' ? std::string("\"\"") : std::string(1, c);
  return cell + "\"";
}

// The worked example: NAME C 10, BIRTH D (declared 10), OK L (declared 3), AMOUNT N 8.2.
Layout workedLayout();

// Calls `Slot` of the area's own method table.
template <int Slot, typename... Args> Int call(WorkArea* area, Args... args) {
  return callSlot<Slot>(area->methods, area, args...);
}

// What the recording parent saw and what it answers.
struct ParentLog {
  std::vector<std::string> calls;  // "Skip 3", "Info 22", "Open", ...
  Int openAnswer = 0;
  Int createAnswer = 0;
  Int setFieldExtentAnswer = 0;
  Int addFieldAnswer = 0;
  Int skipAnswer = 0;
  Int infoAnswer = 0;
  Int orderInfoAnswer = 0;
  Int skipFilterAnswer = 0;
  Int moveNotifyAnswer = 0;
  const void* lastValue = nullptr;  // the value or order-info record last passed on
  bool saw(const std::string& call) const;
};
extern ParentLog parentLog;

// The database layer's parent with recording methods in the slots the
// driver calls.
const MethodTable& recordingParent();

// Fails the test when fewer or more HostAlloc blocks are live at its end
// than at its start.
class LeakCheck {
 public:
  LeakCheck();
  ~LeakCheck();

 private:
  std::int64_t blocksAtStart_;
};

// The module under test registered over the recording parent, and a clean
// runtime: no faults, counters at 0, no conversion, setting 44 true. Every
// test ends with as many live blocks as it began with, once the database
// has closed its areas and ended its registrations.
class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest();
  ~ModuleTest() override;

  sdftable::Table openTable(const std::string& bytes, Layout layout = workedLayout());
  sdftable::Table createTable(const std::string& name, Layout layout = workedLayout());

  // A work area with a layout, for calls of the slots themselves.
  WorkArea* layoutArea(const Layout& layout);
  // Opens `path` in a layout area through slot 38; answers the area.
  WorkArea* openArea(const std::string& path, const Layout& layout = workedLayout());
  WorkArea* createArea(const std::string& path, const Layout& layout = workedLayout());
  std::string recordText(WorkArea* area) const;  // columns 1 to recordLength - 1
  AreaExtension* extension(WorkArea* area) const;

  // A value of type string, its text made in the arena in use.
  static ValueRecord stringValue(const std::string& text);
  // A value of `type` with its word and its number.
  static ValueRecord typed(Word type, Word word = 0, double number = 0);

  LeakCheck leakCheck_;  // declared first: checks after everything below is gone
  TempDir dir_;
  std::vector<hostdb::RaisedError> errors_;  // every error handed to the Error method
  Int errorAnswer_ = 7;                      // what the Error method answers
  hostdb::Database db_;
};

std::string modulePath();

}  // namespace sdftest
