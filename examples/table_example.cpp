// Reads an SDF file through the C++ table API and writes a copy of it with
// every amount raised by ten per cent: the shape of any import and export.
//
//   table_example MODULE INPUT OUTPUT
//
// The input has the layout of the shipped people.sdf: NAME C 10, BIRTH D,
// OK L, AMOUNT N 8.2. A raise can need one more digit (99999.99 becomes
// 109999.99), so the copy's AMOUNT is N 9.2.
#include <cstdint>
#include <cstdio>
#include <exception>

#include "runtime/services/control.h"
#include "table/table.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODULE INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  using sdftable::FieldType;
  const sdftable::Layout layout = {{"NAME", FieldType::character, 10, 0},
                                   {"BIRTH", FieldType::date, 8, 0},
                                   {"OK", FieldType::logical, 1, 0},
                                   {"AMOUNT", FieldType::numeric, 8, 2}};
  sdftable::Layout raisedLayout = layout;
  raisedLayout[3].width = 9;
  try {
    hostdb::Database db(argv[1]);
    sdftable::Table input = sdftable::Table::open(db, argv[2], layout);
    sdftable::Table output = sdftable::Table::create(db, argv[3], raisedLayout);
    for (; !input.eof(); input.skip(1)) {
      char birthText[11] = "";  // the empty date (day number 0) stays blank
      if (std::int32_t day = input.getDate(1); day != 0) {
        runtime::CivilDate birth = runtime::civilDate(day);
        std::snprintf(birthText, sizeof birthText, "%04d-%02d-%02d", birth.year, birth.month, birth.day);
      }
      std::printf("%5d  %.*s  %-10s  %-5s  %10.2f\n", input.recno(), 10, input.getText(0).data(), birthText,
                  input.getLogical(2) ? "true" : "false", input.getNumber(3));
      output.append();
      output.putString(0, input.getText(0));
      output.putDate(1, input.getDate(1));
      output.putLogical(2, input.getLogical(2));
      output.putNumber(3, input.getNumber(3) * 1.1);
    }
    output.close();
    input.close();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "table_example: %s\n", error.what());
    return 1;
  }
  return 0;
}
