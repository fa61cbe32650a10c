// Fault sweeps in the manner of SQLite's anomaly tests: a whole scenario
// (register, layout, open or create, read or write everything, close) runs
// again and again with the N-th call of one host service failing, once or
// from then on, for N = 1, 2, 3 ... until a run completes with no failure
// injected. Every run must end cleanly: a failure is reported, never taken
// for success, and the driver's blocks all come back.
#include <cstdio>
#include <iterator>

#include "tests/support.h"

namespace sdftest {
namespace {

struct Result {
  bool completed = false;            // the scenario reported success
  std::string error;                 // what it reported otherwise
  std::vector<std::string> records;  // what an import read
};

const Layout kLayout = workedLayout();
constexpr int kRecords = 300;  // 8700 bytes: three blocks of output or input

std::string expectedFile() {
  std::string bytes;
  for (int i = 0; i < kRecords; ++i) {
    std::string name = "name" + std::to_string(i);
    bytes += name + std::string(10 - name.size(), ' ') + "20240229" + (i % 2 ? "T" : "F");
    std::string amount = std::to_string(i) + ".25";
    bytes += std::string(8 - amount.size(), ' ') + amount + "\r\n";
  }
  return bytes + "\x1a";
}

Result runImport(const std::string& path) {
  Result result;
  try {
    hostdb::Database db(modulePath());
    sdftable::Table table = sdftable::Table::open(db, path, kLayout);
    for (; !table.eof(); table.skip(1)) {
      std::string record = table.getString(0) + "|" + std::to_string(table.getDate(1)) + "|" +
                           (table.getLogical(2) ? "T" : "F") + "|" + std::to_string(table.getNumber(3));
      result.records.push_back(record);
    }
    table.goTo(kRecords / 2);
    result.records.push_back(table.getString(0));
    table.close();
    result.completed = true;
  } catch (const std::exception& error) {
    result.error = error.what();
  }
  return result;
}

Result runExport(const std::string& path) {
  Result result;
  try {
    hostdb::Database db(modulePath());
    sdftable::Table table = sdftable::Table::create(db, path, kLayout);
    for (int i = 0; i < kRecords; ++i) {
      table.append();
      table.putString(0, "name" + std::to_string(i));
      table.putDate(1, runtime::dayNumber(2024, 2, 29));
      table.putLogical(2, i % 2 == 1);
      table.putNumber(3, i + 0.25);
    }
    table.close();
    result.completed = true;
  } catch (const std::exception& error) {
    result.error = error.what();
  }
  return result;
}

// The services' names, in the order of Service.
#define SERVICE_NAME(ordinal, result, name, parameters) #name,
constexpr const char* kServiceNames[] = {HOST_SERVICE_TABLE(SERVICE_NAME)};
#undef SERVICE_NAME
static_assert(std::size(kServiceNames) == static_cast<std::size_t>(Service::count));

std::string nameOf(Service service) { return kServiceNames[static_cast<std::size_t>(service)]; }

std::string serviceName(const ::testing::TestParamInfo<Service>& info) { return nameOf(info.param); }

class FaultSweepTest : public ::testing::TestWithParam<Service> {
 protected:
  // Runs `scenario` with the N-th call of the service failing until a run
  // sees no failure; answers the last N.
  template <typename Scenario, typename Check> std::uint64_t sweep(bool persistent, Scenario scenario, Check check) {
    const Service service = GetParam();
    for (std::uint64_t n = 1;; ++n) {
      const std::int64_t blocks = runtime::liveBlocks();
      runtime::failCall(service, n, persistent);
      Result result = scenario();
      const std::uint64_t injected = runtime::injectedFailures(service);
      runtime::clearFaults();
      EXPECT_EQ(runtime::liveBlocks(), blocks) << "n = " << n;
      if (injected == 0) {
        EXPECT_TRUE(result.completed) << result.error;
        check(result);
        return n;
      }
      EXPECT_FALSE(result.completed) << "a failure of call " << n << " was reported as success";
      EXPECT_FALSE(result.error.empty());
      if (n > 10000) {
        ADD_FAILURE() << "the sweep does not end";
        return n;
      }
    }
  }
  TempDir dir_;
};

TEST_P(FaultSweepTest, Import) {
  const std::string path = dir_.path("import.sdf");
  writeBytes(path, expectedFile());
  runtime::clearFaults();
  Result clean = runImport(path);
  ASSERT_TRUE(clean.completed) << clean.error;
  for (bool persistent : {false, true}) {
    std::uint64_t reached = sweep(
        persistent, [&] { return runImport(path); },
        [&](const Result& result) { EXPECT_EQ(result.records, clean.records); });
    std::printf("import sweep, %s %s: N reached %llu\n", persistent ? "persistent" : "once", nameOf(GetParam()).c_str(),
                static_cast<unsigned long long>(reached));
  }
}

TEST_P(FaultSweepTest, Export) {
  const std::string path = dir_.path("export.sdf");
  const std::string expected = expectedFile();
  for (bool persistent : {false, true}) {
    std::uint64_t reached = sweep(
        persistent, [&] { return runExport(path); }, [&](const Result&) { EXPECT_EQ(readBytes(path), expected); });
    std::printf("export sweep, %s %s: N reached %llu\n", persistent ? "persistent" : "once", nameOf(GetParam()).c_str(),
                static_cast<unsigned long long>(reached));
  }
}

INSTANTIATE_TEST_SUITE_P(Services, FaultSweepTest,
                         ::testing::Values(Service::HostAlloc, Service::HostFileOpen, Service::HostFileRead,
                                           Service::HostFileWrite, Service::HostFileSeek),
                         serviceName);

}  // namespace
}  // namespace sdftest
