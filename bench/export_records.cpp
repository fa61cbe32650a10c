// Exports N generated records through the driver, the same records that
// fprintf_export writes by hand: the export half of the comparison.
//
//   export_records OUT LAYOUT N
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bench/records.h"
#include "cli/commands.h"
#include "runtime/services/control.h"
#include "table/layout_parser.h"
#include "table/table.h"

// Creates a table from the layout and fills it record by record: append comes first, then one
// typed put for each field, chosen by the field's type. The values come from RecordSource, which
// keeps a reference to `layout`, so the layout has to outlive it.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUT LAYOUT N\n", argv[0]);
    return 2;
  }
  try {
    sdftable::Layout layout = sdftable::parseLayout(argv[2]);
    const long count = std::atol(argv[3]);
    hostdb::Database db(sdfcli::modulePath());
    sdftable::Table table = sdftable::Table::create(db, argv[1], layout);
    sdfbench::RecordSource source(layout);
    for (long r = 0; r < count; ++r) {
      table.append();
      for (unsigned i = 0; i < layout.size(); ++i) {
        // The source is built before the loop and repeats after 1009 records, so record 1009 has
        // the values of record 0 and this is only a lookup.
        const sdfbench::FieldValue& value = source.value(r, i);
        switch (layout[i].type) {
          case sdftable::FieldType::character: table.putString(i, value.text); break;
          case sdftable::FieldType::numeric: table.putNumber(i, value.number); break;
          case sdftable::FieldType::date: table.putDate(i, value.day); break;
          case sdftable::FieldType::logical: table.putLogical(i, value.flag); break;
        }
      }
    }
    // Closed inside the try block, so an exception from the closing still ends in the message and
    // exit code 1.
    table.close();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "export_records: %s\n", error.what());
    return 1;
  }
  return 0;
}
