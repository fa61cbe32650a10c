// File services over POSIX. Handles are file descriptors above 0; every
// service given the handle 0 or -1 answers -1 and touches nothing.
//
// On a failed open the error record receives the operating system's error
// code in word 3 and the address of the path that was tried in word 10; the
// path word receives that path too, so the name handle still names the file.
#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/services/control.h"
#include "runtime/services/counters.h"

using namespace host;
using runtime::Service;

namespace {

// The full path of the file opened last; the path word points here.
std::string lastPath;
// The operating system's error code of the last file service that failed.
int lastError = 0;

int failWith(int code) {
  lastError = code;
  return -1;
}

bool isHandle(FileHandle handle) { return handle != 0 && handle != -1; }

// What the system knows of an open file.
struct FileStatus {
  bool directory;
  bool regular;
  long long size;
};

#if defined(_WIN32)
// The C runtime's descriptor calls, binary and without inheritance.
int openFile(const char* path, int flags) {
  return ::_open(path, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int moveUp(int fd) { return ::_dup(fd); }
constexpr int kNoWait = 0;  // opening a device does not wait here
// Fills `status` for an open descriptor and answers 0, or errno when the system tells nothing.
int statusOf(int fd, FileStatus& status) {
  struct _stati64 system {};
  if (::_fstati64(fd, &system) != 0) return errno;
  status = {(system.st_mode & _S_IFDIR) != 0, (system.st_mode & _S_IFREG) != 0, system.st_size};
  return 0;
}
long long readFile(int fd, void* buffer, UInt count) { return ::_read(fd, buffer, count); }
long long writeFile(int fd, const void* buffer, UInt count) { return ::_write(fd, buffer, count); }
long long seekFile(int fd, long long offset, int whence) { return ::_lseeki64(fd, offset, whence); }
int closeFile(int fd) { return ::_close(fd); }
#else
int openFile(const char* path, int flags) { return ::open(path, flags | O_CLOEXEC, 0666); }
int moveUp(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }
constexpr int kNoWait = O_NONBLOCK;  // opening a pipe with no writer does not wait for one
int statusOf(int fd, FileStatus& status) {
  struct stat system {};
  if (::fstat(fd, &system) != 0) return errno;
  status = {S_ISDIR(system.st_mode), S_ISREG(system.st_mode), static_cast<long long>(system.st_size)};
  return 0;
}
long long readFile(int fd, void* buffer, UInt count) { return ::read(fd, buffer, count); }
long long writeFile(int fd, const void* buffer, UInt count) { return ::write(fd, buffer, count); }
long long seekFile(int fd, long long offset, int whence) { return ::lseek(fd, static_cast<off_t>(offset), whence); }
int closeFile(int fd) { return ::close(fd); }
#endif

#if HOST_LAYOUT_32
// The host's positions are unsigned 32-bit numbers: an offset from the start
// is one, a relative one keeps its sign. A position of 2^32 - 1 or more has
// no answer that is not -1 or wrapped.
long long fromHost(FileOffset offset, int whence) {
  return whence == SEEK_SET ? static_cast<long long>(static_cast<UInt>(offset)) : offset;
}
bool answerable(long long position) { return position < 0xFFFFFFFFLL; }
#else
long long fromHost(FileOffset offset, int) { return offset; }
bool answerable(long long) { return true; }
#endif

// Why a descriptor opened for reading cannot be read as a table; 0 when it
// can. Only a regular file has a size to count records by and lines that
// end: a folder, a device or a pipe is refused. So is a file whose size the
// host's positions cannot carry, which could be neither counted nor reached
// to its end.
int unreadable(int fd) {
  FileStatus status{};
  if (int reason = statusOf(fd, status); reason != 0) return reason;
  if (status.directory) return EISDIR;
  if (!status.regular) return ENOTSUP;
  return answerable(status.size) ? 0 : EFBIG;
}

std::string fullPath(const char* name, const char* extension) {
  std::filesystem::path path(name);
  if (extension != nullptr && extension[0] != '\0' && std::string_view(extension) != runtime::kNoExtension &&
      !path.filename().has_extension()) {
    path += extension;
  }
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  if (absolute.empty()) absolute = path;
  return absolute.lexically_normal().string();
}

FileHandle failOpen(ErrorRecord* error, int osCode) {
  lastError = osCode;
  if (error != nullptr) {
    error->words[err::kOsCode] = static_cast<Word>(osCode);
    error->words[err::kFileName] = reinterpret_cast<Word>(lastPath.c_str());
  }
  return -1;
}

// Reading ahead on a handle opened for reading. A driver reads a file a
// few kilobytes a call; once a handle has been read on in order a few
// times since it was opened or moved, each system read fetches a large
// block and the calls are served from it. Every call still answers what a
// read of the file at its position would: the bytes asked for, fewer only
// where the file ends or a read fails. A move first gives back the bytes
// fetched and not yet served, so the position is the caller's.
struct ReadAhead {
  std::unique_ptr<unsigned char[]> block;  // kAheadBytes, once reading ahead
  UInt served = 0;                         // bytes of `block` handed out
  UInt filled = 0;                         // bytes of `block` read from the file
  unsigned inOrder = 0;                    // reads since the handle was opened or moved
};
constexpr UInt kAheadBytes = 256 * 1024;
constexpr unsigned kReadsBeforeAhead = 2;  // a read after a move, and its follower, go straight to the file

std::unordered_map<FileHandle, ReadAhead>& readAheads() {
  static auto* handles = new std::unordered_map<FileHandle, ReadAhead>();  // outlives every static destructor
  return *handles;
}

// Reads `count` bytes, fewer where the file ends, as read(2) does for a
// regular file; -1 with errno when the first read fails.
long long readFully(int fd, unsigned char* into, UInt count) {
  UInt done = 0;
  while (done < count) {
    long long got = readFile(fd, into + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done == 0 ? -1 : static_cast<long long>(done);
    if (got == 0) break;
    done += static_cast<UInt>(got);
  }
  return done;
}

// Serves a read on `handle`, which reads ahead, answering as readFully.
long long readAhead(FileHandle handle, ReadAhead& ahead, unsigned char* into, UInt count) {
  if (ahead.served == ahead.filled && ahead.inOrder < kReadsBeforeAhead) {
    ++ahead.inOrder;
    return readFully(handle, into, count);
  }
  if (!ahead.block) ahead.block.reset(new unsigned char[kAheadBytes]);
  UInt done = 0;
  while (done < count) {
    if (ahead.served == ahead.filled) {
      if (count - done >= kAheadBytes) {  // a large read goes straight to the file
        long long got = readFully(handle, into + done, count - done);
        if (got < 0) return done == 0 ? -1 : static_cast<long long>(done);
        return done + static_cast<UInt>(got);
      }
      long long got = readFully(handle, ahead.block.get(), kAheadBytes);
      if (got < 0) return done == 0 ? -1 : static_cast<long long>(done);
      ahead.served = 0;
      ahead.filled = static_cast<UInt>(got);
      if (got == 0) break;
    }
    const UInt take = std::min(count - done, ahead.filled - ahead.served);
    std::memcpy(into + done, ahead.block.get() + ahead.served, take);
    ahead.served += take;
    done += take;
  }
  return done;
}

}  // namespace

namespace runtime {
int lastFileError() { return lastError; }
}  // namespace runtime

extern "C" {

FileHandle HOST_SERVICE_CALL HostFileOpen(const char* name, const char* extension, UInt mode, ErrorRecord* error,
                                          const char** pathWord) {
  bool injected = runtime::enter(Service::HostFileOpen);
  lastPath = fullPath(name, extension);
  if (pathWord != nullptr) *pathWord = lastPath.c_str();
  if (injected) return failOpen(error, EIO);
  int flags = 0;
  if (mode == kOpenForReading) {
    flags = O_RDONLY | kNoWait;  // only regular files are read, and they never wait
  } else if (mode == kCreateForWriting) {
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  } else {
    return failOpen(error, EINVAL);
  }
  int fd = openFile(lastPath.c_str(), flags);
  if (fd < 0) return failOpen(error, errno);
  if (mode == kOpenForReading) {
    if (int reason = unreadable(fd); reason != 0) {
      closeFile(fd);
      return failOpen(error, reason);
    }
  }
  if (fd == 0) {  // 0 means no file to the host: move the descriptor up
    int moved = moveUp(fd);
    closeFile(fd);
    if (moved < 0) return failOpen(error, errno);
    fd = moved;
  }
  if (mode == kOpenForReading) {
    readAheads()[fd] = ReadAhead{};
  } else {
    readAheads().erase(fd);
  }
  return fd;
}

Int HOST_SERVICE_CALL HostFileRead(FileHandle handle, void* buffer, UInt count) {
  if (runtime::enter(Service::HostFileRead)) return failWith(EIO);
  if (!isHandle(handle)) return failWith(EBADF);
  auto* into = static_cast<unsigned char*>(buffer);
  const auto ahead = readAheads().find(handle);
  long long got = ahead != readAheads().end() ? readAhead(handle, ahead->second, into, count)
                                              : readFully(handle, into, count);
  return got < 0 ? failWith(errno) : static_cast<Int>(got);
}

Int HOST_SERVICE_CALL HostFileWrite(FileHandle handle, const void* buffer, UInt count) {
  runtime::noteWrite(count);
  if (runtime::enter(Service::HostFileWrite)) return failWith(EIO);
  if (!isHandle(handle)) return failWith(EBADF);
  auto* bytes = static_cast<const unsigned char*>(buffer);
  UInt done = 0;
  while (done < count) {
    long long put = writeFile(handle, bytes + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      lastError = errno;
      return done == 0 ? -1 : static_cast<Int>(done);
    }
    done += static_cast<UInt>(put);
  }
  return static_cast<Int>(done);
}

FileOffset HOST_SERVICE_CALL HostFileSeek(FileHandle handle, FileOffset offset, Int origin) {
  if (runtime::enter(Service::HostFileSeek)) return failWith(EIO);
  if (!isHandle(handle)) return failWith(EBADF);
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return failWith(EINVAL);
  long long move = fromHost(offset, whence);
  if (const auto ahead = readAheads().find(handle); ahead != readAheads().end()) {
    // The system's position is past the bytes fetched and not served: give them back.
    const UInt unserved = ahead->second.filled - ahead->second.served;
    if (unserved > 0 && seekFile(handle, -static_cast<long long>(unserved), SEEK_CUR) < 0) return failWith(errno);
    ahead->second.served = ahead->second.filled = 0;
    ahead->second.inOrder = 0;
  }
  long long position = seekFile(handle, move, whence);
  if (position < 0) return failWith(errno);
  if (!answerable(position)) return failWith(EOVERFLOW);
  return static_cast<FileOffset>(position);
}

Int HOST_SERVICE_CALL HostFileClose(FileHandle handle) {
  runtime::enter(Service::HostFileClose);
  if (!isHandle(handle)) return -1;
  readAheads().erase(handle);
  return closeFile(handle) == 0 ? 0 : -1;
}

}  // extern "C"
