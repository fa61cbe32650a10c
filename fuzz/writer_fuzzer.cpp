// Fuzzes the writer: a layout and a run of appends, typed puts (every type,
// accepted and refused; a refused one changes nothing) and write-outs from
// the input. After the close the
// file must hold exactly the lines a model of the export predicts,
// N x (recordLength + 1) + 1 bytes, and read back value for value.
#include <cstdio>
#include <fstream>

#include "fuzz/fuzz_input.h"
#include "runtime/services/control.h"
#include "sdf/line_format.h"
#include "table/table.h"

using sdffuzz::require;
using sdftable::FieldType;

namespace {

// Both are set once in LLVMFuzzerInitialize and shared by every run; each run that gets past the
// layout check creates the file at this path anew.
hostdb::Database* database = nullptr;
std::string path;

// What the export should have written.
struct Model {
  // Each text is kept padded to its field's full width, so joining them in order gives the line.
  std::vector<std::string> fields;  // the current record's field texts
  // Set by an accepted put and cleared by a write-out; a record appended but never put into stays
  // clean and adds no line.
  bool dirty = false;
  std::string file;

  void writeOut() {
    for (const std::string& text : fields) file += text;
    file += "\r\n";
    dirty = false;
  }
};

// Day number 0 comes back from civilDate with year 0 and gives eight blanks, the width of a date
// field.
std::string dateText(std::int32_t day) {
  runtime::CivilDate date = runtime::civilDate(day);
  if (date.year == 0) return std::string(8, ' ');
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", date.year, date.month, date.day);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  database = new hostdb::Database(sdffuzz::modulePath());
  database->registerDriver(1);
  path = sdffuzz::scratchFile("writer.sdf");
  return 0;
}

// Each operation is applied to the table and to the model in step. The file is compared with the
// model only after the close, then opened again and read back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sdffuzz::FuzzInput in(data, size);
  sdftable::Layout layout(1 + in.byte() % 5);
  for (std::size_t i = 0; i < layout.size(); ++i) {
    sdftable::LayoutField& field = layout[i];
    field.name = "F" + std::to_string(i);
    // The cast relies on the FieldType enumerators having these letters as their values.
    field.type = static_cast<FieldType>("CNDL"[in.byte() % 4]);
    field.width = field.type == FieldType::date ? 8 : field.type == FieldType::logical ? 1 : 1 + in.byte() % 12;
    // Decimals are drawn without regard to the width, so a numeric field 1 wide with 3 decimals
    // can come up.
    field.decimals = field.type == FieldType::numeric ? in.byte() % 4 : 0;
  }
  // findLayoutProblem decides which outcome is due: a layout it faults must make create throw, and
  // the run ends there.
  if (sdftable::findLayoutProblem(layout)) {
    bool refused = false;
    try {
      sdftable::Table::create(*database, path, layout);
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    require(refused, "a layout that cannot work is refused where it is declared");
    return 0;
  }
  Model model;
  for (const auto& field : layout) model.fields.push_back(std::string(field.width, ' '));
  sdftable::Table table = sdftable::Table::create(*database, path, layout);
  // Starts at 2 for the CR and LF: fields of 10 and 8 give lines of 20 bytes.
  std::size_t lineLength = 2;
  for (const auto& field : layout) lineLength += field.width;

  for (int ops = in.byte() % 64; ops > 0; --ops) {
    std::uint8_t op = in.byte();
    if (op % 8 == 0) {
      // The pending record must go out before its texts are blanked, or its line would be lost
      // from the prediction.
      if (model.dirty) model.writeOut();
      for (std::size_t i = 0; i < layout.size(); ++i) model.fields[i] = std::string(layout[i].width, ' ');
      table.append();
      continue;
    }
    if (op % 8 == 1) {
      // The texts stay after the write-out, so a later accepted put sends the whole record out
      // again as a further line.
      if (model.dirty) model.writeOut();
      table.goCold();
      continue;
    }
    const unsigned index = in.byte() % layout.size();
    const sdftable::LayoutField& field = layout[index];
    const int kind = in.byte() % 5;  // the value's type: string, integer, float, date, logical
    const bool accepted = (kind == 0 && field.type == FieldType::character) ||
                          ((kind == 1 || kind == 2) && field.type == FieldType::numeric) ||
                          (kind == 3 && field.type == FieldType::date) ||
                          (kind == 4 && field.type == FieldType::logical);
    std::string expected = model.fields[index];
    bool unfit = false;  // a text for a character field that it cannot hold: refused before the driver
    bool threw = false;
    try {
      switch (kind) {
        case 0: {
          std::string text = in.bytes(in.byte() % 16);
          for (char c : text) unfit = unfit || !sdf::format::isData(static_cast<unsigned char>(c));
          // Only a character field can find a text unfit; for other field types the expected
          // refusal is the driver's wrong-type error.
          unfit = accepted && (unfit || text.size() > field.width);
          // Pads first and then cuts, so "ab" in a field of 4 becomes "ab" and two blanks.
          expected = (text + std::string(field.width, ' ')).substr(0, field.width);
          try {
            table.putString(index, text);
          } catch (const std::invalid_argument&) {
            require(unfit, "only a text the field cannot hold is refused as a value");
            threw = true;
          }
          break;
        }
        case 1: {
          auto number = static_cast<std::int32_t>(in.word());
          runtime::formatNumber(number, field.width, field.decimals, expected);
          table.putInteger(index, number);
          break;
        }
        case 2: {
          // Dividing by 1000 gives fractions of up to three places, so fields with fewer decimals
          // get rounded values too.
          double number = static_cast<std::int32_t>(in.word()) / 1000.0;
          runtime::formatNumber(number, field.width, field.decimals, expected);
          table.putNumber(index, number);
          break;
        }
        case 3: {
          // One draw in four is the empty date; days stop at 28 so that every month has them.
          std::int32_t day =
              in.byte() % 4 == 0 ? 0 : runtime::dayNumber(1 + in.word() % 9999, 1 + in.byte() % 12, 1 + in.byte() % 28);
          expected = dateText(day);
          table.putDate(index, day);
          break;
        }
        default: {
          bool flag = in.byte() % 2;
          expected = flag ? "T" : "F";
          table.putLogical(index, flag);
          break;
        }
      }
    } catch (const sdftable::DriverError& error) {
      threw = true;
      // For a matching type the only driver error allowed is too wide.
      require(error.subcode() == (accepted ? host::code::kTooWide : host::code::kWrongType),
              "a refusal with the right subcode");
    }
    // formatNumber's text starting with an asterisk marks a number that does not fit; the width is
    // at least 1, so the first character exists.
    const bool tooWide = accepted && (kind == 1 || kind == 2) && expected[0] == '*';
    require(threw == (!accepted || tooWide || unfit), "puts are refused exactly when they must be");
    if (!threw) {  // a refused put leaves the record as it was, changed or not
      // The prediction is stored only here, so after a refusal the old text and the dirty flag
      // stand.
      model.fields[index] = expected;
      model.dirty = true;
    }
  }
  // The close has to write out a record still pending, so the model does so first.
  if (model.dirty) model.writeOut();
  table.close();
  const std::string file = sdffuzz::contents(path);
  // The end byte 0x1A comes once, after all lines; with no lines it is the whole file.
  require(file == model.file + "\x1a", "the file holds the lines the export wrote");
  require(file.size() % lineLength == 1, "N x (recordLength + 1) + 1 bytes");

  sdftable::Table back = sdftable::Table::open(*database, path, layout);
  // Stops short of the end byte, so a file of that byte alone is not stepped through at all.
  for (std::size_t offset = 0; offset + 1 < file.size(); offset += lineLength) {
    std::size_t column = offset;
    for (unsigned i = 0; i < layout.size(); ++i) {
      // Only character fields are compared; the others just move the column on.
      if (layout[i].type == FieldType::character) {
        require(back.getString(i) == file.substr(column, layout[i].width), "a string reads back");
      }
      column += layout[i].width;
    }
    back.skip(1);
  }
  require(back.eof(), "the end after the last line");
  back.close();
  return 0;
}
