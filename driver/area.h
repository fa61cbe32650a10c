// Reaching what belongs to a work area: its area extension, its parent's
// methods and its own methods; and the module-wide registration state that
// these rest on.
#pragma once

#include "driver/exports.h"
#include "host/services.h"

namespace sdf {

inline constexpr host::UInt kDriverIndexCount = 1024;
inline constexpr host::UInt kAreaExtensionSize = sizeof(host::AreaExtension);

// Module-wide registration state, written by RDDINIT and SdfExit only.
struct Registrations {
  host::Int count;                                    // registrations in force
  host::MethodTable* savedParent[kDriverIndexCount];  // copy of the parent's table per driver index, or null
  host::UInt extensionOffset[kDriverIndexCount];      // byte offset of the area extension per driver index
};
extern Registrations registrations;

inline host::AreaExtension* extensionOf(host::WorkArea* area) {
  return host::extensionAt(area, registrations.extensionOffset[area->driverIndex]);
}

// Calls the parent's method in `Slot` through the saved parent table of the
// area's driver index.
template <int Slot, typename... Args> host::Int callParent(host::WorkArea* area, Args... args) {
  return host::callSlot<Slot>(*registrations.savedParent[area->driverIndex], area, args...);
}

// Calls the area's own method in `Slot`, through the area's method table.
template <int Slot, typename... Args> host::Int callArea(host::WorkArea* area, Args... args) {
  return host::callSlot<Slot>(area->methods, area, args...);
}

}  // namespace sdf
