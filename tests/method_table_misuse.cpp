// Own method tables that must not compile: a slot placed twice, and a method
// whose signature is not its slot's. Built by the suite with one of
// MISUSE_TWICE or MISUSE_SIGNATURE defined, and once with neither, which
// must compile.
#include "host/method_table.h"

namespace {

host::Int HOST_CALL bof(host::WorkArea*, host::UInt*) { return 0; }
host::Int HOST_CALL goTop(host::WorkArea*) { return 0; }

}  // namespace

host::MethodTable makeTable() {
#if defined(MISUSE_TWICE)
  return host::tableOf<host::InSlot<host::slot::kBof, bof>, host::InSlot<host::slot::kBof, bof>>();
#elif defined(MISUSE_SIGNATURE)
  return host::tableOf<host::InSlot<host::slot::kBof, bof>, host::InSlot<host::slot::kGoto, goTop>>();
#else
  return host::tableOf<host::InSlot<host::slot::kBof, bof>, host::InSlot<host::slot::kGoTop, goTop>>();
#endif
}
