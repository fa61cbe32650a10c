// Fuzzes the command's layout parser and CSV reader. A layout either parses
// or is refused with a usage error; CSV either parses or is refused with a
// data error, and what parses reads the same once written out again.
#include "fuzz/fuzz_input.h"
#include "table/csv_reader.h"
#include "table/errors.h"
#include "table/layout_parser.h"

namespace {

std::string writeCsv(const std::vector<sdftable::CsvRow>& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      if (i) text += ',';
      text += '"';
      for (char c : row.cells[i]) text += c == '"' ? std::string("\"\"") : std::string(1, c);
      text += '"';
    }
    text += "\r\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sdffuzz::FuzzInput in(data, size);
  const std::string text = in.rest();
  try {
    sdftable::Layout layout = sdftable::parseLayoutText(text);
    if (layout.empty()) std::abort();
    for (const auto& field : layout) {
      if (field.width == 0 || field.width > sdftable::kWidestField || field.name.empty()) std::abort();
    }
  } catch (const sdftable::UsageError&) {
  }
  try {
    std::vector<sdftable::CsvRow> rows = sdftable::parseCsv(text, "CSV");
    std::vector<sdftable::CsvRow> again = sdftable::parseCsv(writeCsv(rows), "CSV");
    if (again.size() != rows.size()) std::abort();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (again[i].cells != rows[i].cells) std::abort();
    }
  } catch (const sdftable::DataError&) {
  }
  return 0;
}
