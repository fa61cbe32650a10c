// The records that the host and the driver exchange besides the work area:
// value record, field descriptor, open-info and order-info records, and the
// error record. The driver touches only the words named here; the rest is the
// host's.
#pragma once

#include <cstddef>

#include "host/codes.h"
#include "host/words.h"

namespace host {

// A typed value. Words 0 and 1 are the driver's interface; the remaining
// members are the host runtime's own representation of floats. On the host's
// 32-bit build the record is 4-aligned, as its words are (Windows would
// otherwise align it to its double).
#if HOST_LAYOUT_32
#pragma pack(push, 4)
#endif
struct ValueRecord {
  Word value;     // word 0: integer, logical, day number or string address
  Word type;      // word 1: type code
  double number;  // host's: the value of a float
  Int decimals;   // host's: decimals a float was read or is shown with
  Int reserved;   // host's
};
#if HOST_LAYOUT_32
#pragma pack(pop)
#endif

// One field of a table; the work area's `fields` holds one per field.
struct FieldDescriptor {
  Word name;          // word 0, host's: address of the field name text
  Word hostWord1;     // word 1, host's
  Word type;          // word 2: 2 date, 3 numeric, 7 character, 8 logical, 33 not stored
  Word width;         // word 3: width in characters
  Word decimals;      // word 4: decimals of numeric fields
  Word hostWords[3];  // words 5 to 7, host's
};

// What to open or create; passed on unchanged to the parent's Open or Create.
struct OpenInfo {
  UInt hostWord0;      // bytes 0 to 3, host's
  char fileName[260];  // bytes 4 to 263: file name, zero-terminated
  char extension[8];   // bytes 264 to 271: extension, zero-terminated; empty means none
  UInt openTag;        // bytes 272 to 275: copied into the work area by an open
};

// Argument of order queries; the answer goes into `result`.
struct OrderInfo {
  Word hostWords[5];   // bytes 0 to 19 on the host, host's
  ValueRecord result;  // byte 20 on the host: receives the answer
};

// Word numbers of the error record.
namespace err {
inline constexpr int kSubsystem = 0;    // address of the subsystem name text
inline constexpr int kSubcode = 1;      // the driver's code
inline constexpr int kGenericCode = 2;  // the host's generic code
inline constexpr int kOsCode =
    3;  // operating system error code: the runtime's open; the host for read and write errors
inline constexpr int kSeverity = 4;                // 2 for every error the driver raises
inline constexpr int kFileOrRegistrationFlag = 5;  // 1 for file errors and registration errors
inline constexpr int kFileName = 10;               // address of a file name text
// Both 1 for file errors (an open or create that failed), 0 for every other
// error. What each of the three flags asks of the host is the host's.
inline constexpr int kFileErrorFlags[] = {6, 12};
inline constexpr int kTypeWord = 20;  // type of the offending or expected value
inline constexpr int kWordCount = 25;
}  // namespace err

// Error record: 25 words handed to the area's Error method.
struct ErrorRecord {
  Word words[err::kWordCount];
};

#if HOST_LAYOUT_32
static_assert(sizeof(ErrorRecord) == 100);
static_assert(sizeof(FieldDescriptor) == 32);
static_assert(offsetof(OpenInfo, fileName) == 4);
static_assert(offsetof(OpenInfo, extension) == 264);
static_assert(offsetof(OpenInfo, openTag) == 272);
static_assert(offsetof(OrderInfo, result) == 20);
static_assert(offsetof(ValueRecord, type) == 4);
#endif

}  // namespace host
