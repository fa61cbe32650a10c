// The files of the command beyond the driver's: inputs that may be pipes,
// outputs that replace a file only after a complete run, and the rule that
// an output never destroys an input.
#pragma once

#include <string>

namespace sdftable {

// Throws UsageError when `output` names the file that `input` names (the
// same device and inode, also through a link or another path), or, for
// standard output ("" or "-"), when standard output is open on that file.
// An input "-" is the file standard input is open on, when that is a
// regular file. Names that do not exist are never the same file.
void refuseSameFile(const std::string& input, const std::string& output);

// The standard stream (STDOUT_FILENO or STDERR_FILENO) that the output
// `name` is: "" and "-" are standard output, and a name of the file a
// stream is open on (/dev/stdout, /dev/fd/2, the file of `>> log`) is that
// stream; -1 for any other name.
int standardStreamNamed(const std::string& name);

// An input named by the user. A regular file (or any name that is not "-"
// and not a pipe) is used as it stands; standard input ("-") and a pipe or
// FIFO are copied first into a temporary file, since the driver seeks; the
// copy's name goes with unlinkCopy(), this object, or a signal that ends the
// process.
class InputFile {
 public:
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The name to open. After unlinkCopy(), a copy's is /proc/self/fd/N: it
  // opens the copy, which this object holds open, for as long as this lives.
  const std::string& path() const { return path_; }
  // True for a copy of standard input or a pipe.
  bool spooled() const { return spooled_; }
  // Removes the copy's name once it is open: the open files keep its bytes,
  // and nothing is left behind however the process ends.
  void unlinkCopy();

 private:
  std::string path_;
  bool spooled_ = false;
  bool linked_ = false;  // the copy still has its name
  int copy_ = -1;        // the copy, open for reading while this lives
  int slot_ = -1;        // the entry of the signal cleanup
};

// How a ReplacedFile takes standard output ("" or "-") as its target.
enum class StandardOutput {
  direct,       // the caller writes to standard output itself; path() is ""
  throughFile,  // for a writer that needs a file by name: a temporary file, copied to standard output by commit()
};

// How a ReplacedFile takes a target named by a path that is one of the
// process's standard streams (see standardStreamNamed).
enum class NamedStreams {
  replaced,        // as any other file
  writtenThrough,  // as standard output ("-") is, through that stream
};

// An output file that replaces its target only after a complete run. The
// bytes go to a temporary file beside the target, made with the target's
// permission bits (where the process may, also its owner and group; a new
// target gets those of a new file), and put in its place by commit(). A
// temporary file that is not committed is removed when this goes away, and
// also when a signal whose default action ends the process ends it. A
// target that exists and is not a regular file (a device, a pipe) is
// written directly; "" and "-" are standard output, and with
// `namedStreams` writtenThrough so is any name of a standard stream: it is
// written through that stream, as `standardOutput` says, and never
// replaced. A link is kept and the file it leads to
// replaced, or made when the link leads nowhere. A temporary file that
// cannot be made, or put in the target's place, is a FileError.
class ReplacedFile {
 public:
  explicit ReplacedFile(const std::string& target, StandardOutput standardOutput = StandardOutput::direct,
                        NamedStreams namedStreams = NamedStreams::replaced);
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Where the bytes are to be written: a temporary file, the target itself
  // when written directly, or "" for a standard stream written directly.
  const std::string& path() const { return path_; }
  // The standard stream the target is (STDOUT_FILENO or STDERR_FILENO), or
  // -1 for a file by name.
  int stream() const { return stream_; }
  // Makes the temporary file durable and puts it in the target's place,
  // then makes the folder's new entry durable; or copies the temporary
  // file's bytes to the standard stream. Throws DataError when any of that
  // fails: the target is then as it was, unless only the folder's entry
  // could not be made durable, when it holds the new bytes.
  void commit();

 private:
  std::string target_;             // the file replaced; "" for standard output
  std::string path_;               // where the bytes are written
  int descriptor_ = -1;            // the temporary file, open from its making to the commit
  bool linked_ = false;            // the temporary file still has its name
  bool toStandardOutput_ = false;  // the temporary file's bytes go to the stream
  int stream_ = -1;                // the standard stream the target is, or -1
  unsigned finalMode_ = 0;         // the target's permission bits, given at the commit
  int slot_ = -1;                  // the entry of the signal cleanup
};

}  // namespace sdftable
