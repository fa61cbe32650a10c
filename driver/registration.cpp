// The driver's entry: the own method table, registration over a parent
// driver (RDDINIT, also exported as SdfInit), SdfExit, SdfSysName and WEP.
#include <cstring>

#include "driver/errors.h"

using namespace host;

namespace sdf {

Registrations registrations{};

namespace {

// The driver's methods by slot; an empty slot keeps the parent's method.
const MethodTable ownMethods = {{
    asMethod<slot::kBof>(SdfBof),                  // 0  Bof
    asMethod<slot::kEof>(SdfEof),                  // 1  Eof
    nullptr,                                       // 2
    asMethod<slot::kGoBottom>(SdfGoBottom),        // 3  GoBottom
    asMethod<slot::kGoto>(SdfGoto),                // 4  Goto
    asMethod<slot::kGotoId>(SdfGotoId),            // 5  GotoId
    asMethod<slot::kGoTop>(SdfGoTop),              // 6  GoTop
    nullptr,                                       // 7
    asMethod<slot::kSkip>(SdfSkip),                // 8  Skip
    nullptr,                                       // 9  (called by GoBottom)
    asMethod<slot::kSkipRaw>(SdfSkipRaw),          // 10 SkipRaw
    asMethod<slot::kAddField>(SdfAddField),        // 11 AddField
    asMethod<slot::kAppend>(SdfAppend),            // 12 Append
    nullptr,                                       // 13
    nullptr,                                       // 14
    asMethod<slot::kDeleted>(SdfDeleted),          // 15 Deleted
    nullptr,                                       // 16
    nullptr,                                       // 17
    nullptr,                                       // 18
    nullptr,                                       // 19
    nullptr,                                       // 20
    nullptr,                                       // 21
    asMethod<slot::kGetValue>(SdfGetValue),        // 22 GetValue
    nullptr,                                       // 23
    asMethod<slot::kGoCold>(SdfGoCold),            // 24 GoCold
    nullptr,                                       // 25
    nullptr,                                       // 26
    asMethod<slot::kPutValue>(SdfPutValue),        // 27 PutValue
    nullptr,                                       // 28
    asMethod<slot::kReccount>(SdfReccount),        // 29 Reccount
    nullptr,                                       // 30
    asMethod<slot::kRecno>(SdfRecno),              // 31 Recno
    asMethod<slot::kSetFieldExtent>(SdfSetFieldExtent), // 32 SetFieldExtent
    nullptr,                                       // 33
    asMethod<slot::kClose>(SdfClose),              // 34 Close
    asMethod<slot::kCreate>(SdfCreate),            // 35 Create
    asMethod<slot::kInfo>(SdfInfo),                // 36 Info
    asMethod<slot::kNew>(SdfNew),                  // 37 New
    asMethod<slot::kOpen>(SdfOpen),                // 38 Open
    nullptr,                                       // 39
    asMethod<slot::kStructSize>(SdfStructSize),    // 40 StructSize
    asMethod<slot::kSysName>(SdfSysName),          // 41 SysName
    nullptr,                                       // 42
    nullptr,                                       // 43
    nullptr,                                       // 44
    nullptr,                                       // 45
    nullptr,                                       // 46
    nullptr,                                       // 47
    nullptr,                                       // 48
    nullptr,                                       // 49
    nullptr,                                       // 50
    nullptr,                                       // 51
    nullptr,                                       // 52 (called by Goto when moveNotify is set)
    nullptr,                                       // 53
    nullptr,                                       // 54 (called by Recno when moveNotify is set)
    nullptr,                                       // 55
    nullptr,                                       // 56
    nullptr,                                       // 57
    nullptr,                                       // 58
    nullptr,                                       // 59
    nullptr,                                       // 60
    nullptr,                                       // 61
    nullptr,                                       // 62
    nullptr,                                       // 63
    nullptr,                                       // 64
    nullptr,                                       // 65
    asMethod<slot::kOrderInfo>(SdfOrderInfo),      // 66 OrderInfo
    nullptr,                                       // 67
    nullptr,                                       // 68
    nullptr,                                       // 69
    nullptr,                                       // 70
    nullptr,                                       // 71
    nullptr,                                       // 72
    nullptr,                                       // 73
    nullptr,                                       // 74
    nullptr,                                       // 75
    nullptr,                                       // 76 Error (the host's)
    nullptr,                                       // 77
    nullptr,                                       // 78
    nullptr,                                       // 79
    nullptr,                                       // 80
    nullptr,                                       // 81
    nullptr,                                       // 82
    nullptr,                                       // 83
    nullptr,                                       // 84
    nullptr,                                       // 85
    nullptr,                                       // 86
    nullptr,                                       // 87
    nullptr,                                       // 88
    nullptr,                                       // 89
    nullptr,                                       // 90
    asMethod<slot::kExit>(SdfExit),                // 91 Exit
}};

}  // namespace
}  // namespace sdf

using namespace sdf;

extern "C" {

// Registers the driver under `driverIndex` over the parent methods in
// `table`, which becomes the merged table. Answers 0, or -1 when the
// interface version is too old (the reason goes into `error`, nothing else
// changes) or when the saved parent table cannot be allocated (nothing
// changes).
Int HOST_CALL RDDINIT(UInt version, MethodTable* table, UInt* areaSize, UInt driverIndex,
                      ErrorRecord* error) {
  if (version < kLowestInterfaceVersion) {
    error->words[err::kSubsystem] = reinterpret_cast<Word>(kSubsystemName);
    error->words[err::kSubcode] = code::kVersionTooOld;
    error->words[err::kGenericCode] = genericCodeOf(code::kVersionTooOld);
    error->words[err::kFlags5] = 1;
    error->words[err::kFileName] = reinterpret_cast<Word>(kModuleName);
    return -1;
  }
  auto* saved = static_cast<MethodTable*>(HostAlloc(sizeof(MethodTable)));
  if (saved == nullptr) return -1;
  if (++registrations.count == 1) {
    for (auto& entry : registrations.savedParent) entry = nullptr;
  }
  registrations.savedParent[driverIndex] = saved;
  for (int k = 0; k < kSlotCount; ++k) saved->slot[k] = table->slot[k];
  HostInheritTable(table, table, &ownMethods, kSlotCount);
  registrations.extensionOffset[driverIndex] = *areaSize;
  *areaSize += kAreaExtensionSize;
  return 0;
}

// Ends one registration; the last one releases every saved parent table and
// writes 1 into `lastExit`, the others write 0. Always answers 0.
Int HOST_CALL SdfExit(UInt* lastExit) {
  if (--registrations.count == 0) {
    for (auto& entry : registrations.savedParent) {
      if (entry != nullptr) {
        HostFree(entry);
        entry = nullptr;
      }
    }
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
