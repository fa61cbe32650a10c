// The machine words exchanged between the host and the driver, and the
// calling conventions every exported function, method and service is declared with.
//
// On the host's 32-bit build every argument, result and record word is 32 bits.
// On a 64-bit build numbers stay 32 bits, addresses become pointers, and the
// records that are counted in words (value record, field descriptor, error
// record) use words wide enough to hold an address.
#pragma once

#include <cstdint>

// The calling conventions are the host's to decide, one for each party:
// HOST_CALL for what the host calls in the driver and what shares its method
// slots (the exports, every method, the parent's and the area's methods),
// HOST_SERVICE_CALL for the services the host runtime library supplies. On a
// 32-bit x86 build each is the C convention (cdecl) unless the build defines
// HOST_EXPORTS_STDCALL or HOST_SERVICES_STDCALL (the build options
// SDF_EXPORT_CALL and SDF_SERVICE_CALL); elsewhere there is one C convention.
#if defined(__i386__) && defined(HOST_EXPORTS_STDCALL)
#define HOST_CALL __attribute__((stdcall))
#elif defined(__i386__)
#define HOST_CALL __attribute__((cdecl))
#else
#define HOST_CALL
#endif
#if defined(__i386__) && defined(HOST_SERVICES_STDCALL)
#define HOST_SERVICE_CALL __attribute__((stdcall))
#elif defined(__i386__)
#define HOST_SERVICE_CALL __attribute__((cdecl))
#else
#define HOST_SERVICE_CALL
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define HOST_LAYOUT_32 1  // the host's own layout: every offset is checked
#else
#define HOST_LAYOUT_32 0
#endif

namespace host {

using Word = std::uintptr_t;       // one record word: a number or an address
using Int = std::int32_t;          // a 32-bit signed argument or result
using UInt = std::uint32_t;        // a 32-bit unsigned argument
using FileHandle = std::int32_t;   // host file handle; 0 and -1 mean no file
using NameHandle = std::uint32_t;  // host name handle (interned path)
using FileOffset = std::intptr_t;  // file positions: 32 bits on the host, 64 here

}  // namespace host
