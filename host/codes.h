// The numbers that the host and the driver agree on: the driver's error
// subcodes with their generic codes and meanings, the type codes of value
// records and field descriptors, and the information and order-information
// codes that the driver answers itself. Each table is the one list of its
// codes; the constants and the look-ups below are made from it.
#pragma once

#include "host/words.h"

namespace host {

// X(name, subcode, generic code, meaning). A generic code of 0 is one that
// the driver leaves to the host (the open service fills it in).
#define HOST_SUBCODE_TABLE(X)                                                                                \
  X(kOpenFailed, 1101, 0, "cannot open file")           /* SdfOpen */                                        \
  X(kCreateFailed, 1104, 0, "cannot create file")       /* SdfCreate */                                      \
  X(kReadFailed, 1105, 23, "read error")                /* a read or seek of the file */                     \
  X(kWriteFailed, 1106, 24, "write error")              /* a write failed or fell short */                   \
  X(kVersionTooOld, 1115, 21, "host interface too old") /* RDDINIT below 0x302 */                            \
  X(kNoMemory, 1116, 5, "not enough memory")            /* RDDINIT's saved table, a wide field's old text */ \
  X(kWrongType, 1120, 33, "data type error")            /* a type the operation lacks */                     \
  X(kTooWide, 1121, 34, "number too wide for its field")                                                     \
  X(kReadOnly, 1122, 39, "file is opened read-only")             /* a value put into an input */             \
  X(kBreaksLine, 1123, 33, "text holds a byte that ends a line") /* NUL, LF, CR, 0x1A */

// X(name, code, what it carries)
#define HOST_TYPE_TABLE(X)                                 \
  X(kNone, 0, "no value (the runtime's nil)")              \
  X(kInteger, 1, "integer: record numbers, info answers")  \
  X(kDate, 2, "date: a day number, 0 the empty date")      \
  X(kFloat, 3, "float: numeric fields")                    \
  X(kString, 7, "string: character fields, the full path") \
  X(kLogical, 8, "logical: logical fields")                \
  X(kPointer, 18, "pointer: the file handle (info 23)")    \
  X(kNotStored, 33, "a field type that takes no columns")

// X(name, code, the answer)
#define HOST_INFO_TABLE(X)                                          \
  X(kIsShared, 1, "logical false")                                  \
  X(kZero, 3, "integer 0")                                          \
  X(kFileHandle, 23, "the area's host file handle, as a pointer")   \
  X(kFullPath, 24, "the full path of the area's file, as a string") \
  X(kInterfaceVersion, 102, "integer 0x302, the lowest interface version")

// X(name, code, the answer)
#define HOST_ORDER_INFO_TABLE(X)               \
  X(kPosition, 3, "the current record number") \
  X(kRecordNumber, 4, "the current record number")

namespace code {
#define HOST_SUBCODE_CONSTANT(name, subcode, generic, meaning) inline constexpr Word name = subcode;
HOST_SUBCODE_TABLE(HOST_SUBCODE_CONSTANT)
#undef HOST_SUBCODE_CONSTANT
}  // namespace code

// Type codes carried in word 1 of a value record and word 2 of a field descriptor.
namespace type {
#define HOST_TYPE_CONSTANT(name, number, meaning) inline constexpr Word name = number;
HOST_TYPE_TABLE(HOST_TYPE_CONSTANT)
#undef HOST_TYPE_CONSTANT
}  // namespace type

#define HOST_QUERY_CONSTANT(name, number, meaning) inline constexpr UInt name = number;
// Codes of the Info method that the driver answers itself.
namespace info {
HOST_INFO_TABLE(HOST_QUERY_CONSTANT)
}  // namespace info

// Codes of the OrderInfo method that the driver answers itself.
namespace orderInfo {
HOST_ORDER_INFO_TABLE(HOST_QUERY_CONSTANT)
}  // namespace orderInfo
#undef HOST_QUERY_CONSTANT

// The generic code that goes with `subcode`; 0 for one left to the host or not in the table.
constexpr Word genericCodeOf(Word subcode) {
#define HOST_SUBCODE_GENERIC(name, number, generic, meaning) \
  if (subcode == number) return generic;
  HOST_SUBCODE_TABLE(HOST_SUBCODE_GENERIC)
#undef HOST_SUBCODE_GENERIC
  return 0;
}

// What `subcode` means, in a few words; "error" for one not in the table.
constexpr const char* subcodeMeaning(Word subcode) {
#define HOST_SUBCODE_MEANING(name, number, generic, meaning) \
  if (subcode == number) return meaning;
  HOST_SUBCODE_TABLE(HOST_SUBCODE_MEANING)
#undef HOST_SUBCODE_MEANING
  return "error";
}

}  // namespace host
