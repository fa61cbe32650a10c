// Taking decisions out of a fuzzer's input bytes, and the module under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace sdffuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t word() { return byte() | byte() << 8 | byte() << 16 | static_cast<std::uint32_t>(byte()) << 24; }
  std::string bytes(std::size_t count) {
    std::size_t take = count < size_ - pos_ ? count : size_ - pos_;
    std::string result(reinterpret_cast<const char*>(data_ + pos_), take);
    pos_ += take;
    return result;
  }
  std::string rest() { return bytes(size_ - pos_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The driver module beside the fuzzer, or $SDF_MODULE.
inline std::string modulePath() {
  const char* configured = std::getenv("SDF_MODULE");
  return configured != nullptr ? configured : SDF_FUZZ_MODULE;
}

// A file of the fuzzer's own in the system's temporary folder.
std::string scratchFile(const char* name);

// The bytes of a file.
std::string contents(const std::string& path);

// Stops the run with a report when a promise is broken.
void require(bool condition, const char* promise);

}  // namespace sdffuzz
