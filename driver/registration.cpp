// The driver's entry: the own method table, registration over a parent
// driver (RDDINIT, also exported as SdfInit), SdfExit, SdfSysName and WEP.
#include <cstring>

#include "driver/area_records.h"
#include "driver/errors.h"

using namespace host;

namespace sdf {

Registrations registrations{};

namespace {

// The driver's 26 methods by slot; every other slot stays empty and keeps
// the parent's method when the tables are merged (slots 9, 52, 54 and 76,
// which the driver calls, among them).
const MethodTable ownMethods =
    tableOf<InSlot<slot::kBof, SdfBof>, InSlot<slot::kEof, SdfEof>, InSlot<slot::kGoBottom, SdfGoBottom>,
            InSlot<slot::kGoto, SdfGoto>, InSlot<slot::kGotoId, SdfGotoId>, InSlot<slot::kGoTop, SdfGoTop>,
            InSlot<slot::kSkip, SdfSkip>, InSlot<slot::kSkipRaw, SdfSkipRaw>, InSlot<slot::kAddField, SdfAddField>,
            InSlot<slot::kAppend, SdfAppend>, InSlot<slot::kDeleted, SdfDeleted>, InSlot<slot::kGetValue, SdfGetValue>,
            InSlot<slot::kGoCold, SdfGoCold>, InSlot<slot::kPutValue, SdfPutValue>,
            InSlot<slot::kReccount, SdfReccount>, InSlot<slot::kRecno, SdfRecno>,
            InSlot<slot::kSetFieldExtent, SdfSetFieldExtent>, InSlot<slot::kClose, SdfClose>,
            InSlot<slot::kCreate, SdfCreate>, InSlot<slot::kInfo, SdfInfo>, InSlot<slot::kNew, SdfNew>,
            InSlot<slot::kOpen, SdfOpen>, InSlot<slot::kStructSize, SdfStructSize>, InSlot<slot::kSysName, SdfSysName>,
            InSlot<slot::kOrderInfo, SdfOrderInfo>, InSlot<slot::kExit, SdfExit>>();

// Writes the reason of a refused registration into the host's error record:
// subsystem, subcode, its generic code, the flag word and the module name;
// no other word is touched.
void refuseRegistration(ErrorRecord* error, Word subcode) {
  error->words[err::kSubsystem] = reinterpret_cast<Word>(kSubsystemName);
  error->words[err::kSubcode] = subcode;
  error->words[err::kGenericCode] = genericCodeOf(subcode);
  error->words[err::kFileOrRegistrationFlag] = 1;
  error->words[err::kFileName] = reinterpret_cast<Word>(kModuleName);
}

}  // namespace
}  // namespace sdf

using namespace sdf;

extern "C" {

// The saved table is allocated before anything changes, so that a refusal
// leaves the count, the tables and the area size word as they were.
Int HOST_CALL RDDINIT(UInt version, MethodTable* table, UInt* areaSize, UInt driverIndex, ErrorRecord* error) {
  if (version < kLowestInterfaceVersion) {
    refuseRegistration(error, code::kVersionTooOld);
    return -1;
  }
  auto* saved = static_cast<MethodTable*>(HostAlloc(sizeof(MethodTable)));
  if (saved == nullptr) {
    refuseRegistration(error, code::kNoMemory);
    error->words[err::kSeverity] = kSeverityError;
    return -1;
  }
  if (++registrations.count == 1) {
    for (auto& entry : registrations.savedParent) entry = nullptr;
  }
  // A second registration under the same index replaces the first one's table.
  if (registrations.savedParent[driverIndex] != nullptr) HostFree(registrations.savedParent[driverIndex]);
  registrations.savedParent[driverIndex] = saved;
  for (int k = 0; k < kSlotCount; ++k) saved->slot[k] = table->slot[k];
  HostInheritTable(table, table, &ownMethods, kSlotCount);
  registrations.extensionOffset[driverIndex] = *areaSize;
  *areaSize += kAreaExtensionSize;
  return 0;
}

Int HOST_CALL SdfExit(UInt* lastExit) {
  if (--registrations.count == 0) {
    for (auto& entry : registrations.savedParent) {
      if (entry != nullptr) {
        HostFree(entry);
        entry = nullptr;
      }
    }
    releaseRecords();
    *lastExit = 1;
  } else {
    *lastExit = 0;
  }
  return 0;
}

Int HOST_CALL SdfSysName(WorkArea*, char* name) {
  std::memcpy(name, kSubsystemName, sizeof kSubsystemName);
  return 0;
}

Int HOST_CALL WEP(UInt) { return 1; }

}  // extern "C"

#if !defined(_WIN32)
// SdfInit is RDDINIT under a second name: the same function.
extern "C" SDF_EXPORT Int HOST_CALL SdfInit(UInt, MethodTable*, UInt*, UInt, ErrorRecord*)
    __attribute__((alias("RDDINIT")));
#endif
