// Value-record services and host settings.
#include "runtime/services/control.h"
#include "runtime/services/counters.h"

using namespace host;
using runtime::Service;

namespace {
bool nativeCharset = true;  // setting 44
}

namespace runtime {
// Only later HostGetSetting calls see the change; a record already filled keeps its answer.
void setNativeCharset(bool native) { nativeCharset = native; }
}  // namespace runtime

extern "C" {

Word HOST_SERVICE_CALL HostItemType(const ValueRecord* value) {
  runtime::enter(Service::HostItemType);
  return value->type;
}

// Both tests must hold, so an integer 1 answers 0 here: its type is not logical.
Int HOST_SERVICE_CALL HostItemLogical(const ValueRecord* value) {
  runtime::enter(Service::HostItemLogical);
  return value->type == type::kLogical && value->value != 0 ? 1 : 0;
}

void HOST_SERVICE_CALL HostPutLogical(ValueRecord* value, Int flag) {
  runtime::enter(Service::HostPutLogical);
  value->value = flag != 0 ? 1 : 0;
  value->type = type::kLogical;
}

void HOST_SERVICE_CALL HostPutLong(ValueRecord* value, Int number) {
  runtime::enter(Service::HostPutLong);
  // Widened with its sign first, so that -1 sets every bit of the Word and narrowing to Int, as
  // numberOf does in numbers.cpp, gives -1 back.
  value->value = static_cast<Word>(static_cast<std::intptr_t>(number));
  value->type = type::kInteger;
}

// Setting 44 answers a logical; every other setting answers no value.
Int HOST_SERVICE_CALL HostGetSetting(UInt number, ValueRecord* value) {
  runtime::enter(Service::HostGetSetting);
  if (number == kSettingNativeCharset) {
    value->value = nativeCharset ? 1 : 0;
    value->type = type::kLogical;
  } else {
    // Clears what the caller's record held before, so no old value stays beside the type that says
    // there is none.
    value->value = 0;
    value->type = type::kNone;
  }
  // An unknown setting also returns 0; callers tell it by the record's type.
  return 0;
}

}  // extern "C"
