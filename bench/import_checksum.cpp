// Imports an SDF file through the driver: every field of every record is
// converted to its typed value and folded into a checksum. With --lines-only
// the records are only read, line after line, and no value is asked for.
// Prints the record count, the checksum and the peak resident memory.
//
//   import_checksum FILE LAYOUT [--lines-only]
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "cli/commands.h"
#include "runtime/services/control.h"
#include "table/layout_parser.h"
#include "table/table.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE LAYOUT [--lines-only]\n", argv[0]);
    return 2;
  }
  const bool linesOnly = argc > 3 && std::strcmp(argv[3], "--lines-only") == 0;
  try {
    sdftable::Layout layout = sdftable::parseLayout(argv[2]);
    hostdb::Database db(sdfcli::modulePath());
    db.defaultRegistration();  // the saved parent table is the registration's, not the area's
    const std::int64_t bytesBefore = runtime::liveBytes();
    sdftable::Table table = sdftable::Table::open(db, argv[1], layout);
    const std::int64_t driverBytes = runtime::liveBytes() - bytesBefore;
    std::uint64_t records = 0;
    std::uint64_t checksum = 0;
    // One thread reads one table: the runtime's lock is taken once for the whole import.
    hostdb::ServiceScope held = table.hold();
    for (; !table.eof(); table.skip(1)) {
      ++records;
      if (linesOnly) continue;
      for (unsigned i = 0; i < layout.size(); ++i) {
        switch (layout[i].type) {
          case sdftable::FieldType::character: {
            std::string_view text = table.getText(i);
            const std::size_t size = text.size();
            if (size < 8) {
              for (char c : text) checksum = checksum * 31 + static_cast<unsigned char>(c);
              break;
            }
            std::uint64_t word;
            for (std::size_t k = 0; k + 8 < size; k += 8) {  // eight bytes a step
              std::memcpy(&word, text.data() + k, 8);
              checksum = checksum * 31 + word;
            }
            std::memcpy(&word, text.data() + size - 8, 8);  // the last eight, over the word before
            checksum = checksum * 31 + word;
            break;
          }
          case sdftable::FieldType::numeric:
            checksum += static_cast<std::uint64_t>(static_cast<std::int64_t>(table.getNumber(i) * 100));
            break;
          case sdftable::FieldType::date: checksum += static_cast<std::uint32_t>(table.getDate(i)); break;
          case sdftable::FieldType::logical: checksum += table.getLogical(i); break;
        }
      }
    }
    table.close();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("records %llu checksum %llu peak_rss_kib %ld driver_bytes %lld\n",
                static_cast<unsigned long long>(records), static_cast<unsigned long long>(checksum), usage.ru_maxrss,
                static_cast<long long>(driverBytes));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "import_checksum: %s\n", error.what());
    return 1;
  }
  return 0;
}
