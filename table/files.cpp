// Inputs spooled from pipes, outputs replaced after a complete run, and the
// removal of temporary files when a signal ends the process.
#include "table/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "table/errors.h"

namespace sdftable {

namespace {

// The temporary files that a signal must not leave behind. A handler only
// reads the entries; the command fills and clears them with the signals
// blocked.
constexpr int kCleanupSlots = 4;
char cleanupPaths[kCleanupSlots][PATH_MAX];
volatile sig_atomic_t cleanupUsed[kCleanupSlots];
// The process whose files the entries name. A child made by fork (a worker
// of read) inherits the handler and the entries, and must leave the files
// alone when a signal ends it.
pid_t cleanupOwner = 0;

// The signals whose default action ends the process, real-time ones included.
sigset_t endingSignals() {
  static const int kNamed[] = {SIGHUP,
                               SIGINT,
                               SIGQUIT,
                               SIGILL,
                               SIGTRAP,
                               SIGABRT,
                               SIGBUS,
                               SIGFPE,
                               SIGUSR1,
                               SIGSEGV,
                               SIGUSR2,
                               SIGPIPE,
                               SIGALRM,
                               SIGTERM,
                               SIGXCPU,
                               SIGXFSZ,
                               SIGVTALRM,
                               SIGPROF,
                               SIGIO,
                               SIGSYS
#ifdef SIGSTKFLT
                               ,
                               SIGSTKFLT
#endif
#ifdef SIGPWR
                               ,
                               SIGPWR
#endif
  };
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kNamed) sigaddset(&set, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  return set;
}

extern "C" void removeTemporaryFilesAndDie(int signal) {
  if (::getpid() == cleanupOwner) {
    for (int i = 0; i < kCleanupSlots; ++i) {
      if (cleanupUsed[i]) ::unlink(cleanupPaths[i]);
    }
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Blocks the cleanup signals for its lifetime.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t blocked = endingSignals();
    ::sigprocmask(SIG_BLOCK, &blocked, &before_);
  }
  ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

int enterCleanup(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  SignalsBlocked blocked;
  static bool installed = false;
  if (!installed) {
    installed = true;
    cleanupOwner = ::getpid();
    const sigset_t ending = endingSignals();
    struct sigaction action {};
    action.sa_handler = removeTemporaryFilesAndDie;
    action.sa_mask = ending;
    for (int signal = 1; signal < NSIG; ++signal) {
      if (sigismember(&ending, signal) != 1) continue;
      // Only a signal with its default action gets the handler: one that
      // the caller ignores (nohup, a closed pipe's SIGPIPE) stays ignored,
      // and a handler of the host's (an interpreter's, a sanitizer's) stays.
      struct sigaction old {};
      if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) {
        continue;
      }
      ::sigaction(signal, &action, nullptr);
    }
  }
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (!cleanupUsed[i]) {
      std::memcpy(cleanupPaths[i], path.c_str(), path.size() + 1);
      cleanupUsed[i] = 1;
      return i;
    }
  }
  return -1;
}

void leaveCleanup(int slot) {
  if (slot < 0) return;
  SignalsBlocked blocked;
  cleanupUsed[slot] = 0;
}

std::string folderOf(const std::string& file) {
  const std::filesystem::path place(file);
  return place.has_parent_path() ? place.parent_path().string() : std::string(".");
}

// Creates a new file ".NAME.sdf-XXXXXX" beside `target`, readable and
// writable by its owner alone; answers its descriptor (-1 and errno on
// failure) and sets `path`.
int createBeside(const std::string& target, std::string& path) {
  std::string name = ".";
  name.append(std::filesystem::path(target).filename().string()).append(".sdf-XXXXXX");
  path = (std::filesystem::path(folderOf(target)) / name).string();
  return ::mkostemp(path.data(), O_CLOEXEC);
}

// The folder of temporary files, as messages name it.
std::string temporaryFolderShown() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? std::string("TMPDIR (") + folder + ")"
                                                : std::string("/tmp (TMPDIR names another folder)");
}

// Creates a new file "sdf-KIND-XXXXXX.sdf" in $TMPDIR (else /tmp); answers
// its descriptor and sets `path`. Throws DataError, naming the folder and
// the reason, when it cannot.
int createTemporary(const char* kind, std::string& path) {
  const char* folder = std::getenv("TMPDIR");
  path = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp");
  path.append("/sdf-").append(kind).append("-XXXXXX.sdf");
  const int made = ::mkostemps(path.data(), 4, O_CLOEXEC);
  if (made < 0) {
    throw DataError("cannot make a temporary file in " + temporaryFolderShown() + ": " + std::strerror(errno));
  }
  return made;
}

// Makes the entries of the folder that holds `file` durable. Throws
// DataError when that fails; a file system that cannot sync a folder
// (EINVAL) is no failure.
void syncFolderOf(const std::string& file) {
  const int folder = ::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = folder >= 0 && (::fsync(folder) == 0 || errno == EINVAL);
  const int error = errno;
  if (folder >= 0) ::close(folder);
  if (!synced) throw DataError(file + ": cannot make its new name durable: " + std::strerror(error));
}

const char* streamName(int stream) {
  return stream == STDIN_FILENO ? "standard input" : stream == STDERR_FILENO ? "standard error" : "standard output";
}

// Copies every byte of the file open at `from` to the standard stream `to`.
void copyToStream(int from, int to) {
  char buffer[64 * 1024];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw DataError(std::string(streamName(to)) + ": cannot read back what was written: " + std::strerror(errno));
    }
    if (got == 0) return;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) throw DataError(std::string(streamName(to)) + ": write error (" + std::strerror(errno) + ")");
      done += put;
    }
    at += got;
  }
}

bool isStandardStream(const std::string& name) { return name.empty() || name == "-"; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The file that a link which leads nowhere names at its end, through any
// links in between; `link` itself when it is no such link.
std::string endOfDanglingLink(const std::string& link) {
  std::filesystem::path at(link);
  struct stat status {};
  for (int hops = 0; hops < 40 && ::lstat(at.c_str(), &status) == 0 && S_ISLNK(status.st_mode); ++hops) {
    std::error_code error;
    const std::filesystem::path next = std::filesystem::read_symlink(at, error);
    if (error) break;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at.string();
}

}  // namespace

int standardStreamNamed(const std::string& name) {
  if (isStandardStream(name)) return STDOUT_FILENO;
  struct stat named {};
  if (::stat(name.c_str(), &named) != 0) return -1;
  for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat status {};
    if (::fstat(stream, &status) == 0 && sameFile(status, named)) return stream;
  }
  return -1;
}

void refuseSameFile(const std::string& input, const std::string& output) {
  struct stat in {
  }, out{};
  if (input == "-") {
    // Standard input is a file only when it was given one (`< file`).
    if (::fstat(STDIN_FILENO, &in) != 0 || !S_ISREG(in.st_mode)) return;
  } else if (isStandardStream(input) || ::stat(input.c_str(), &in) != 0 || !S_ISREG(in.st_mode)) {
    return;  // a device or pipe read and written at once destroys nothing
  }
  const bool standardOutput = isStandardStream(output);
  if (standardOutput ? ::fstat(STDOUT_FILENO, &out) != 0 : ::stat(output.c_str(), &out) != 0) return;
  if (sameFile(in, out)) {
    const std::string shownOutput = standardOutput ? std::string("standard output") : output;
    if (input == "-") throw UsageError(shownOutput + " is the file on standard input; write to another file");
    throw UsageError(shownOutput + " is the input " + input + " itself; write to another file");
  }
}

InputFile::InputFile(const std::string& name) : path_(name) {
  struct stat status {};
  const bool standardInput = name == "-";
  if (!standardInput && (::stat(name.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode))) return;
  const int from = standardInput ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string shown = standardInput ? "standard input" : name;
  if (from < 0) throw DataError(shown + ": cannot read: " + std::strerror(errno));
  int to = -1;
  try {
    to = createTemporary("input", path_);
  } catch (const DataError& error) {
    if (!standardInput) ::close(from);
    throw DataError(shown + ": " + error.what());
  }
  spooled_ = true;
  linked_ = true;
  copy_ = to;
  slot_ = enterCleanup(path_);
  char buffer[64 * 1024];
  std::string failure;
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = shown + ": read error: " + std::strerror(errno);
    if (got <= 0) break;
    for (ssize_t done = 0; done < got && failure.empty();) {
      const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        failure = shown + ": cannot copy it to " + path_ + " in " + temporaryFolderShown() + ": " +
                  std::strerror(errno);
      } else {
        done += put;
      }
    }
    if (!failure.empty()) break;
  }
  if (!standardInput) ::close(from);
  if (!failure.empty()) {
    unlinkCopy();
    ::close(copy_);
    throw DataError(failure);
  }
}

InputFile::~InputFile() {
  unlinkCopy();
  if (copy_ >= 0) ::close(copy_);
}

void InputFile::unlinkCopy() {
  if (linked_) {
    ::unlink(path_.c_str());
    path_ = "/proc/self/fd/" + std::to_string(copy_);
  }
  linked_ = false;
  leaveCleanup(slot_);
  slot_ = -1;
}

ReplacedFile::ReplacedFile(const std::string& target, StandardOutput standardOutput, NamedStreams namedStreams)
    : target_(target) {
  stream_ = isStandardStream(target)                       ? STDOUT_FILENO
            : namedStreams == NamedStreams::writtenThrough ? standardStreamNamed(target)
                                                           : -1;
  if (stream_ >= 0) {
    target_.clear();
    if (standardOutput == StandardOutput::direct) return;
    descriptor_ = createTemporary("output", path_);
    linked_ = true;
    toStandardOutput_ = true;
    slot_ = enterCleanup(path_);
    return;
  }
  struct stat status {};
  const bool exists = ::stat(target.c_str(), &status) == 0;
  // A link stays a link: what is replaced, or made, is the file it leads to.
  struct stat link {};
  if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (!exists) {
      target_ = endOfDanglingLink(target);
    } else if (char* resolved = ::realpath(target.c_str(), nullptr)) {
      target_ = resolved;
      std::free(resolved);
    }
  }
  if (exists && !S_ISREG(status.st_mode)) {
    path_ = target;
    return;
  }
  if (exists) {
    finalMode_ = status.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    finalMode_ = 0666 & ~mask;
  }
  // The owner must be able to write while the file is made, so a target
  // without that bit gets it only at the commit.
  descriptor_ = createBeside(target_, path_);
  if (descriptor_ < 0) {
    const int error = errno;
    throw FileError(target_ + ": cannot make a temporary file beside it: " + std::strerror(error), error);
  }
  linked_ = true;
  slot_ = enterCleanup(path_);
  if (exists && ::fchown(descriptor_, status.st_uid, status.st_gid) != 0) {
    finalMode_ &= 0777;  // no set-id bits for a file that another owner's bits would describe
  }
  ::fchmod(descriptor_, static_cast<mode_t>((finalMode_ | S_IWUSR) & 07777));
}

ReplacedFile::~ReplacedFile() {
  if (linked_) ::unlink(path_.c_str());
  leaveCleanup(slot_);
  if (descriptor_ >= 0) ::close(descriptor_);
}

void ReplacedFile::commit() {
  if (descriptor_ < 0) return;
  if (toStandardOutput_) {
    // The name goes first: the bytes are gone however the copying ends.
    ::unlink(path_.c_str());
    linked_ = false;
    leaveCleanup(slot_);
    slot_ = -1;
    copyToStream(descriptor_, stream_);
    ::close(descriptor_);
    descriptor_ = -1;
    return;
  }
  if (::fsync(descriptor_) != 0) throw DataError(target_ + ": write error: " + std::strerror(errno));
  if (::fchmod(descriptor_, static_cast<mode_t>(finalMode_)) != 0) {
    throw DataError(target_ + ": cannot give it its permission bits: " + std::strerror(errno));
  }
  const int closed = ::close(descriptor_);
  descriptor_ = -1;
  if (closed != 0) throw DataError(target_ + ": write error: " + std::strerror(errno));
  if (std::rename(path_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    throw FileError(target_ + ": cannot replace it: " + std::strerror(error), error);
  }
  linked_ = false;
  leaveCleanup(slot_);
  slot_ = -1;
  syncFolderOf(target_);
}

}  // namespace sdftable
