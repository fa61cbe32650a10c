// Buffered line input and output through a work area's 4096-byte I/O buffer.
#pragma once

#include "sdf/blocks.h"

namespace sdf {

// True when the host's character conversion applies to the next block:
// nativeCharset is 0 and the host reports conversion switched on. The host
// is asked only when nativeCharset is 0.
bool conversionApplies(WorkArea* area);

// Reads the next line of the input into recordBuffer, cut to the layout;
// blanks where the line is short. Sets eofFlag when the data ends (or a 0x1A
// comes) before the line's first character; sets recordLoaded. A failed read
// ends the data and is raised once per area as a read error. Answers 0.
Int SdfReadLine(WorkArea* area);

// Appends `count` bytes to the output waiting in the I/O buffer; a full
// buffer goes to the file when more bytes arrive. Answers 0, or the Error
// method's answer when a write to the file failed.
Int SdfWriteBytes(WorkArea* area, const unsigned char* bytes, UInt count);

// Sends the `ioPos` bytes waiting in the buffer to the file under the
// conversion test, then the one end-of-file byte 0x1A unconverted. Answers 0
// or the Error method's answer for a failed write.
Int SdfFinishOutput(WorkArea* area);

}  // namespace sdf
