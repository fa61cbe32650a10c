// The machine words exchanged between the host and the driver, and the one
// calling-convention macro every exported function and service is declared with.
//
// On the host's 32-bit build every argument, result and record word is 32 bits.
// On a 64-bit build numbers stay 32 bits, addresses become pointers, and the
// records that are counted in words (value record, field descriptor, error
// record) use words wide enough to hold an address.
#pragma once

#include <cstdint>

// The calling convention of every exported function, method and service:
// the C convention (cdecl) everywhere, on the host's 32-bit Windows build
// too, so that the names exported and imported stand undecorated, exactly as
// the export and service tables give them.
#if defined(__i386__)
#define HOST_CALL __attribute__((cdecl))
#else
#define HOST_CALL  // the platform's one C convention
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define HOST_LAYOUT_32 1  // the host's own layout: every offset is checked
#else
#define HOST_LAYOUT_32 0
#endif

namespace host {

using Word = std::uintptr_t;        // one record word: a number or an address
using Int = std::int32_t;           // a 32-bit signed argument or result
using UInt = std::uint32_t;         // a 32-bit unsigned argument
using FileHandle = std::int32_t;    // host file handle; 0 and -1 mean no file
using NameHandle = std::uint32_t;   // host name handle (interned path)
using FileOffset = std::intptr_t;   // file positions: 32 bits on the host, 64 here

}  // namespace host
