// Module loading, registration, work areas and error records.
#include "hostdb/database.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "runtime/services/control.h"

namespace hostdb {

using namespace host;

namespace {

// The system's module loader.
#if defined(_WIN32)
void* loadModule(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
void* findSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void unloadModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
std::string loaderError() { return "system error " + std::to_string(GetLastError()); }
#else
// RTLD_NOW resolves the module's undefined functions during the load, so a missing host service
// fails here and not at a first call; RTLD_LOCAL keeps the module's exports out of the symbol
// lookup of modules loaded later.
void* loadModule(const std::string& path) { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* findSymbol(void* module, const char* name) { return ::dlsym(module, name); }
void unloadModule(void* module) { ::dlclose(module); }
std::string loaderError() { return ::dlerror(); }
#endif

std::string textAt(Word address) {
  return address == 0 ? std::string() : std::string(reinterpret_cast<const char*>(address));
}

// The copy keeps words 0 and 10 as raw addresses, and the open service's path text lasts only
// until the next open. Later code must therefore read the two strings made here and not follow
// those words again.
RaisedError copyRecord(const ErrorRecord& record) {
  RaisedError error;
  error.record = record;
  error.subsystem = textAt(record.words[err::kSubsystem]);
  error.fileName = textAt(record.words[err::kFileName]);
  return error;
}

// Driver indexes registered by the live databases of this process: the
// driver keeps one saved parent table per index, so two databases on one
// index would share (and leak) it. Guarded by the runtime's lock.
std::vector<UInt> indexesInUse;

// Callers hold a ServiceScope, which guards the list, until they have finished acting on the
// answer.
bool inUse(UInt driverIndex) {
  return std::find(indexesInUse.begin(), indexesInUse.end(), driverIndex) != indexesInUse.end();
}

}  // namespace

host::OpenInfo openInfoFor(const std::string& path, const std::string& extension) {
  OpenInfo info{};
  // The test is >= so that a zero byte always remains: 259 characters fit the 260-byte name and 7
  // fit the 8-byte extension. The record starts out zeroed, so the copies below need no terminator
  // of their own.
  if (path.size() >= sizeof info.fileName) throw std::invalid_argument("file name too long: " + path);
  if (extension.size() >= sizeof info.extension) throw std::invalid_argument("extension too long: " + extension);
  std::memcpy(info.fileName, path.data(), path.size());
  std::memcpy(info.extension, extension.data(), extension.size());
  return info;
}

std::string describe(const RaisedError& error, ErrorForm form) {
  std::string text = error.fileName.empty() ? std::string() : error.fileName + ": ";
  text += host::subcodeMeaning(error.subcode());
  auto osCode = static_cast<int>(error.word(err::kOsCode));
  if (osCode != 0) text += std::string(" (") + std::strerror(osCode) + ")";
  if (form == ErrorForm::withoutCodes) return text;
  text += " [" + (error.subsystem.empty() ? std::string("?") : error.subsystem) + "/" +
          std::to_string(error.subcode()) + ", generic " + std::to_string(error.genericCode()) + "]";
  return text;
}

// The base class is built before error_, so the message is made from the parameter and not from
// the member.
RegistrationError::RegistrationError(const RaisedError& error)
    : std::runtime_error("driver registration refused: " + describe(error)), error_(error) {}

Database::Database(const std::string& modulePath) {
  ServiceScope scope;
  // An absolute path makes the loader take exactly this file; a bare name would send it through
  // its library search path.
  std::string path = std::filesystem::absolute(modulePath).string();
  module_ = loadModule(path);
  if (module_ == nullptr) throw std::runtime_error("cannot load driver module " + path + ": " + loaderError());
  entry_ = reinterpret_cast<EntryFunction>(findSymbol(module_, "RDDINIT"));
  if (entry_ == nullptr) {
    // A constructor that throws gets no destructor call, so the module has to be unloaded by hand
    // here.
    unloadModule(module_);
    throw std::runtime_error("driver module " + path + " has no entry RDDINIT");
  }
  handler_ = [](WorkArea*, const RaisedError&) { return Int{1}; };
}

Database::~Database() {
  ServiceScope scope;
  while (!holders_.empty()) holders_.back()->abandon();
  // releaseArea takes the area out of areas_, which is what moves this loop on. Areas go before
  // the Exit calls and the unloading, because their method slots can point into the module.
  while (!areas_.empty()) {
    WorkArea* area = areas_.back();
    callSlot<slot::kClose>(area->methods, area);  // a second close finds nothing to release
    releaseArea(area);
  }
  for (auto& registration : registrations_) {
    UInt last = 0;
    callSlot<slot::kExit>(registration->methods, &last);
    indexesInUse.erase(std::find(indexesInUse.begin(), indexesInUse.end(), registration->driverIndex));
  }
  unloadModule(module_);
}

void* Database::symbol(const char* name) const { return findSymbol(module_, name); }

// Both lists change only after RDDINIT has accepted, so a refused registration leaves its index
// free and gets no Exit call from the destructor.
Registration& Database::registerDriver(UInt driverIndex, const MethodTable& parent, UInt version) {
  ServiceScope scope;
  if (inUse(driverIndex)) {
    throw std::logic_error("driver index " + std::to_string(driverIndex) +
                           " is registered by another database of this process");
  }
  auto registration = std::make_unique<Registration>();
  registration->driverIndex = driverIndex;
  registration->methods = parent;
  WorkArea probe{};
  UInt parentSize = 0;
  callSlot<slot::kStructSize>(parent, &probe, &parentSize);
  UInt areaSizeWord = parentSize;
  // Saved before the entry call, which receives the size word by address and may change it. If the
  // parent answers 912, the driver's 16-byte extension starts at byte 912 and the area needs 928
  // bytes.
  registration->extensionOffset = areaSizeWord;
  ErrorRecord error{};
  if (entry_(version, &registration->methods, &areaSizeWord, driverIndex, &error) != 0) {
    throw RegistrationError(copyRecord(error));
  }
  // From here on the merged table is called, and the driver keeps its saved parent table by this
  // index.
  probe.driverIndex = driverIndex;
  registration->areaSize = 0;
  callSlot<slot::kStructSize>(registration->methods, &probe, &registration->areaSize);
  char name[64] = {};
  callSlot<slot::kSysName>(registration->methods, &probe, name);
  registration->systemName.assign(name, strnlen(name, sizeof name - 1));
  registrations_.push_back(std::move(registration));
  indexesInUse.push_back(driverIndex);
  // The vector holds pointers, so this reference stays good when later registrations make it grow.
  return *registrations_.back();
}

// The scope covers both the search and the registration, so no other thread can take the chosen
// index in between. With 1 and 2 in use elsewhere, the answer is index 3.
Registration& Database::defaultRegistration() {
  ServiceScope scope;
  if (registrations_.empty()) {
    UInt driverIndex = 1;
    while (inUse(driverIndex)) ++driverIndex;
    return registerDriver(driverIndex);
  }
  return *registrations_.front();
}

WorkArea* Database::newArea(Registration& registration) {
  ServiceScope scope;
  // Never less than the WorkArea struct, so the assignments below stay inside the block whatever
  // size StructSize answered.
  std::size_t size = std::max<std::size_t>(registration.areaSize, sizeof(WorkArea));
  void* block = std::calloc(1, size);
  if (block == nullptr) throw std::bad_alloc();
  auto* area = static_cast<WorkArea*>(block);
  area->driverIndex = registration.driverIndex;
  area->methods = registration.methods;
  // Set before New is called, because an error raised during New already reaches raise through
  // hostContext.
  area->hostContext = new AreaContext{this, {}};
  areas_.push_back(area);
  callSlot<slot::kNew>(area->methods, area);
  return area;
}

// Does not call Close, so the caller closes first; errors not yet taken are lost with the context.
// The descriptors are released with free, so whoever fills `fields` must allocate them with malloc
// or its relatives.
void Database::releaseArea(WorkArea* area) {
  ServiceScope scope;
  areas_.erase(std::remove(areas_.begin(), areas_.end(), area), areas_.end());
  std::free(area->fields);
  delete static_cast<AreaContext*>(area->hostContext);
  std::free(area);
}

std::vector<RaisedError> Database::takeErrors(WorkArea* area) {
  ServiceScope scope;
  auto* context = static_cast<AreaContext*>(area->hostContext);
  std::vector<RaisedError> taken;
  taken.swap(context->raised);
  return taken;
}

// Suppose opening g.sdf failed earlier and now a write to f.sdf fails: the leftover g.sdf and its
// system code are cleared, the area's name handle supplies f.sdf, and the runtime's last file
// error supplies the code. The clearing has to come first, since the name is filled in only when
// empty.
Int Database::raise(WorkArea* area, const ErrorRecord& record) {
  auto* context = static_cast<AreaContext*>(area->hostContext);
  RaisedError error = copyRecord(record);
  Word subcode = error.subcode();
  bool fileOpen = subcode == code::kOpenFailed || subcode == code::kCreateFailed;
  if (!fileOpen) {
    // Words 3 and 10 are the open service's, of whichever open came last.
    error.record.words[err::kOsCode] = 0;
    error.fileName.clear();
  }
  if (error.fileName.empty() && area->fileName != 0) {
    error.fileName = std::string(runtime::stringView(HostNameToString(area->fileName)));
  }
  if (subcode == code::kReadFailed || subcode == code::kWriteFailed) {
    error.record.words[err::kOsCode] = static_cast<Word>(runtime::lastFileError());
  }
  if (error.subsystem.empty()) {
    for (const auto& registration : registrations_) {
      if (registration->driverIndex == area->driverIndex) error.subsystem = registration->systemName;
    }
  }
  context->raised.push_back(std::move(error));
  return handler_(area, context->raised.back());
}

void Database::forget(AreaHolder* holder) {
  holders_.erase(std::remove(holders_.begin(), holders_.end(), holder), holders_.end());
}

// Overwrites the entry in place without allocating, which lets it be noexcept and keeps the order
// in which the destructor abandons holders.
void Database::replace(AreaHolder* from, AreaHolder* to) noexcept {
  std::replace(holders_.begin(), holders_.end(), from, to);
}

Int HOST_CALL areaError(WorkArea* area, ErrorRecord* record, Word) {
  auto* context = static_cast<Database::AreaContext*>(area->hostContext);
  return context->database->raise(area, *record);
}

}  // namespace hostdb
