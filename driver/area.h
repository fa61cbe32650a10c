// Reaching what belongs to a work area: its area extension, its parent's
// methods and its own methods; and the module-wide registration state that
// these rest on.
#pragma once

#include "driver/exports.h"
#include "host/services.h"

namespace sdf {

using namespace host;

inline constexpr UInt kDriverIndexCount = 1024;
inline constexpr UInt kAreaExtensionSize = sizeof(AreaExtension);

// Module-wide registration state, written by RDDINIT and SdfExit only.
struct Registrations {
  Int count;                                   // registrations in force
  MethodTable* savedParent[kDriverIndexCount]; // copy of the parent's table per driver index, or null
  UInt extensionOffset[kDriverIndexCount];     // byte offset of the area extension per driver index
};
extern Registrations registrations;

inline AreaExtension* extensionOf(WorkArea* area) {
  return reinterpret_cast<AreaExtension*>(reinterpret_cast<unsigned char*>(area) +
                                          registrations.extensionOffset[area->driverIndex]);
}

// Calls the parent's method in `Slot` through the saved parent table of the
// area's driver index.
template <int Slot, typename... Args> Int callParent(WorkArea* area, Args... args) {
  return callSlot<Slot>(*registrations.savedParent[area->driverIndex], area, args...);
}

// Calls the area's own method in `Slot`, through the area's method table.
template <int Slot, typename... Args> Int callArea(WorkArea* area, Args... args) {
  return callSlot<Slot>(area->methods, area, args...);
}

}  // namespace sdf
