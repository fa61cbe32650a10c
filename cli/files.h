// The files of the command beyond the driver's: inputs that may be pipes,
// outputs that replace a file only after a complete run, and the rule that
// an output never destroys an input.
#pragma once

#include <string>

namespace sdfcli {

// Throws UsageError when `output` names the file that `input` names (the
// same device and inode, also through a link or another path). Names that
// do not exist, and "-", are never the same file.
void refuseSameFile(const std::string& input, const std::string& output);

// An input named by the user. A regular file (or any name that is not "-"
// and not a pipe) is used as it stands; standard input ("-") and a pipe or
// FIFO are copied first into a temporary file, since the driver seeks; the
// copy goes with unlinkCopy(), this object, or a signal that ends the process.
class InputFile {
 public:
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The name to open.
  const std::string& path() const { return path_; }
  // True for a copy of standard input or a pipe.
  bool spooled() const { return spooled_; }
  // Removes the copy's name once it is open: the open files keep its bytes.
  void unlinkCopy();

 private:
  std::string path_;
  bool spooled_ = false;
  bool linked_ = false;  // the copy still has its name
  int slot_ = -1;        // the entry of the signal cleanup
};

// An output file that replaces its target only after a complete run. The
// bytes go to a temporary file beside the target, made with the target's
// permission bits (where the process may, also its owner and group; a new
// target gets those of a new file), and put in its place by commit(). A
// temporary file that is not committed is removed when this goes away, and
// also when SIGINT, SIGTERM or SIGHUP ends the process. Standard output
// ("" or "-") and a target that exists and is not a regular file (a device,
// a pipe) are written directly.
class ReplacedFile {
 public:
  explicit ReplacedFile(const std::string& target);
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Where the bytes are to be written: the temporary file, the target
  // itself when written directly, or "" for standard output.
  const std::string& path() const { return path_; }
  // Makes the temporary file durable and puts it in the target's place.
  // Throws DataError when that fails; the target is then as it was.
  void commit();

 private:
  std::string target_;
  std::string path_;
  bool temporary_ = false;
  unsigned finalMode_ = 0;
  int slot_ = -1;  // the entry of the signal cleanup
};

}  // namespace sdfcli
