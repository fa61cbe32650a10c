// The services of the host runtime library that the driver imports, with
// their ordinals in the host runtime library. This table is the one list of
// them: declarations, the runtime's exports and the Windows import
// definitions are all made from it.
#pragma once

#include "host/method_table.h"

#if defined(_WIN32) && defined(HOST_RUNTIME_BUILD)
#define HOST_SERVICE __declspec(dllexport)
#elif defined(_WIN32)
#define HOST_SERVICE __declspec(dllimport)
#else
#define HOST_SERVICE __attribute__((visibility("default")))
#endif

namespace host {
// A host string: owned by the host runtime, reached only through services.
struct HostString;
}  // namespace host

// What each service takes and answers. Handles, sizes and counts are the
// host's 32-bit numbers; "a host string" lives in the host's string arena
// and stays valid until the host's database layer releases that arena.
//
// Memory
// - HostAlloc(bytes): a new block of at least `bytes` bytes, aligned for any
//   word, that the caller owns until it hands it to HostFree; null when no
//   block can be had (the caller must test for it).
// - HostFree(block): releases a block that HostAlloc answered; null is
//   ignored. The block must not be used afterwards.
// - HostInheritTable(target, parent, own, count): for slots 0 to count - 1,
//   target's slot becomes own's method when own's slot is not null, else
//   parent's; target may be parent itself.
// - HostFill(target, byte, count): writes `count` copies of the low byte of
//   `byte` from `target` on.
//
// Files. Handles 0 and -1 mean no file: every file service given one of
// them answers -1 and touches nothing.
// - HostFileOpen(name, extension, mode, error, pathWord): opens the file
//   `name`, with `extension` added when the name has none (empty, or the
//   host's own text for "none at all", ".": none).
//   Mode 0x40 opens an existing regular file for reading; anything else
//   there (a folder, a device, a pipe) is refused, and so is a file whose
//   size HostFileSeek could not answer. Mode 0x1000 creates the
//   file, or empties it, for writing. Always stores into *pathWord the
//   address of the full path it tried, valid until the next open. Answers
//   a handle other than 0 and -1, owned by the caller until HostFileClose;
//   or -1, having written the operating system's error code into word 3 of
//   `error` and the path's address into word 10, other words untouched.
// - HostFileRead(handle, buffer, count): reads at most `count` bytes into
//   `buffer` and answers how many it delivered: 1 to count while there is
//   data, 0 only at the end of the file. -1 means the read failed: nothing
//   valid is in `buffer`, and the file position is unknown until a seek.
// - HostFileWrite(handle, buffer, count): writes the `count` bytes and
//   answers how many reached the file: `count` on success. Fewer, or -1,
//   means the write failed; the driver treats any answer but `count` as a
//   failed write.
// - HostFileSeek(handle, offset, origin): moves the file position to
//   `offset` bytes from the start (origin 0), the current position (1) or
//   the end (2) and answers the new position counted from the start, so
//   that (0, 2) answers the file's size; -1 when the seek failed.
// - HostFileClose(handle): closes the handle; 0, or -1 when it was no file
//   or the system refused. The handle is gone in either case.
//
// Values. A value record's words 0 and 1 are value and type (records.h).
// - HostStringFromText(text, length): a host string of exactly the `length`
//   bytes at `text`, whatever they are.
// - HostStringText(string): the address of the string's characters.
// - HostDateFromText(value, text): puts into `value` the date (type 2) of
//   the string's first eight characters, YYYYMMDD; the empty date 0 for a
//   blank, short or invalid text. Answers 0.
// - HostNumberFromText(value, text, width, decimals): puts into `value` the
//   float (type 3) that the string's text begins with, 0 when it begins
//   with none, shown with `decimals` decimals. Answers 0.
// - HostItemType(value): the type code of the value.
// - HostItemLogical(value): non-zero for the logical true, 0 for false and
//   for a value that is not a logical.
// - HostLongToString(value, width, decimals): a host string of the integer
//   as number text of at least `width` characters, right-aligned with
//   `decimals` decimals; it begins with "*" when the number does not fit.
// - HostFloatToText(value, width, decimals): the same text for a float, as
//   characters that stay valid until the next call.
// - HostStringToField(target, value, width): writes exactly `width` bytes
//   at `target`: the string's characters, cut or padded with blanks; all
//   blanks for a value that is not a string.
// - HostDateToText(value, buffer): writes the date's eight characters
//   YYYYMMDD into the 9-byte `buffer`, blanks for the empty date or a value
//   that is not a date; the ninth byte is not written.
// - HostPutLogical(value, flag): makes `value` the logical (type 8) of
//   `flag` being non-zero.
// - HostPutLong(value, number): makes `value` the integer (type 1) `number`.
//
// Names and settings
// - HostNameFromPath(path): the name handle of the path text, the same
//   handle for the same text; 0 for a null path.
// - HostNameToString(name): a host string of the path that `name` stands
//   for; empty for 0 or a handle the host never gave.
// - HostGetSetting(number, value): puts the setting's value into `value`;
//   setting 44 is a logical (true: file bytes are used unchanged), any
//   other setting the host does not know leaves no value (type 0). Answers 0.
//
// Character conversion between the host's character set and a file's
// - HostConversionActive(1, 0, 0): asks whether the host converts between
//   its own character set and the files' (the driver always passes 1, 0,
//   0); non-zero: it does.
// - HostConvertToFile(target, source, count) and HostConvertFromFile(...):
//   convert `count` bytes from `source` into `target`, which may be the
//   same place; one byte out for each byte in, and 0x00, 0x0A, 0x0D and
//   0x1A stay as they are. Answer 0.

// X(ordinal, result, name, parameters)
#define HOST_SERVICE_TABLE(X)                                                                                          \
  X(854, void*, HostAlloc, (host::UInt bytes))                                                                         \
  X(857, void, HostFree, (void* block))                                                                                \
  X(1108, void, HostInheritTable,                                                                                      \
    (host::MethodTable * target, const host::MethodTable* parent, const host::MethodTable* own, host::UInt count))     \
  X(1106, host::FileHandle, HostFileOpen,                                                                              \
    (const char* name, const char* extension, host::UInt mode, host::ErrorRecord* error, const char** pathWord))       \
  X(415, host::Int, HostFileRead, (host::FileHandle handle, void* buffer, host::UInt count))                           \
  X(422, host::Int, HostFileWrite, (host::FileHandle handle, const void* buffer, host::UInt count))                    \
  X(426, host::FileOffset, HostFileSeek, (host::FileHandle handle, host::FileOffset offset, host::Int origin))         \
  X(411, host::Int, HostFileClose, (host::FileHandle handle))                                                          \
  X(85, void, HostFill, (void* target, host::UInt byte, host::UInt count))                                             \
  X(202, host::HostString*, HostStringFromText, (const char* text, host::UInt length))                                 \
  X(180, host::Int, HostDateFromText, (host::ValueRecord * value, host::HostString * text))                            \
  X(177, host::Int, HostNumberFromText,                                                                                \
    (host::ValueRecord * value, host::HostString * text, host::UInt width, host::UInt decimals))                       \
  X(159, host::Word, HostItemType, (const host::ValueRecord* value))                                                   \
  X(160, host::Int, HostItemLogical, (const host::ValueRecord* value))                                                 \
  X(161, host::HostString*, HostLongToString, (const host::ValueRecord* value, host::UInt width, host::UInt decimals)) \
  X(35, const char*, HostStringText, (const host::HostString* string))                                                 \
  X(178, const char*, HostFloatToText, (const host::ValueRecord* value, host::UInt width, host::UInt decimals))        \
  X(187, void, HostStringToField, (char* target, const host::ValueRecord* value, host::UInt width))                    \
  X(181, void, HostDateToText, (const host::ValueRecord* value, char* buffer))                                         \
  X(168, void, HostPutLogical, (host::ValueRecord * value, host::Int flag))                                            \
  X(169, void, HostPutLong, (host::ValueRecord * value, host::Int number))                                             \
  X(874, host::NameHandle, HostNameFromPath, (const char* path))                                                       \
  X(295, host::HostString*, HostNameToString, (host::NameHandle name))                                                 \
  X(1109, host::Int, HostGetSetting, (host::UInt number, host::ValueRecord * value))                                   \
  X(75, host::Int, HostConversionActive, (host::Int which, host::Int a, host::Int b))                                  \
  X(271, host::Int, HostConvertToFile, (unsigned char* target, const unsigned char* source, host::UInt count))         \
  X(276, host::Int, HostConvertFromFile, (unsigned char* target, const unsigned char* source, host::UInt count))

extern "C" {
#define HOST_DECLARE_SERVICE(ordinal, result, name, parameters) HOST_SERVICE result HOST_SERVICE_CALL name parameters;
HOST_SERVICE_TABLE(HOST_DECLARE_SERVICE)
#undef HOST_DECLARE_SERVICE
}

namespace host {

// Modes of HostFileOpen.
inline constexpr UInt kOpenForReading = 0x40;
inline constexpr UInt kCreateForWriting = 0x1000;

// Origins of HostFileSeek.
inline constexpr Int kSeekFromStart = 0;
inline constexpr Int kSeekFromEnd = 2;

// Settings of HostGetSetting.
inline constexpr UInt kSettingNativeCharset = 44;  // logical: file bytes used unchanged

}  // namespace host
