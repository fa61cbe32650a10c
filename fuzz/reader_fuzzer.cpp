// Fuzzes the reader: a layout and a file's bytes from the input, opened
// through the registered module, read to the end line after line and moved
// about as the input decides, every field got on every record. After every
// call the work area must keep its promises, and the file must be as it was.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "fuzz/fuzz_input.h"
#include "runtime/database/database.h"
#include "runtime/services/control.h"

using namespace host;
using sdffuzz::require;

namespace {

hostdb::Database* database = nullptr;
std::string path;

template <int Slot, typename... Args> Int call(WorkArea* area, Args... args) {
  return callSlot<Slot>(area->methods, area, args...);
}

struct Checker {
  WorkArea* area;
  const AreaExtension* io;
  std::int64_t plusSteps = 0;

  void check() {
    require(io->ioCapacity == 4096, "ioCapacity is 4096");
    require(io->ioPos <= io->ioFill && io->ioFill <= io->ioCapacity, "ioPos <= ioFill <= ioCapacity");
    require(area->recordNumber >= 1, "recordNumber >= 1");
    require(area->recordNumber <= area->recordCount + 1 + plusSteps, "recordNumber in its range");
    for (UInt i = 0; i < area->fieldCount; ++i) {
      require(area->fieldOffsets[i] + area->fields[i].width <= area->recordLength, "fields inside the record");
    }
    database->takeErrors(area);
  }

  void getAll() {
    for (UInt i = 0; i < area->fieldCount; ++i) {
      ValueRecord value{};
      call<slot::kGetValue>(area, i, &value);
      if (value.type == type::kString) {
        std::string_view text = runtime::stringView(reinterpret_cast<HostString*>(value.value));
        require(text.size() == area->fields[i].width, "a string of the field's width");
      }
    }
    check();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  database = new hostdb::Database(sdffuzz::modulePath());
  database->registerDriver(1);
  path = sdffuzz::scratchFile("reader.sdf");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sdffuzz::FuzzInput in(data, size);
  static const Word kTypes[] = {type::kString, type::kFloat, type::kDate, type::kLogical, 4, type::kNotStored};
  const UInt fields = 1 + in.byte() % 6;
  std::vector<FieldDescriptor> descriptors(fields);
  for (auto& field : descriptors) {
    field.type = kTypes[in.byte() % 6];
    field.width = in.byte() % 13;
    field.decimals = in.byte() % 4;
  }
  std::vector<std::pair<std::uint8_t, std::int8_t>> moves(in.byte() % 24);
  for (auto& move : moves) move = {in.byte(), static_cast<std::int8_t>(in.byte())};
  const std::string file = in.rest();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << file;
  }
  runtime::setNativeCharset(file.size() % 2 == 0);
  runtime::setConversionActive(file.size() % 3 == 0);

  WorkArea* area = database->newArea(database->defaultRegistration());
  call<slot::kSetFieldExtent>(area, fields);
  for (auto& field : descriptors) call<slot::kAddField>(area, &field);
  OpenInfo info = hostdb::openInfoFor(path, ".x");
  require(call<slot::kOpen>(area, &info) == 0, "the open succeeds");
  Checker checker{area, extensionAt(area, database->defaultRegistration().extensionOffset)};
  checker.check();
  for (int records = 0; records < 300; ++records) {
    UInt eof = 0;
    call<slot::kEof>(area, &eof);
    if (eof) break;
    checker.getAll();
    call<slot::kSkip>(area, 1);
    ++checker.plusSteps;
    checker.check();
  }
  for (auto [op, n] : moves) {
    switch (op % 6) {
      case 0: call<slot::kGoto>(area, static_cast<Int>(n)); break;
      case 1: call<slot::kGoTop>(area); break;
      case 2: call<slot::kGoBottom>(area); break;
      case 3: call<slot::kSkip>(area, static_cast<Int>(n)); checker.plusSteps += n == 1; break;
      case 4: call<slot::kSkipRaw>(area, static_cast<Int>(n)); break;
      default: call<slot::kSkip>(area, 1); ++checker.plusSteps; break;
    }
    checker.check();
    checker.getAll();
  }
  call<slot::kClose>(area);
  database->releaseArea(area);
  runtime::releaseStrings();
  require(sdffuzz::contents(path) == file, "the file is unchanged at the close");
  return 0;
}
