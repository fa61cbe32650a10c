// The host runtime's own interface for the database layer, the tools and the
// tests: live-block count, call counters and fault injection, settings,
// character sets, host strings and dates. The driver never uses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/services.h"

namespace runtime {

// One id per service of the host runtime library, in table order.
enum class Service : int {
#define RUNTIME_SERVICE_ID(ordinal, result, name, parameters) name,
  HOST_SERVICE_TABLE(RUNTIME_SERVICE_ID)
#undef RUNTIME_SERVICE_ID
      count
};

// Memory: blocks handed out by HostAlloc and not yet freed.
HOST_SERVICE std::int64_t liveBlocks();
HOST_SERVICE std::int64_t liveBytes();  // the bytes of those blocks
// The size asked for when HostAlloc answered `block`; -1 when `block` is not
// an address that HostAlloc answered and HostFree has not yet released.
HOST_SERVICE std::int64_t blockSize(const void* block);

// Calls counted per service since the last resetCalls().
HOST_SERVICE std::uint64_t calls(Service service);
HOST_SERVICE void resetCalls();
// Byte counts of the HostFileWrite calls since the last resetCalls().
HOST_SERVICE std::vector<std::uint32_t> writeSizes();

// Fault injection for HostAlloc, HostFileOpen, HostFileRead, HostFileWrite and
// HostFileSeek: the n-th call from now (1 = the next one) fails, and with
// `persistent` every call after it too. Other services are never failed.
HOST_SERVICE void failCall(Service service, std::uint64_t n, bool persistent);
HOST_SERVICE void clearFaults();
// Calls of `service` that were failed on purpose since the last clearFaults().
HOST_SERVICE std::uint64_t injectedFailures(Service service);

// The operating system's error code of the last file service that failed.
HOST_SERVICE int lastFileError();

// The extension text with which HostFileOpen adds no extension at all: the
// name opens as it stands. Not empty, so that the driver's open, which puts
// its default extension in place of an empty one, leaves it as it is.
inline constexpr char kNoExtension[] = ".";

// Setting 44: true (the default) uses file bytes unchanged.
HOST_SERVICE void setNativeCharset(bool native);

// Character conversion between the host's Windows-1252 and the file's OEM
// code page: off by default; CP437 by default. setFileCodePage answers false
// (and changes nothing) for a code page the system does not know, one that
// is not single-byte (UTF-8, UTF-16) and one that does not keep 0x00, 0x0A,
// 0x0D and 0x1A where they are (IBM037).
HOST_SERVICE void setConversionActive(bool active);
HOST_SERVICE bool setFileCodePage(const std::string& name);
HOST_SERVICE std::string fileCodePage();
// True when the host byte has a character of its own in the file's code page.
HOST_SERVICE bool fileCodePageHolds(unsigned char hostByte);

// One caller at a time. The services keep process-wide state (string
// arenas, the name table, call counters, fault plans, the last file error)
// and so does a driver module; whoever may call them from several threads
// holds this lock around every call. The database layer takes it in every
// call of its Database and Table; a program with tables in use on other
// threads takes it (hostdb::ServiceScope) around its own calls of the
// services and of this interface. enterServices locks, recursively on the
// thread that holds the lock, and makes `arena` the arena in use (nullptr
// keeps the one in use); it answers the arena in use before, which
// leaveServices puts back before it unlocks.
struct StringArena;
HOST_SERVICE StringArena* enterServices(StringArena* arena);
HOST_SERVICE void leaveServices(StringArena* previous);

// Host strings live in the arena in use, which the database layer resets
// between records: every host string made in an arena before its reset is
// gone after it. Outside a table's call the arena in use is the runtime's
// own; each table has one of its own.
HOST_SERVICE host::HostString* makeString(std::string_view text);
HOST_SERVICE std::string_view stringView(const host::HostString* string);
HOST_SERVICE void releaseStrings();     // of the arena in use
HOST_SERVICE std::size_t arenaBytes();  // bytes the arena in use holds from the system
// An empty arena, owned by the caller until deleteStringArena, which frees
// it with every string in it.
HOST_SERVICE StringArena* newStringArena();
HOST_SERVICE void deleteStringArena(StringArena* arena);
// Makes `arena` the arena in use (nullptr: the runtime's own); answers the
// one before (nullptr for the runtime's own). Only while holding the lock.
HOST_SERVICE StringArena* useStringArena(StringArena* arena);

// Dates are day numbers (Julian day numbers), 0 the empty date.
struct CivilDate {
  int year;
  int month;
  int day;
};
// The day numbers of 0001-01-01 and 9999-12-31, the first and last days.
inline constexpr std::int32_t kFirstDayNumber = 1721426;
inline constexpr std::int32_t kLastDayNumber = 5373484;
// True for a date of the calendar from 0001-01-01 to 9999-12-31 (the
// proleptic Gregorian calendar): the one rule of which dates there are.
inline constexpr bool isCalendarDay(int year, int month, int day) {
  constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1]) return false;
  return month != 2 || day < 29 || (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0));
}
// The day number of a date from 0001-01-01 to 9999-12-31, or 0 when invalid.
HOST_SERVICE std::int32_t dayNumber(int year, int month, int day);
// The civil date of a day number; {0, 0, 0} for 0 and numbers outside that range.
HOST_SERVICE CivilDate civilDate(std::int32_t dayNumber);

// The number text the runtime writes into a field: exactly `width`
// characters, right-aligned, `decimals` digits after the point; `width`
// asterisks when it does not fit.
HOST_SERVICE void formatNumber(double value, std::uint32_t width, std::uint32_t decimals, std::string& out);

}  // namespace runtime
