// Field values: cutting a field's columns out of the record as a typed value,
// and formatting a typed value into a field's columns.
#include <cstring>

#include "driver/errors.h"
#include "sdf/line_format.h"
#include "sdf/line_io.h"

using namespace host;
using namespace sdf;

namespace {

struct Field {
  unsigned char* text;  // the field's first column in recordBuffer
  UInt width;           // columns
  UInt decimals;        // numeric fields
  Word type;            // field type
};

Field fieldOf(WorkArea* area, UInt index) {
  const FieldDescriptor& descriptor = area->fields[index];
  return Field{area->recordBuffer + area->fieldOffsets[index], static_cast<UInt>(descriptor.width),
               static_cast<UInt>(descriptor.decimals), descriptor.type};
}

bool readsAsTrue(unsigned char c) { return c == 'T' || c == 't' || c == 'Y' || c == 'y'; }

// Puts the string `value` into the field, exactly its width. A string that
// holds a byte that is not data (NUL, LF, CR, 0x1A) would end or shift the
// line: it is refused with subcode 1123 and the field keeps what it held.
// The old text is kept on the stack, or for a field wider than that in a
// block of its own; without one the put is refused with 1116 before the
// field is touched, since a refused text could not be undone.
Word putString(const Field& field, const ValueRecord* value) {
  constexpr UInt kOnStack = 256;
  unsigned char onStack[kOnStack];
  unsigned char* kept = onStack;
  if (field.width > kOnStack) {
    kept = static_cast<unsigned char*>(HostAlloc(field.width));
    if (kept == nullptr) return code::kNoMemory;
  }
  std::memcpy(kept, field.text, field.width);
  HostStringToField(reinterpret_cast<char*>(field.text), value, field.width);
  const Word subcode = format::holdsOnlyData(field.text, field.width) ? 0 : code::kBreaksLine;
  if (subcode != 0) std::memcpy(field.text, kept, field.width);
  if (kept != onStack) HostFree(kept);
  return subcode;
}

// Copies exactly the field's width of formatted number text into the field;
// answers the subcode 1121 when the text begins with "*", else 0.
Word putNumberText(const Field& field, const char* text) {
  std::memcpy(field.text, text, field.width);
  return field.width > 0 && field.text[0] == '*' ? code::kTooWide : 0;
}

}  // namespace

extern "C" {

// The host string is made of the field's columns before the type is looked
// at, for every field.
Int HOST_CALL SdfGetValue(WorkArea* area, UInt index, ValueRecord* value) {
  if (area->recordLoaded == 0 && directionOf(area) != Direction::writing) {
    Int read = SdfReadLine(area);
    if (read != 0) return read;
  }
  Field field = fieldOf(area, index);
  HostString* text = HostStringFromText(reinterpret_cast<const char*>(field.text), field.width);
  switch (field.type) {
    case type::kDate: HostDateFromText(value, text); return 0;
    case type::kFloat: HostNumberFromText(value, text, field.width, field.decimals); return 0;
    case type::kString:
      value->value = reinterpret_cast<Word>(text);
      value->type = type::kString;
      return 0;
    case type::kLogical:
      value->value = readsAsTrue(static_cast<unsigned char>(HostStringText(text)[0])) ? 1 : 0;
      value->type = type::kLogical;
      return 0;
    default: return raiseDataError(area, code::kWrongType);
  }
}

// The record is marked changed before the value is looked at. A refused
// string is put back from the copy of the field's old text; a number is
// tested for "*" after its copy, so its text stays in the field.
Int HOST_CALL SdfPutValue(WorkArea* area, UInt index, ValueRecord* value) {
  if (directionOf(area) == Direction::reading) {
    return raiseDataError(area, code::kReadOnly, HostItemType(value));
  }
  area->recordDirty = 1;
  Field field = fieldOf(area, index);
  Word valueType = HostItemType(value);
  Word subcode = 0;
  if (valueType == type::kInteger && field.type == type::kFloat) {
    subcode = putNumberText(field, HostStringText(HostLongToString(value, field.width, field.decimals)));
  } else if (valueType == type::kDate && field.type == type::kDate) {
    char text[9] = {};
    HostDateToText(value, text);
    std::memcpy(field.text, text, field.width);
  } else if (valueType == type::kFloat && field.type == type::kFloat) {
    subcode = putNumberText(field, HostFloatToText(value, field.width, field.decimals));
  } else if (valueType == type::kString && field.type == type::kString) {
    subcode = putString(field, value);
  } else if (valueType == type::kLogical && field.type == type::kLogical) {
    field.text[0] = HostItemLogical(value) != 0 ? 'T' : 'F';
  } else {
    subcode = code::kWrongType;
  }
  if (subcode == 0) return 0;
  return raiseDataError(area, subcode, HostItemType(value));
}

}  // extern "C"
