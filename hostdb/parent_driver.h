// The minimal parent driver that the database layer registers drivers over:
// it keeps field descriptors and otherwise answers 0.
#pragma once

#include "host/work_area.h"

namespace hostdb {

// The parent's 92-slot table: field bookkeeping in SetFieldExtent (32),
// AddField (11) and Close (34); StructSize (40) answers the size of the
// host's part of a work area; slots 9, 52 and 54 do nothing; slot 76 is the
// database layer's Error method; every other filled slot answers 0.
const host::MethodTable& parentMethods();

}  // namespace hostdb
