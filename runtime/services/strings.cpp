// Host strings and name handles. Strings are length-counted byte strings in
// an arena of chunks: handing one out costs no heap allocation once the
// arena has grown, and releaseStrings() takes them all back at once. Each
// table of the database layer has an arena of its own; the runtime's own
// arena serves everyone else.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "runtime/services/arena_in_use.h"
#include "runtime/services/control.h"
#include "runtime/services/counters.h"
#include "runtime/services/host_string.h"

using namespace host;
using runtime::Service;

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

struct Arena {
  struct Chunk {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size;
  };
  std::vector<Chunk> chunks;  // chunks[0] is kept across resets

  unsigned char* next = nullptr;  // the free bytes of the last chunk
  unsigned char* end = nullptr;

  void* take(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    unsigned char* block = static_cast<std::size_t>(end - next) < bytes ? grow(bytes) : next;
    next = block + bytes;
    return block;
  }

  // Adds a chunk for at least `bytes` and answers its start.
  [[gnu::noinline]] unsigned char* grow(std::size_t bytes) {
    std::size_t size = bytes > kChunkBytes ? bytes : kChunkBytes;
    chunks.push_back(Chunk{std::make_unique<unsigned char[]>(size), size});
    end = chunks.back().bytes.get() + size;
    return chunks.back().bytes.get();
  }

  void reset() {
    if (chunks.empty()) return;
    if (chunks.size() > 1) chunks.resize(1);
    next = chunks.front().bytes.get();
    end = next + chunks.front().size;
  }

  std::size_t held() const {
    std::size_t total = 0;
    for (const Chunk& chunk : chunks) total += chunk.size;
    return total;
  }
};

Arena ownArena;
Arena* arena = &ownArena;  // the arena in use

HostString* newString(const char* text, std::size_t length) {
  auto* string = static_cast<HostString*>(arena->take(offsetof(HostString, text) + length + 1));
  string->length = static_cast<std::uint32_t>(length);
  runtime::copyShort(string->text, text, length);
  string->text[length] = '\0';
  return string;
}

// Interned paths; a name handle is an index + 1, 0 names nothing.
std::vector<std::string> names;
std::unordered_map<std::string, NameHandle> nameIndex;

}  // namespace

namespace runtime {

HostString* makeString(std::string_view text) { return newString(text.data(), text.size()); }

std::string_view stringView(const HostString* string) { return textOf(string); }

void releaseStrings() { arena->reset(); }

std::size_t arenaBytes() { return arena->held(); }

struct StringArena : Arena {};

StringArena* newStringArena() { return new StringArena(); }

void deleteStringArena(StringArena* discarded) {
  if (arena == discarded) arena = &ownArena;
  delete discarded;
}

StringArena* arenaInUse() { return arena == &ownArena ? nullptr : static_cast<StringArena*>(arena); }

void setArenaInUse(StringArena* next) { arena = next == nullptr ? &ownArena : next; }

StringArena* useStringArena(StringArena* next) {
  StringArena* previous = arenaInUse();
  setArenaInUse(next);
  return previous;
}

}  // namespace runtime

extern "C" {

HostString* HOST_SERVICE_CALL HostStringFromText(const char* text, UInt length) {
  runtime::enter(Service::HostStringFromText);
  return newString(text, length);
}

const char* HOST_SERVICE_CALL HostStringText(const HostString* string) {
  runtime::enter(Service::HostStringText);
  return string->text;
}

// Copies at most `width` bytes of a string value and pads with blanks; a
// value that is not a string leaves the field blank.
void HOST_SERVICE_CALL HostStringToField(char* target, const ValueRecord* value, UInt width) {
  runtime::enter(Service::HostStringToField);
  UInt length = 0;
  if (value->type == type::kString && value->value != 0) {
    const auto* string = reinterpret_cast<const HostString*>(value->value);
    length = string->length < width ? string->length : width;
    std::memcpy(target, string->text, length);
  }
  std::memset(target + length, ' ', width - length);
}

NameHandle HOST_SERVICE_CALL HostNameFromPath(const char* path) {
  runtime::enter(Service::HostNameFromPath);
  if (path == nullptr) return 0;
  auto [entry, added] = nameIndex.try_emplace(path, static_cast<NameHandle>(names.size() + 1));
  if (added) names.emplace_back(path);
  return entry->second;
}

HostString* HOST_SERVICE_CALL HostNameToString(NameHandle name) {
  runtime::enter(Service::HostNameToString);
  if (name == 0 || name > names.size()) return newString("", 0);
  const std::string& path = names[name - 1];
  return newString(path.data(), path.size());
}

}  // extern "C"
