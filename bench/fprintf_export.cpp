// The hand-written export: the same generated records as export_records,
// formatted with fprintf into fixed-width lines, CR LF, and a final 0x1A.
//
//   fprintf_export OUT LAYOUT N
#include <cstdio>
#include <cstdlib>

#include "bench/records.h"
#include "table/layout_parser.h"

// Writes each generated record straight into a stdio stream, one fprintf or fputc per field with
// no separator, so the widths alone keep the columns in place. The field's type picks the format,
// as it picks the put in export_records.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUT LAYOUT N\n", argv[0]);
    return 2;
  }
  sdftable::Layout layout = sdftable::parseLayout(argv[2]);
  const long count = std::atol(argv[3]);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  sdfbench::RecordSource source(layout);
  for (long r = 0; r < count; ++r) {
    for (unsigned i = 0; i < layout.size(); ++i) {
      const sdfbench::FieldValue& v = source.value(r, i);
      const int width = static_cast<int>(layout[i].width);
      switch (layout[i].type) {
        // A printf width pads but does not cut; the text fits because RecordSource has already cut
        // it to the field's width.
        case sdftable::FieldType::character: std::fprintf(out, "%-*s", width, v.text.c_str()); break;
        case sdftable::FieldType::numeric:
          std::fprintf(out, "%*.*f", width, static_cast<int>(layout[i].decimals), v.number);
          break;
        case sdftable::FieldType::date: std::fprintf(out, "%04d%02d%02d", v.year, v.month, v.dayOfMonth); break;
        case sdftable::FieldType::logical: std::fputc(v.flag ? 'T' : 'F', out); break;
      }
    }
    std::fputs("\r\n", out);
  }
  std::fputc(0x1a, out);
  // Buffered bytes may be written only here, so a full disk can first show as a failure of fclose.
  return std::fclose(out) == 0 ? 0 : 1;
}
