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

// X(ordinal, result, name, parameters)
#define HOST_SERVICE_TABLE(X)                                                                        \
  X(854, void*, HostAlloc, (host::UInt bytes))                                                        \
  X(857, void, HostFree, (void* block))                                                               \
  X(1108, void, HostInheritTable,                                                                     \
    (host::MethodTable * target, const host::MethodTable* parent, const host::MethodTable* own,      \
     host::UInt count))                                                                               \
  X(1106, host::FileHandle, HostFileOpen,                                                             \
    (const char* name, const char* extension, host::UInt mode, host::ErrorRecord* error,             \
     const char** pathWord))                                                                          \
  X(415, host::Int, HostFileRead, (host::FileHandle handle, void* buffer, host::UInt count))          \
  X(422, host::Int, HostFileWrite, (host::FileHandle handle, const void* buffer, host::UInt count))   \
  X(426, host::FileOffset, HostFileSeek, (host::FileHandle handle, host::FileOffset offset, host::Int origin)) \
  X(411, host::Int, HostFileClose, (host::FileHandle handle))                                         \
  X(85, void, HostFill, (void* target, host::UInt byte, host::UInt count))                            \
  X(202, host::HostString*, HostStringFromText, (const char* text, host::UInt length))                \
  X(180, host::Int, HostDateFromText, (host::ValueRecord * value, host::HostString* text))            \
  X(177, host::Int, HostNumberFromText,                                                               \
    (host::ValueRecord * value, host::HostString* text, host::UInt width, host::UInt decimals))       \
  X(159, host::Word, HostItemType, (const host::ValueRecord* value))                                  \
  X(160, host::Int, HostItemLogical, (const host::ValueRecord* value))                                \
  X(161, host::HostString*, HostLongToString,                                                         \
    (const host::ValueRecord* value, host::UInt width, host::UInt decimals))                          \
  X(35, const char*, HostStringText, (const host::HostString* string))                               \
  X(178, const char*, HostFloatToText,                                                                \
    (const host::ValueRecord* value, host::UInt width, host::UInt decimals))                          \
  X(187, void, HostStringToField, (char* target, const host::ValueRecord* value, host::UInt width))   \
  X(181, void, HostDateToText, (const host::ValueRecord* value, char* buffer))                        \
  X(168, void, HostPutLogical, (host::ValueRecord * value, host::Int flag))                           \
  X(169, void, HostPutLong, (host::ValueRecord * value, host::Int number))                            \
  X(874, host::NameHandle, HostNameFromPath, (const char* path))                                      \
  X(295, host::HostString*, HostNameToString, (host::NameHandle name))                                \
  X(1109, host::Int, HostGetSetting, (host::UInt number, host::ValueRecord* value))                   \
  X(75, host::Int, HostConversionActive, (host::Int which, host::Int a, host::Int b))                 \
  X(271, host::Int, HostConvertToFile,                                                                \
    (unsigned char* target, const unsigned char* source, host::UInt count))                           \
  X(276, host::Int, HostConvertFromFile,                                                              \
    (unsigned char* target, const unsigned char* source, host::UInt count))

extern "C" {
#define HOST_DECLARE_SERVICE(ordinal, result, name, parameters) \
  HOST_SERVICE result HOST_SERVICE_CALL name parameters;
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
