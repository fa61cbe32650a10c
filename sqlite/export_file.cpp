#include "sqlite/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "table/layout_parser.h"
#include "table/record_placement.h"
#include "sdf/line_format.h"

namespace sdfsql {

namespace {

[[noreturn]] void failWith(const std::string& what) {
  throw std::runtime_error("sdf: " + what + ": " + std::strerror(errno));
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
  Descriptor(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {
    if (fd_ < 0) failWith(path + ": cannot open");
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Copies `bytes` bytes of `from` (all of it when negative) to the end of `to`.
void copyBytes(const Descriptor& from, const Descriptor& to, std::int64_t bytes, const std::string& name) {
  char buffer[1 << 16];
  while (bytes != 0) {
    const std::size_t want = bytes < 0 || bytes > std::int64_t{sizeof buffer} ? sizeof buffer : std::size_t(bytes);
    const ssize_t got = ::read(from.fd(), buffer, want);
    if (got < 0) failWith(name + ": read error");
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to.fd(), buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0) failWith(name + ": write error");
      done += put;
    }
    if (bytes > 0) bytes -= got;
  }
}

void makeDurable(const std::string& path, const std::string& target) {
  Descriptor file(path, O_RDONLY);
  if (::fsync(file.fd()) != 0) failWith(target + ": write error");
}

}  // namespace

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

PendingExport::PendingExport(hostdb::Database& database, const std::string& target, const hostdb::Layout& layout,
                             bool replace)
    : target_(target), replace_(replace), written_(temporaryBeside(target)) {
  struct stat existing {};
  if (!replace && ::stat(target.c_str(), &existing) == 0) {
    earlier_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(existing.st_size) / sdftable::lineLength(layout));
  }
  try {
    table_.emplace(hostdb::Table::create(database, written_, layout));
  } catch (...) {
    std::remove(written_.c_str());
    throw;
  }
}

PendingExport::~PendingExport() {
  table_.reset();  // closes the file if it is still open; errors are dropped
  if (!written_.empty()) std::remove(written_.c_str());
  if (!combined_.empty()) std::remove(combined_.c_str());
}

void PendingExport::prepare() {
  hostdb::Table& table = *table_;
  const std::uint64_t lineLength = sdftable::lineLength(table.layout());
  table.close();
  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  // The rename at commit would fail on a folder and put a file in the
  // place of anything else; a failure then would come too late to tell.
  if (exists && !S_ISREG(existing.st_mode)) {
    throw std::runtime_error("sdf: " + target_ + ": cannot write the records there: it is not a regular file");
  }
  if (!replace_ && exists) {
    // The target's lines stay as they are; its final 0x1A goes, the driver's ends the file.
    if (std::optional<std::string> refusal = sdftable::appendRefusal(target_, lineLength)) {
      throw std::runtime_error("sdf: " + target_ + ": cannot append records to it: " + *refusal);
    }
    Descriptor old(target_, O_RDONLY);
    std::int64_t keep = existing.st_size;
    unsigned char last = 0;
    if (keep > 0 && ::pread(old.fd(), &last, 1, keep - 1) == 1 && last == sdf::format::kEndOfFile) --keep;
    combined_ = temporaryBeside(target_);
    Descriptor out(combined_, O_WRONLY | O_APPEND);
    copyBytes(old, out, keep, target_);
    Descriptor added(written_, O_RDONLY);
    copyBytes(added, out, -1, target_);
  }
  makeDurable(combined_.empty() ? written_ : combined_, target_);
  prepared_ = true;
}

void PendingExport::commit() {
  if (!prepared_) prepare();
  std::string& ready = combined_.empty() ? written_ : combined_;
  if (std::rename(ready.c_str(), target_.c_str()) != 0) failWith(target_ + ": cannot replace it");
  ready.clear();
  makeDurable(folderOf(target_).string(), target_);  // the folder's entry names the new file after a power loss too
}

}  // namespace sdfsql
