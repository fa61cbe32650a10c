// Call counting and fault injection inside the runtime's services.
#pragma once

#include "runtime/services/control.h"

namespace runtime {

// Counts a call of `service`; answers true when the call is to fail.
bool enter(Service service);

// Records the byte count of a HostFileWrite call.
void noteWrite(std::uint32_t bytes);

}  // namespace runtime
