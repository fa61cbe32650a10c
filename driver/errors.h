// The driver's error codes, its error template, and the two ways it raises
// errors: data errors (copied out of the template) and file errors (the
// template itself, completed by the host's open service).
#pragma once

#include "driver/area.h"

namespace sdf {

// Subcode, generic code and condition of every error the driver raises.
namespace code {
inline constexpr Word kOpenFailed = 1101;      // SdfOpen: the file could not be opened
inline constexpr Word kCreateFailed = 1104;    // SdfCreate: the file could not be created
inline constexpr Word kReadFailed = 1105;      // a read of the file failed
inline constexpr Word kWriteFailed = 1106;     // a write of the file failed or fell short
inline constexpr Word kVersionTooOld = 1115;   // RDDINIT: interface version below 0x302
inline constexpr Word kWrongType = 1120;       // a value or field type the operation does not handle
inline constexpr Word kTooWide = 1121;         // a number does not fit its field
inline constexpr Word kReadOnly = 1122;        // a value put into a file opened for reading

inline constexpr Word kGenericCreate = 21;     // with kVersionTooOld
inline constexpr Word kGenericRead = 23;       // with kReadFailed
inline constexpr Word kGenericWrite = 24;      // with kWriteFailed
inline constexpr Word kGenericDataType = 33;   // with kWrongType
inline constexpr Word kGenericDataWidth = 34;  // with kTooWide
inline constexpr Word kGenericReadOnly = 39;   // with kReadOnly
}  // namespace code

inline constexpr Word kSeverityError = 2;
inline constexpr UInt kLowestInterfaceVersion = 0x302;

extern const char kSubsystemName[4];  // "SDF"
extern const char kModuleName[8];     // "SDF.RDD"

// The one error template, shared by all work areas.
extern ErrorRecord errorTemplate;

inline constexpr Word kNoTypeWord = ~Word{0};

// Raises a data error on `area`: the template's words with `subcode`,
// `genericCode` and (unless kNoTypeWord) the type word, severity 2, handed
// as a copy to the area's Error method; the template is cleared. Answers the
// Error method's answer.
Int raiseDataError(WorkArea* area, Word subcode, Word genericCode, Word typeWord = kNoTypeWord);

// Prepares the template as the file error `subcode` (open or create).
void prepareFileError(Word subcode);

// Hands the template itself to the area's Error method; its answer is not used.
void raiseFileError(WorkArea* area);

}  // namespace sdf
