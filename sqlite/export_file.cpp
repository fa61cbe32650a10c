#include "sqlite/export_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "sdf/line_format.h"
#include "table/layout_parser.h"
#include "table/record_placement.h"

namespace sdfsql {

namespace {

[[noreturn]] void failWith(const std::string& what) {
  throw std::runtime_error("sdf: " + what + ": " + std::strerror(errno));
}

[[noreturn]] void refuseTarget(const std::string& target) {
  throw std::runtime_error("sdf: " + target + ": cannot write the records there: it is not a regular file");
}

std::filesystem::path folderOf(const std::string& target) {
  const std::filesystem::path path(target);
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// A new empty file beside `target`, with the target's permissions when it
// exists, else those a new file gets.
std::string temporaryBeside(const std::string& target) {
  std::string leaf = ".";  // appended, not added: GCC 12 warns of overlapping copies in "." + name
  leaf += std::filesystem::path(target).filename().string();
  leaf += ".sdf-XXXXXX";
  std::string name = (folderOf(target) / leaf).string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) failWith(target + ": cannot make a temporary file beside it");
  struct stat existing {};
  mode_t mode = 0;
  if (::stat(target.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  ::close(fd);
  return name;
}

class Descriptor {
 public:
  Descriptor(const std::string& path, int flags, mode_t mode = 0)
      : fd_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }
  // Throws the error of the open, naming `path`.
  void require(const std::string& path) const {
    if (fd_ < 0) failWith(path + ": cannot open");
  }

 private:
  int fd_;
};

// Copies `bytes` bytes of `from`, from its start, to `to` at `offset`.
void copyBytes(int from, int to, std::int64_t bytes, std::int64_t offset, const std::string& name) {
  char buffer[1 << 16];
  for (std::int64_t done = 0; done < bytes;) {
    const std::size_t want = bytes - done > std::int64_t{sizeof buffer} ? sizeof buffer : std::size_t(bytes - done);
    const ssize_t got = ::pread(from, buffer, want, done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failWith(name + ": read error");
    if (got == 0) {
      errno = EIO;
      failWith(name + ": read error");
    }
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::pwrite(to, buffer + put, static_cast<std::size_t>(got - put), offset + done + put);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) failWith(name + ": write error");
      put += wrote;
    }
    done += got;
  }
}

std::int64_t sizeOf(int fd, const std::string& name) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) failWith(name + ": cannot look at it");
  return static_cast<std::int64_t>(status.st_size);
}

void makeDurable(const std::string& path, const std::string& target) {
  Descriptor file(path, O_RDONLY);
  file.require(target);
  if (::fsync(file.fd()) != 0) failWith(target + ": write error");
}

// The target, opened and locked (flock, exclusive) against the commits of
// others; the lock goes with the descriptor. A commit that waited for the
// lock while another replaced the file opens the new file and waits again.
class LockedTarget {
 public:
  // Opens `target` for writing when `create` (making it when it is not
  // there), else for reading; a target that is not there is not opened
  // (fd() < 0). Throws std::runtime_error when the target is not a regular
  // file or cannot be opened or locked.
  LockedTarget(const std::string& target, bool create) {
    for (;;) {
      // O_NONBLOCK: a FIFO must not hold the commit up at its open.
      fd_ = ::open(target.c_str(), (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NONBLOCK | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno == ENOENT && !create) return;
      if (fd_ < 0 && errno == EISDIR) refuseTarget(target);
      if (fd_ < 0) failWith(target + ": cannot open");
      struct stat held {};
      if (::fstat(fd_, &held) != 0) failWith(target + ": cannot look at it");
      if (!S_ISREG(held.st_mode)) refuseTarget(target);
      int locked = 0;
      while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (locked != 0) failWith(target + ": cannot lock it");
      struct stat named {};
      if (::stat(target.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return;
      ::close(fd_);
    }
  }
  ~LockedTarget() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockedTarget(const LockedTarget&) = delete;
  LockedTarget& operator=(const LockedTarget&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace

std::optional<std::string> refusalToAppend(const std::string& target, std::uint64_t lineLength) {
  Descriptor file(target, O_RDONLY | O_NONBLOCK);
  if (file.fd() < 0) return std::nullopt;  // not there, or not readable: the commit finds out
  int locked = 0;
  while ((locked = ::flock(file.fd(), LOCK_SH)) != 0 && errno == EINTR) {
  }
  if (locked != 0) failWith(target + ": cannot lock it");
  return sdftable::appendRefusal(target, lineLength);
}

std::string exportTarget(const std::string& file) {
  namespace fs = std::filesystem;
  constexpr int kMostLinks = 40;  // as many as Linux follows in one path
  fs::path target = fs::absolute(file);
  int links = 0;
  for (; fs::is_symlink(target); ++links) {
    if (links == kMostLinks) throw std::runtime_error("sdf: " + target.string() + ": too many symbolic links");
    const fs::path named = fs::read_symlink(target);
    target = named.is_absolute() ? named : target.parent_path() / named;
  }
  return links == 0 ? target.string() : fs::weakly_canonical(target).string();
}

PendingExport::PendingExport(hostdb::Database& database, const std::string& target, const sdftable::Layout& layout,
                             bool replace)
    : database_(database), target_(target), layout_(layout), replace_(replace), lines_(temporaryBeside(target)) {
  struct stat existing {};
  if (!replace && ::stat(target.c_str(), &existing) == 0) {
    earlier_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(existing.st_size) / sdftable::lineLength(layout));
  }
}

PendingExport::~PendingExport() {
  table_.reset();  // closes the file if it is still open; errors are dropped
  if (!piece_.empty()) std::remove(piece_.c_str());
  if (!lines_.empty()) std::remove(lines_.c_str());
}

sdftable::Table& PendingExport::table() {
  if (table_) return *table_;
  piece_ = temporaryBeside(target_);
  table_.emplace(sdftable::Table::create(database_, piece_, layout_));
  return *table_;
}

// Closes the driver's file and moves its lines behind those of `lines_`.
void PendingExport::writeOut() {
  if (!table_) return;
  table_->close();
  table_.reset();
  Descriptor piece(piece_, O_RDONLY);
  piece.require(target_);
  Descriptor lines(lines_, O_WRONLY);
  lines.require(target_);
  std::int64_t bytes = sizeOf(piece.fd(), target_);
  unsigned char last = 0;
  if (bytes > 0 && ::pread(piece.fd(), &last, 1, bytes - 1) == 1 && last == sdf::format::kEndOfFile) --bytes;
  copyBytes(piece.fd(), lines.fd(), bytes, sizeOf(lines.fd(), target_), target_);
  std::remove(piece_.c_str());
  piece_.clear();
}

void PendingExport::cutBack(std::int64_t kept) {
  writeOut();
  const auto bytes = static_cast<off_t>(static_cast<std::uint64_t>(kept) * sdftable::lineLength(layout_));
  if (::truncate(lines_.c_str(), bytes) != 0) failWith(target_ + ": cannot take records back");
  records_ = kept;
}

void PendingExport::commit() {
  writeOut();
  if (records_ == 0) return;
  const std::uint64_t lineLength = sdftable::lineLength(layout_);
  const char end = static_cast<char>(sdf::format::kEndOfFile);
  Descriptor lines(lines_, O_RDWR);
  lines.require(target_);
  const std::int64_t bytes = sizeOf(lines.fd(), target_);
  if (replace_) {
    if (::pwrite(lines.fd(), &end, 1, bytes) != 1 || ::fsync(lines.fd()) != 0) failWith(target_ + ": write error");
    const LockedTarget locked(target_, false);
    if (std::rename(lines_.c_str(), target_.c_str()) != 0) failWith(target_ + ": cannot replace it");
    lines_.clear();
    makeDurable(folderOf(target_).string(), target_);  // the folder's entry names the new file after a power loss too
    return;
  }
  const LockedTarget locked(target_, true);
  // The target's lines stay as they are; its final 0x1A goes behind the new records.
  if (std::optional<std::string> refusal = sdftable::appendRefusal(target_, lineLength)) {
    throw std::runtime_error("sdf: " + target_ + ": cannot append records to it: " + *refusal);
  }
  const std::int64_t size = sizeOf(locked.fd(), target_);
  unsigned char last = 0;
  const bool ended = size > 0 && ::pread(locked.fd(), &last, 1, size - 1) == 1 && last == sdf::format::kEndOfFile;
  const std::int64_t keep = ended ? size - 1 : size;
  try {
    copyBytes(lines.fd(), locked.fd(), bytes, keep, target_);
    if (::pwrite(locked.fd(), &end, 1, keep + bytes) != 1 || ::fsync(locked.fd()) != 0) {
      failWith(target_ + ": write error");
    }
  } catch (...) {
    // Back to the target's own bytes: its lines and the 0x1A it ended with.
    if (::ftruncate(locked.fd(), keep) == 0 && ended) (void)!::pwrite(locked.fd(), &end, 1, keep);
    throw;
  }
}

}  // namespace sdfsql
