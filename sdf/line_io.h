// Buffered line input and output through a work area's 4096-byte I/O buffer.
#pragma once

#include "driver/area_records.h"

namespace sdf {

// True when the host's character conversion applies to the next block:
// nativeCharset is 0 and the host reports conversion switched on. The host
// is asked only when nativeCharset is 0.
bool conversionApplies(host::WorkArea* area);

// Fills the whole record buffer, the lead column included, with blanks.
void blankRecord(host::WorkArea* area);

// Reads the next line of the input into recordBuffer, cut to the layout;
// blanks where the line is short. Sets eofFlag when the data ends (or a 0x1A
// comes) before the line's first character; sets recordLoaded. Answers 0.
// A read that fails ends the data there: the record is blank with eofFlag 1,
// the failure is raised as a read error and the answer is the Error
// method's; nothing more is read until a seek succeeds.
host::Int SdfReadLine(host::WorkArea* area);

// Puts the input at `offset` of the file and empties the buffer. A seek that
// fails on a real file is an input failure; one that succeeds ends the
// failure before it.
void seekInput(host::WorkArea* area, host::FileOffset offset);

// Latches the area's input as failed: it gives the end of the data until a
// seek succeeds. The first failure after a good seek is raised as a read
// error (subcode 1105); its answer is kept in the record.
void noteInputFailure(host::WorkArea* area, AreaRecord* record);

// True when the area has a file: a handle other than 0 and -1.
inline bool hasFile(const host::WorkArea* area) { return area->fileHandle != 0 && area->fileHandle != -1; }

// Appends `count` bytes to the output waiting in the I/O buffer; a full
// buffer goes to the file when more bytes arrive. Answers 0, or the Error
// method's answer when a write to the file failed.
host::Int SdfWriteBytes(host::WorkArea* area, const unsigned char* bytes, host::UInt count);

// Sends the `ioPos` bytes waiting in the buffer to the file under the
// conversion test, then the one end-of-file byte 0x1A unconverted. Answers 0
// or the Error method's answer for a failed write.
host::Int finishOutput(host::WorkArea* area);

}  // namespace sdf
