// Fuzzes the reader: a layout and a file's bytes from the input, opened
// through the registered module, read to the end line after line and moved
// about as the input decides, every field got on every record. After every
// call the work area must keep its promises, and the file must be as it was.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "fuzz/fuzz_input.h"
#include "hostdb/database.h"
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

  void check() {
    require(io->ioCapacity == 4096, "ioCapacity is 4096");
    require(io->ioPos <= io->ioFill && io->ioFill <= io->ioCapacity, "ioPos <= ioFill <= ioCapacity");
    // The record number is the model's, checked after every call.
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

// The reader and the moves as the format describes them, byte by byte, on
// the file's bytes as the driver sees them: what the area's record, flags
// and number must be after every call.
struct Model {
  std::string input;         // the file's bytes after the character conversion
  std::size_t pos = 0;       // the next byte not yet consumed
  std::uint32_t length = 0;  // recordLength
  std::int32_t count = 0;    // recordCount
  std::int32_t number = 1;
  int bof = 1, eof = 0;
  bool loaded = true;
  std::string record;

  void readLine() {
    record.assign(length, ' ');
    std::uint32_t column = 1;
    for (;;) {
      if (pos >= input.size()) {
        if (column == 1) eof = 1;
        break;
      }
      const auto byte = static_cast<unsigned char>(input[pos]);
      if (byte == 0x00) {
        ++pos;
        continue;
      }
      if (byte == 0x0A || byte == 0x0D) break;
      if (byte == 0x1A) {
        if (column == 1) eof = 1;
        break;
      }
      if (column >= length) break;
      record[column++] = static_cast<char>(byte);
      if (column >= length) break;
      ++pos;
    }
    while (eof == 0 && pos < input.size() && input[pos] != '\x1a') {
      if (input[pos++] == '\n') break;
    }
    loaded = true;
  }
  void goTo(std::int32_t n) {
    if (n >= 1 && n <= count) {
      number = n;
      eof = bof = 0;
      loaded = false;
      pos = static_cast<std::size_t>((std::uint64_t{length} + 1) * static_cast<std::uint64_t>(n - 1));
    } else {
      number = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + 1);
      eof = bof = 1;
      record.assign(length, ' ');
      loaded = true;
    }
  }
  void goTop() {
    if (bof != 0) return;
    pos = 0;
    number = 1;
    bof = 1;
    loaded = false;
  }
  void skipRaw(std::int32_t n) {
    if (n == 0) {
      const int wasBof = bof, wasEof = eof;
      goTo(number);
      bof = wasBof;
      eof = wasEof;
      return;
    }
    goTo(static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + static_cast<std::uint32_t>(n)));
  }
  void skip(std::int32_t n) {
    if (n == 1) {
      number = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1);
      readLine();
      return;
    }
    if (n == 0) return;  // the parent's Skip, which moves nothing here
    skipRaw(n);
    if (bof != 0 && n < 0) {
      goTop();
      bof = 1;
    }
    if (n < 0) eof = 0;
    if (n > 0) bof = 0;
  }

  void compare(const WorkArea* area) const {
    require(area->recordNumber == number, "the record number the format gives");
    require(area->bofFlag == bof && area->eofFlag == eof, "the flags the format gives");
    if (!loaded) return;
    require(area->recordLoaded != 0, "the record is loaded when the format has read it");
    require(std::string(reinterpret_cast<const char*>(area->recordBuffer), length) == record,
            "the record the format's scan gives");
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
  // The rest of the input, once or repeated up to eight times, with a run of
  // up to 9000 data bytes put in somewhere: lines and the rest of a long line
  // then run on beyond a block of the reader.
  const int copies = 1 << (in.byte() % 4);
  const std::size_t runLength = (in.byte() % 4) * 3000;
  const std::uint32_t runPlace = in.word();
  std::string bytes = in.rest();
  bytes.insert(runPlace % (bytes.size() + 1), runLength, 'x');
  std::string file;
  for (int copy = 0; copy < copies; ++copy) file += bytes;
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
  Model model;
  model.input = file;
  model.length = area->recordLength;
  model.count = area->recordCount;
  if (area->nativeCharset == 0 && HostConversionActive(1, 0, 0) != 0) {
    auto* bytes = reinterpret_cast<unsigned char*>(model.input.data());
    HostConvertFromFile(bytes, bytes, static_cast<UInt>(model.input.size()));
  }
  model.readLine();
  model.compare(area);
  // Every field got: the first value request reads a pending line.
  auto getAll = [&]() {
    checker.getAll();
    if (area->fieldCount > 0 && !model.loaded) model.readLine();
    model.compare(area);
  };
  checker.check();
  for (int records = 0; records < 300; ++records) {
    UInt eof = 0;
    call<slot::kEof>(area, &eof);
    if (eof) break;
    getAll();
    call<slot::kSkip>(area, 1);
    model.skip(1);
    checker.check();
    model.compare(area);
  }
  for (auto [op, n] : moves) {
    switch (op % 6) {
      case 0:
        call<slot::kGoto>(area, static_cast<Int>(n));
        model.goTo(n);
        break;
      case 1:
        call<slot::kGoTop>(area);
        model.goTop();
        break;
      case 2:
        call<slot::kGoBottom>(area);
        model.goTo(model.count);
        break;
      case 3:
        call<slot::kSkip>(area, static_cast<Int>(n));
        model.skip(n);
        break;
      case 4:
        call<slot::kSkipRaw>(area, static_cast<Int>(n));
        model.skipRaw(n);
        break;
      default:
        call<slot::kSkip>(area, 1);
        model.skip(1);
        break;
    }
    checker.check();
    model.compare(area);
    getAll();
  }
  call<slot::kClose>(area);
  database->releaseArea(area);
  runtime::releaseStrings();
  require(sdffuzz::contents(path) == file, "the file is unchanged at the close");
  return 0;
}
