// The host's table of 92 driver method slots: slot numbers, the signature
// that belongs to each slot the driver fills or calls, and typed ways to call
// a slot of a table.
#pragma once

#include <cstddef>

#include "host/records.h"

namespace host {

struct WorkArea;

// A slot holds the address of a method or null. Its signature depends on the
// slot (see Signature below); a slot is called only through its signature.
using Method = void(HOST_CALL*)();

inline constexpr int kSlotCount = 92;

struct MethodTable {
  Method slot[kSlotCount];  // slot k: the method of slot number k, or null
};

namespace slot {
inline constexpr int kBof = 0;
inline constexpr int kEof = 1;
inline constexpr int kGoBottom = 3;
inline constexpr int kGoto = 4;
inline constexpr int kGotoId = 5;
inline constexpr int kGoTop = 6;
inline constexpr int kSkip = 8;
inline constexpr int kSkipFilter = 9;  // called by GoBottom with -1
inline constexpr int kSkipRaw = 10;
inline constexpr int kAddField = 11;
inline constexpr int kAppend = 12;
inline constexpr int kDeleted = 15;
inline constexpr int kGetValue = 22;
inline constexpr int kGoCold = 24;
inline constexpr int kPutValue = 27;
inline constexpr int kReccount = 29;
inline constexpr int kRecno = 31;
inline constexpr int kSetFieldExtent = 32;
inline constexpr int kClose = 34;
inline constexpr int kCreate = 35;
inline constexpr int kInfo = 36;
inline constexpr int kNew = 37;
inline constexpr int kOpen = 38;
inline constexpr int kStructSize = 40;
inline constexpr int kSysName = 41;
inline constexpr int kMoveNotify = 52;   // called by Goto when moveNotify is set
inline constexpr int kRecnoNotify = 54;  // called by Recno when moveNotify is set
inline constexpr int kOrderInfo = 66;
inline constexpr int kError = 76;
inline constexpr int kExit = 91;
}  // namespace slot

// The signature of each slot that the driver fills or calls.
template <int Slot> struct Signature;
#define HOST_SLOT_SIGNATURE(number, ...) \
  template <> struct Signature<number> { using type = Int(HOST_CALL*)(__VA_ARGS__); }
HOST_SLOT_SIGNATURE(slot::kBof, WorkArea*, UInt*);
HOST_SLOT_SIGNATURE(slot::kEof, WorkArea*, UInt*);
HOST_SLOT_SIGNATURE(slot::kGoBottom, WorkArea*);
HOST_SLOT_SIGNATURE(slot::kGoto, WorkArea*, Int);
HOST_SLOT_SIGNATURE(slot::kGotoId, WorkArea*, ValueRecord*);
HOST_SLOT_SIGNATURE(slot::kGoTop, WorkArea*);
HOST_SLOT_SIGNATURE(slot::kSkip, WorkArea*, Int);
HOST_SLOT_SIGNATURE(slot::kSkipFilter, WorkArea*, Int);
HOST_SLOT_SIGNATURE(slot::kSkipRaw, WorkArea*, Int);
HOST_SLOT_SIGNATURE(slot::kAddField, WorkArea*, FieldDescriptor*);
HOST_SLOT_SIGNATURE(slot::kAppend, WorkArea*, UInt);
HOST_SLOT_SIGNATURE(slot::kDeleted, WorkArea*, UInt*);
HOST_SLOT_SIGNATURE(slot::kGetValue, WorkArea*, UInt, ValueRecord*);
HOST_SLOT_SIGNATURE(slot::kGoCold, WorkArea*);
HOST_SLOT_SIGNATURE(slot::kPutValue, WorkArea*, UInt, ValueRecord*);
HOST_SLOT_SIGNATURE(slot::kReccount, WorkArea*, UInt*);
HOST_SLOT_SIGNATURE(slot::kRecno, WorkArea*, ValueRecord*);
HOST_SLOT_SIGNATURE(slot::kSetFieldExtent, WorkArea*, UInt);
HOST_SLOT_SIGNATURE(slot::kClose, WorkArea*);
HOST_SLOT_SIGNATURE(slot::kCreate, WorkArea*, OpenInfo*);
HOST_SLOT_SIGNATURE(slot::kInfo, WorkArea*, UInt, ValueRecord*);
HOST_SLOT_SIGNATURE(slot::kNew, WorkArea*);
HOST_SLOT_SIGNATURE(slot::kOpen, WorkArea*, OpenInfo*);
HOST_SLOT_SIGNATURE(slot::kStructSize, WorkArea*, UInt*);
HOST_SLOT_SIGNATURE(slot::kSysName, WorkArea*, char*);
HOST_SLOT_SIGNATURE(slot::kMoveNotify, WorkArea*);
HOST_SLOT_SIGNATURE(slot::kRecnoNotify, WorkArea*);
HOST_SLOT_SIGNATURE(slot::kOrderInfo, WorkArea*, UInt, OrderInfo*);
HOST_SLOT_SIGNATURE(slot::kError, WorkArea*, ErrorRecord*, Word);
HOST_SLOT_SIGNATURE(slot::kExit, UInt*);
#undef HOST_SLOT_SIGNATURE

template <int Slot> using SlotFunction = typename Signature<Slot>::type;

// The entry of a method as it stands in a table.
template <int Slot> Method asMethod(SlotFunction<Slot> function) { return reinterpret_cast<Method>(function); }

// One entry of a driver's own method table: `Function` in slot `Slot`. A
// function whose signature is not the slot's does not compile here.
template <int Slot, SlotFunction<Slot> Function> struct InSlot {
  static_assert(Slot >= 0 && Slot < kSlotCount, "no such slot");
  static constexpr int kSlot = Slot;
  static Method method() { return asMethod<Slot>(Function); }
};

namespace detail {
template <int... Slots> constexpr bool eachSlotOnce() {
  constexpr int slots[] = {Slots...};
  for (std::size_t i = 0; i < sizeof...(Slots); ++i) {
    for (std::size_t j = i + 1; j < sizeof...(Slots); ++j) {
      if (slots[i] == slots[j]) return false;
    }
  }
  return true;
}
}  // namespace detail

// A method table that holds each entry's function in its slot and leaves
// every other slot empty. A slot named twice does not compile.
template <typename... Entries> MethodTable tableOf() {
  static_assert(detail::eachSlotOnce<Entries::kSlot...>(), "a slot is placed twice");
  MethodTable table{};
  ((table.slot[Entries::kSlot] = Entries::method()), ...);
  return table;
}

// Calls slot `Slot` of `table` with its own signature. The slot must not be null.
template <int Slot, typename... Args> Int callSlot(const MethodTable& table, Args... args) {
  return reinterpret_cast<SlotFunction<Slot>>(table.slot[Slot])(args...);
}

}  // namespace host
