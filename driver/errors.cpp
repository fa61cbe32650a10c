// The error template and the raising of data errors and file errors.
#include "driver/errors.h"

#include <cstring>

using namespace host;

namespace sdf {

// Three letters and the terminating zero fill the array exactly; SdfSysName copies all four bytes.
const char kSubsystemName[4] = "SDF";
const char kModuleName[8] = "SDF.RDD";

ErrorRecord errorTemplate{};

Int raiseDataError(WorkArea* area, Word subcode, Word typeWord) {
  errorTemplate.words[err::kSubcode] = subcode;
  errorTemplate.words[err::kGenericCode] = genericCodeOf(subcode);
  if (typeWord != kNoTypeWord) errorTemplate.words[err::kTypeWord] = typeWord;
  ErrorRecord raised = errorTemplate;
  raised.words[err::kSeverity] = kSeverityError;
  // Cleared before the call, not after it: the method gets the local copy, and an error raised
  // from inside it starts from an empty template.
  errorTemplate = ErrorRecord{};
  return callArea<slot::kError>(area, &raised, Word{0});
}

void prepareFileError(Word subcode) {
  errorTemplate = ErrorRecord{};
  errorTemplate.words[err::kSeverity] = kSeverityError;
  errorTemplate.words[err::kFileOrRegistrationFlag] = 1;
  for (int flag : err::kFileErrorFlags) errorTemplate.words[flag] = 1;
  errorTemplate.words[err::kSubcode] = subcode;
  errorTemplate.words[err::kSubsystem] = reinterpret_cast<Word>(kSubsystemName);
}

// Passes the template's own address, so words filled in since prepareFileError reach the method;
// nothing is cleared here.
void raiseFileError(WorkArea* area) { callArea<slot::kError>(area, &errorTemplate, Word{0}); }

}  // namespace sdf
