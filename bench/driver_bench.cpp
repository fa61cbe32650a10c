// Micro-benchmarks of the hot paths through the registered module: the line
// reader per MiB, SdfGetValue and SdfPutValue per field of each type, and
// the record write-out.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "runtime/services/control.h"
#include "table/table.h"

using namespace host;

namespace {

// The fields are 10, 8, 1 and 8 bytes wide, 27 together. BM_GetValue and BM_PutValue take a
// field's index as their argument, 0 to 3, and BM_PutValue picks the value's type by that index,
// so a change of the order here must be made in its switch too.
const sdftable::Layout kWorked = {{"NAME", sdftable::FieldType::character, 10, 0},
                                  {"BIRTH", sdftable::FieldType::date, 8, 0},
                                  {"OK", sdftable::FieldType::logical, 1, 0},
                                  {"AMOUNT", sdftable::FieldType::numeric, 8, 2}};
// The text fills the four widths of kWorked exactly and CR LF makes it 29 bytes. sizeof also
// counts the closing NUL, so the users of its size subtract 1.
const char kLine[] = "Smith     19800517T 1234.50\r\n";

hostdb::Database& database() {
  static hostdb::Database db(SDF_BENCH_MODULE);
  return db;
}

std::string scratch(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

// Writes whole lines until at least `bytes` are reached, so 1 gives a file of one record and 8 MiB
// gives 289263 lines, 19 bytes more than asked. Each call overwrites the same scratch file.
std::string fileOfLines(std::size_t bytes) {
  std::string path = scratch("sdf-bench-lines.sdf");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t written = 0; written < bytes; written += sizeof kLine - 1) out << kLine;
  out << '\x1a';
  return path;
}

void BM_ReadLines(benchmark::State& state) {
  const std::size_t bytes = 8 << 20;
  std::string path = fileOfLines(bytes);
  for (auto _ : state) {
    // Opened within the timed loop, since one pass leaves the table at its end; the time for
    // opening is thus part of the result.
    sdftable::Table table = sdftable::Table::open(database(), path, kWorked);
    WorkArea* area = sdftable::TableInternals::area(table);
    UInt eof = 0;
    while (callSlot<slot::kEof>(area->methods, area, &eof), eof == 0) callSlot<slot::kSkip>(area->methods, area, 1);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond);

void BM_GetValue(benchmark::State& state) {
  std::string path = fileOfLines(1);
  sdftable::Table table = sdftable::Table::open(database(), path, kWorked);
  WorkArea* area = sdftable::TableInternals::area(table);
  const auto field = static_cast<UInt>(state.range(0));
  ValueRecord value{};
  std::int64_t n = 0;
  for (auto _ : state) {
    callSlot<slot::kGetValue>(area->methods, area, field, &value);
    benchmark::DoNotOptimize(value);
    // The mask is zero once in 1024 calls, which spreads the cost of releaseStrings thinly over
    // the measured conversions.
    if ((++n & 1023) == 0) runtime::releaseStrings();
  }
  state.SetLabel(kWorked[field].name);
}
BENCHMARK(BM_GetValue)->DenseRange(0, 3);

void BM_PutValue(benchmark::State& state) {
  sdftable::Table table = sdftable::Table::create(database(), scratch("sdf-bench-put.sdf"), kWorked);
  WorkArea* area = sdftable::TableInternals::area(table);
  const auto field = static_cast<UInt>(state.range(0));
  ValueRecord value{};
  // The value is built once, before the timing starts, so that the loop below measures the put
  // alone.
  switch (field) {
    case 0: value.type = type::kString, value.value = reinterpret_cast<Word>(runtime::makeString("Smith")); break;
    case 1: value.type = type::kDate, value.value = static_cast<Word>(runtime::dayNumber(1980, 5, 17)); break;
    case 2: value.type = type::kLogical, value.value = 1; break;
    default: value.type = type::kFloat, value.number = 1234.5; break;
  }
  for (auto _ : state) callSlot<slot::kPutValue>(area->methods, area, field, &value);
  state.SetLabel(kWorked[field].name);
}
BENCHMARK(BM_PutValue)->DenseRange(0, 3);

void BM_WriteOut(benchmark::State& state) {
  sdftable::Table table = sdftable::Table::create(database(), scratch("sdf-bench-out.sdf"), kWorked);
  WorkArea* area = sdftable::TableInternals::area(table);
  ValueRecord flag{};
  flag.type = type::kLogical;
  for (auto _ : state) {
    // One iteration appends one record and sets only its logical field, so the throughput counts
    // 29 bytes for each.
    callSlot<slot::kAppend>(area->methods, area, UInt{0});
    callSlot<slot::kPutValue>(area->methods, area, UInt{2}, &flag);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (sizeof kLine - 1)));
}
BENCHMARK(BM_WriteOut);

}  // namespace

BENCHMARK_MAIN();
