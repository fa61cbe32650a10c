// The host's database layer: loading a driver module, registering it over a
// parent driver, making work areas, and the Error method that turns the
// error records a driver raises into what the host program sees.
#pragma once

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/work_area.h"
#include "hostdb/parent_driver.h"
#include "runtime/services/control.h"

namespace hostdb {

namespace detail {
// What one thread's ServiceScopes hold: how many are open, the arena the
// innermost one put in use, and the arenas of tables closed inside them.
// It is trivially destructible, so its thread_local instance needs no
// guard or exit-time destructor and each scope reads it directly.
struct HeldServices {
  int depth = 0;
  runtime::StringArena* arena = nullptr;
  std::vector<runtime::StringArena*>* closed = nullptr;  // deleted when the outermost scope ends
};
}  // namespace detail

// Holds the runtime's process-wide lock for its lifetime (recursively on one
// thread), with `arena` as the arena that host strings are made in (nullptr
// keeps the one in use). Database and Table take it in each of their calls;
// a program whose tables are in use on other threads holds one around its
// own calls of the runtime (settings, code pages, fault injection). Inside a
// scope of the same thread, one more costs an increment: a loop that holds
// one around a record's getters takes the lock once a record.
class ServiceScope {
 public:
  explicit ServiceScope(runtime::StringArena* arena = nullptr) {
    Held& held = held_;
    outerArena_ = held.arena;
    if (held.depth == 0) {
      previous_ = runtime::enterServices(arena);
      held.arena = arena != nullptr ? arena : previous_;
      entered_ = true;
    } else if (arena != nullptr && arena != held.arena) {
      runtime::useStringArena(arena);  // the lock is this thread's already
      held.arena = arena;
      switched_ = true;
    }
    ++held.depth;
  }
  ~ServiceScope() {
    Held& held = held_;
    --held.depth;
    if (!entered_ && !switched_) return;
    held.arena = outerArena_;
    if (entered_) {
      if (held.closed != nullptr) {
        runtime::useStringArena(previous_);
        for (runtime::StringArena* arena : *held.closed) runtime::deleteStringArena(arena);
        delete held.closed;
        held.closed = nullptr;
      }
      runtime::leaveServices(previous_);
    } else {
      runtime::useStringArena(outerArena_);
    }
  }
  ServiceScope(const ServiceScope&) = delete;
  ServiceScope& operator=(const ServiceScope&) = delete;

  // True when a scope of this thread holds the lock with `arena` in use: a
  // call may then go ahead without a scope of its own.
  static bool holds(runtime::StringArena* arena) {
    const Held& held = held_;
    return held.depth > 0 && held.arena == arena;
  }
  // Deletes the arena of a table being closed. Inside a scope of this thread
  // it waits for the outermost scope to end: a scope opened around the close
  // (another table's hold(), say) puts its arena back in use when it ends,
  // and that one may be this arena.
  static void deleteArena(runtime::StringArena* arena) {
    Held& held = held_;
    if (held.depth > 0) {
      try {
        if (held.closed == nullptr) held.closed = new std::vector<runtime::StringArena*>();
        held.closed->push_back(arena);
        return;
      } catch (const std::bad_alloc&) {
        if (held.arena == arena) held.arena = nullptr;  // no room to wait: at once, the runtime's own arena after it
      }
    }
    runtime::deleteStringArena(arena);
  }

 private:
  using Held = detail::HeldServices;
  static inline thread_local Held held_;

  runtime::StringArena* previous_ = nullptr;    // the arena in use before enterServices
  runtime::StringArena* outerArena_ = nullptr;  // held_.arena before this scope
  bool entered_ = false;                        // this scope called enterServices
  bool switched_ = false;                       // this scope put another arena in use
};

inline constexpr host::UInt kInterfaceVersion = 0x302;

// An error record as the host keeps it, with the texts it points to copied.
struct RaisedError {
  host::ErrorRecord record{};  // the words as the driver handed them over
  std::string subsystem;       // text of word 0
  std::string fileName;        // text of word 10

  host::Word word(int index) const { return record.words[index]; }
  host::Word subcode() const { return word(host::err::kSubcode); }
  host::Word genericCode() const { return word(host::err::kGenericCode); }
};

// One line that tells a person what went wrong: "f.sdf: write error (No space
// left on device)", followed by " [SDF/1101, generic 0]" (the subsystem,
// subcode and generic code) unless `form` is ErrorForm::withoutCodes.
enum class ErrorForm { withCodes, withoutCodes };
std::string describe(const RaisedError& error, ErrorForm form = ErrorForm::withCodes);

// The open-info record that names `path` (and `extension`: empty for the
// driver's default on an open, runtime::kNoExtension for the name as it stands)
// for an Open or Create. Throws std::invalid_argument when either does not
// fit its field.
host::OpenInfo openInfoFor(const std::string& path, const std::string& extension = "");

// Decides the answer of the Error method for each record raised.
using ErrorHandler = std::function<host::Int(host::WorkArea*, const RaisedError&)>;

// A registration that failed: the record that RDDINIT filled.
class RegistrationError : public std::runtime_error {
 public:
  explicit RegistrationError(const RaisedError& error);
  const RaisedError& error() const { return error_; }

 private:
  RaisedError error_;
};

struct Registration {
  host::UInt driverIndex;      // index given to RDDINIT
  host::MethodTable methods;   // the merged table
  host::UInt extensionOffset;  // the area size word before RDDINIT
  host::UInt areaSize;         // work area size answered by the driver's StructSize
  std::string systemName;      // the driver's name, answered by its SysName ("SDF")
};

// What keeps one of a Database's areas open past a single call (a Table
// does). A holder is adopted while its area is open and forgotten when it
// closes the area; a Database that goes first has each holder still adopted
// abandon its area.
class AreaHolder {
 public:
  // Closes the holder's area, dropping errors; the holder's later calls fail.
  virtual void abandon() noexcept = 0;
  // The driver's full path of the file open in the holder's area.
  virtual std::string fullPath() = 0;

  AreaHolder(const AreaHolder&) = delete;
  AreaHolder& operator=(const AreaHolder&) = delete;

 protected:
  AreaHolder() = default;
  ~AreaHolder() = default;
};

using EntryFunction = host::Int(HOST_CALL*)(host::UInt, host::MethodTable*, host::UInt*, host::UInt,
                                            host::ErrorRecord*);

class Database {
 public:
  // Loads the module at `modulePath` and finds its entry RDDINIT by name.
  // Throws std::runtime_error when either fails.
  explicit Database(const std::string& modulePath);
  // Has every area holder still adopted (every table still open on it)
  // abandon its area, so that their later calls throw std::logic_error; closes (through slot 34) and releases every
  // area left, calls the driver's Exit once per registration, and unloads the module. Close errors are dropped: close
  // the tables first to see them.
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  EntryFunction entry() const { return entry_; }
  void* symbol(const char* name) const;  // an export of the module, or null

  // Registers the driver under `driverIndex` over `parent`; the area size word
  // starts at the parent's StructSize. Throws RegistrationError when RDDINIT
  // refuses, and std::logic_error when another live Database of the process
  // has registered that index (the driver keeps one parent table per index).
  Registration& registerDriver(host::UInt driverIndex, const host::MethodTable& parent = parentMethods(),
                               host::UInt version = kInterfaceVersion);
  // The first registration, made under the lowest index from 1 that no other
  // live Database of the process uses, when there is none yet.
  Registration& defaultRegistration();
  const std::vector<std::unique_ptr<Registration>>& registrations() const { return registrations_; }

  // A zeroed work area of the registration's size, with its methods and
  // driver index filled and New called. Released by releaseArea.
  host::WorkArea* newArea(Registration& registration);
  void releaseArea(host::WorkArea* area);

  // Errors raised on `area` since the last call, oldest first.
  std::vector<RaisedError> takeErrors(host::WorkArea* area);
  // True when errors raised on `area` wait to be taken.
  static bool hasErrors(const host::WorkArea* area);

  // The default handler answers 1.
  void setErrorHandler(ErrorHandler handler) {
    ServiceScope scope;  // the handler runs inside driver calls of other threads
    handler_ = std::move(handler);
  }

  // The Error method (slot 76 of the parent table): records the error on the
  // area and answers what the handler decides. What it records names the
  // area's own file and the driver's name, whatever an earlier failed open
  // left behind in the driver's error template: only an open or create error
  // keeps the file name and operating system's error code that the open
  // service wrote; a read or write error gets the code of the file service
  // that failed.
  host::Int raise(host::WorkArea* area, const host::ErrorRecord& record);

  // The layer's record of an area, behind hostContext.
  struct AreaContext {
    Database* database;               // the layer that made the area
    std::vector<RaisedError> raised;  // errors not yet taken
  };

  // The holders of this database's areas, kept by the holders themselves:
  // a holder adopts itself when it opens an area, forgets itself when it
  // closes it, and moving to another object replaces itself.
  void adopt(AreaHolder* holder) { holders_.push_back(holder); }
  void forget(AreaHolder* holder);
  void replace(AreaHolder* from, AreaHolder* to) noexcept;
  const std::vector<AreaHolder*>& holders() const { return holders_; }

 private:
  void* module_ = nullptr;
  EntryFunction entry_ = nullptr;
  std::vector<std::unique_ptr<Registration>> registrations_;
  std::vector<host::WorkArea*> areas_;
  std::vector<AreaHolder*> holders_;
  ErrorHandler handler_;
};

inline bool Database::hasErrors(const host::WorkArea* area) {
  return !static_cast<const AreaContext*>(area->hostContext)->raised.empty();
}

// The Error method that the parent table holds in slot 76.
host::Int HOST_CALL areaError(host::WorkArea* area, host::ErrorRecord* record, host::Word unused);

}  // namespace hostdb
