// The driver's error template, and the two ways it raises
// errors: data errors (copied out of the template) and file errors (the
// template itself, completed by the host's open service).
#pragma once

#include "driver/area.h"

namespace sdf {

inline constexpr host::Word kSeverityError = 2;
inline constexpr host::UInt kLowestInterfaceVersion = 0x302;

extern const char kSubsystemName[4];  // "SDF"
extern const char kModuleName[8];     // "SDF.RDD"

// The one error template, shared by all work areas.
extern host::ErrorRecord errorTemplate;

inline constexpr host::Word kNoTypeWord = ~host::Word{0};

// Raises a data error on `area`: the template's words with `subcode`, its
// generic code (host/codes.h) and, unless kNoTypeWord, the type word,
// severity 2, handed as a copy to the area's Error method; the template is
// cleared. Answers the Error method's answer.
host::Int raiseDataError(host::WorkArea* area, host::Word subcode, host::Word typeWord = kNoTypeWord);

// Prepares the template as the file error `subcode` (open or create).
void prepareFileError(host::Word subcode);

// Hands the template itself to the area's Error method; its answer is not used.
void raiseFileError(host::WorkArea* area);

}  // namespace sdf
