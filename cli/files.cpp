// Inputs spooled from pipes, outputs replaced after a complete run, and the
// removal of temporary files when a signal ends the process.
#include "cli/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "cli/errors.h"

namespace sdfcli {

namespace {

// The temporary files that a signal must not leave behind. A handler only
// reads the entries; the command fills and clears them with the signals
// blocked.
constexpr int kCleanupSlots = 4;
char cleanupPaths[kCleanupSlots][PATH_MAX];
volatile sig_atomic_t cleanupUsed[kCleanupSlots];
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTemporaryFilesAndDie(int signal) {
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (cleanupUsed[i]) ::unlink(cleanupPaths[i]);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Blocks the cleanup signals for its lifetime.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : kCleanupSignals) sigaddset(&blocked, signal);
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
    for (int signal : kCleanupSignals) {
      struct sigaction action {};
      action.sa_handler = removeTemporaryFilesAndDie;
      sigemptyset(&action.sa_mask);
      for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
      struct sigaction old {};
      // A signal that the caller ignores (nohup) stays ignored.
      if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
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

// Creates a new file beside `target` with a name of its own and `mode`;
// answers its descriptor and sets `path`.
int createBeside(const std::string& target, unsigned mode, std::string& path) {
  std::filesystem::path place(target);
  std::filesystem::path folder = place.has_parent_path() ? place.parent_path() : std::filesystem::path(".");
  static unsigned long counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long mixed = static_cast<unsigned long>(::getpid()) * 2654435761u ^
                          static_cast<unsigned long>(std::time(nullptr)) ^ (++counter * 40503u) ^
                          static_cast<unsigned long>(std::clock());
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06lx", mixed & 0xFFFFFF);
    std::string name = ".";
    name.append(place.filename().string()).append(".sdf-").append(suffix);
    path = (folder / name).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool isStandardStream(const std::string& name) { return name.empty() || name == "-"; }

}  // namespace

void refuseSameFile(const std::string& input, const std::string& output) {
  if (isStandardStream(input) || isStandardStream(output)) return;
  struct stat in {}, out {};
  if (::stat(input.c_str(), &in) != 0 || ::stat(output.c_str(), &out) != 0) return;
  if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    throw UsageError(output + " is the input " + input + " itself; write to another file");
  }
}

InputFile::InputFile(const std::string& name) : path_(name) {
  struct stat status {};
  const bool standardInput = name == "-";
  if (!standardInput && (::stat(name.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode))) return;
  const int from = standardInput ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string shown = standardInput ? "standard input" : name;
  if (from < 0) throw DataError(shown + ": cannot read: " + std::strerror(errno));
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/sdf-input-XXXXXX.sdf";
  const int to = ::mkstemps(pattern.data(), 4);
  if (to < 0) {
    if (!standardInput) ::close(from);
    throw DataError(shown + ": cannot make a temporary copy: " + std::strerror(errno));
  }
  path_ = pattern;
  spooled_ = true;
  linked_ = true;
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
      if (put <= 0) failure = shown + ": cannot copy it: " + std::strerror(errno);
      else done += put;
    }
    if (!failure.empty()) break;
  }
  if (!standardInput) ::close(from);
  if (::close(to) != 0 && failure.empty()) failure = shown + ": cannot copy it: " + std::strerror(errno);
  if (!failure.empty()) {
    unlinkCopy();
    throw DataError(failure);
  }
}

InputFile::~InputFile() { unlinkCopy(); }

void InputFile::unlinkCopy() {
  if (linked_) ::unlink(path_.c_str());
  linked_ = false;
  leaveCleanup(slot_);
  slot_ = -1;
}

ReplacedFile::ReplacedFile(const std::string& target) : target_(target) {
  if (isStandardStream(target)) return;
  struct stat status {};
  const bool exists = ::stat(target.c_str(), &status) == 0;
  // A link to a file stays a link: what is replaced is the file it leads to.
  struct stat link {};
  if (exists && ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* resolved = ::realpath(target.c_str(), nullptr)) {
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
  const int fd = createBeside(target_, (finalMode_ | S_IWUSR) & 0777, path_);
  if (fd < 0) throw DataError(target_ + ": cannot make a temporary file beside it: " + std::strerror(errno));
  temporary_ = true;
  slot_ = enterCleanup(path_);
  if (exists && ::fchown(fd, status.st_uid, status.st_gid) != 0) {
    finalMode_ &= 0777;  // no set-id bits for a file that another owner's bits would describe
  }
  ::fchmod(fd, static_cast<mode_t>((finalMode_ | S_IWUSR) & 07777));
  ::close(fd);
}

ReplacedFile::~ReplacedFile() {
  if (temporary_) ::unlink(path_.c_str());
  leaveCleanup(slot_);
}

void ReplacedFile::commit() {
  if (!temporary_) return;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const int synced = ::fsync(fd);
    ::fchmod(fd, static_cast<mode_t>(finalMode_));
    ::close(fd);
    if (synced != 0) throw DataError(target_ + ": write error: " + std::strerror(errno));
  }
  if (std::rename(path_.c_str(), target_.c_str()) != 0) {
    throw DataError(target_ + ": cannot replace it: " + std::strerror(errno));
  }
  temporary_ = false;
  leaveCleanup(slot_);
  slot_ = -1;
}

}  // namespace sdfcli
