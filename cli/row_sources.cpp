// The input formats of `sdf write`.
#include "cli/row_sources.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "table/blanks.h"
#include "table/encoding.h"
#include "table/errors.h"
#include "table/names.h"

namespace sdfcli {

using namespace sdftable;

namespace {

// Lines of the input, without their LF or CR LF; a UTF-8 byte-order mark
// at the start is skipped.
class LineReader {
 public:
  LineReader(std::FILE* input, std::string name) : input_(input), name_(std::move(name)) {}
  // `any` tells an empty line from the end: the input "a\n" gives the line "a" and then false,
  // while a last line without its LF is still given.
  bool next(std::string& line) {
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::getc(input_)) != EOF) {
      any = true;
      // Counts raw bytes, the line end and byte-order mark included, so that progress can be set
      // against the input's size.
      ++consumed_;
      if (c == '\n') break;
      line.push_back(static_cast<char>(c));
    }
    // getc answers EOF for an error too; testing for it before `any` keeps a half-read line from
    // passing as a row.
    if (std::ferror(input_)) throw DataError(name_ + ": read error: " + std::strerror(errno));
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Also raises number_ to this line's number, counted from 1, which messages and row.line then
    // use.
    if (number_++ == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    return true;
  }
  std::uint64_t number() const { return number_; }
  std::uint64_t bytesRead() const { return consumed_; }
  const std::string& name() const { return name_; }

 private:
  std::FILE* input_;
  std::string name_;
  std::uint64_t number_ = 0;
  std::uint64_t consumed_ = 0;
};

// Splits at raw tabs and knows no quotes. The header is simply the first line, and cell counts are
// not compared here: RowLoop refuses a row of the wrong width.
class TsvSource : public RowSource {
 public:
  TsvSource(std::FILE* input, const std::string& name) : lines_(input, name) {}
  bool next(CsvRow& row) override {
    if (!lines_.next(line_)) return false;
    row.line = lines_.number();
    // Starting with one cell makes an empty line a row of one empty cell, the shape RowLoop looks
    // for when it holds an empty line back.
    row.cells.assign(1, std::string());
    for (std::size_t i = 0; i < line_.size(); ++i) {
      const char c = line_[i];
      if (c == '\t') {
        row.cells.emplace_back();
      } else if (c == '\\' && i + 1 < line_.size()) {
        // Taking the next character at once keeps an escaped backslash from starting another
        // escape: two backslashes and a t give one backslash and a t. A character without a
        // meaning of its own stands for itself, and a lone backslash at the line's end is kept.
        const char escaped = line_[++i];
        row.cells.back().push_back(escaped == 't' ? '\t' : escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped);
      } else {
        row.cells.back().push_back(c);
      }
    }
    return true;
  }
  std::uint64_t bytesRead() const override { return lines_.bytesRead(); }

 private:
  LineReader lines_;
  std::string line_;
};

// One flat JSON object a line.
class JsonLinesSource : public RowSource {
 public:
  JsonLinesSource(std::FILE* input, const std::string& name) : lines_(input, name) {}

  // The first object makes two rows: the first call answers its keys and keeps its values in
  // first_, and the second call answers those without reading a line.
  bool next(CsvRow& row) override {
    if (!headerGiven_ && started_) {
      // The first object's values follow the header made of its keys.
      headerGiven_ = true;
      row = std::move(first_);
      return true;
    }
    std::vector<std::pair<std::string, std::string>> members;
    do {
      // Blank lines are passed over but still counted, so line numbers in messages stay true.
      if (!lines_.next(line_)) return false;
    } while (trimmed(line_, " \t").empty());
    parseObject(members);
    row.line = lines_.number();
    if (!started_) {
      started_ = true;
      CsvRow header{{}, row.line};
      first_.line = row.line;
      for (auto& [key, value] : members) {
        // The size before the push is the key's column: keys a and b map to 0 and 1. emplace
        // inserts nothing for a key already there.
        if (!columns_.emplace(key, header.cells.size()).second) fail("the key " + quotedValue(key) + " appears twice");
        header.cells.push_back(key);
        first_.cells.push_back(std::move(value));
      }
      row = std::move(header);
      return true;
    }
    // Cells follow the first object's key order, whatever order this object has, and keys it
    // leaves out stay empty: after keys a and b, {"b":5} gives an empty cell and 5.
    row.cells.assign(columns_.size(), std::string());
    for (auto& [key, value] : members) {
      auto found = columns_.find(key);
      if (found == columns_.end()) fail("the key " + quotedValue(key) + " is not a key of the first object");
      row.cells[found->second] = std::move(value);
    }
    return true;
  }
  std::uint64_t bytesRead() const override { return lines_.bytesRead(); }

 private:
  [[noreturn]] void fail(const std::string& problem) const {
    throw DataError(lines_.name() + ": line " + std::to_string(lines_.number()) + ": " + problem);
  }
  void blanks() {
    while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t')) ++at_;
  }
  // Skips blanks even when `c` is not found, so the caller can try another character from there.
  bool take(char c) {
    blanks();
    if (at_ < line_.size() && line_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  std::uint32_t hex4() {
    if (at_ + 4 > line_.size()) fail("a \\u escape needs four hex digits");
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = line_[at_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) fail("a \\u escape needs four hex digits");
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }
  std::string string() {
    if (!take('"')) fail("a string was expected");
    std::string out;
    while (true) {
      if (at_ >= line_.size()) fail("a string is not closed");
      const char c = line_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ >= line_.size()) fail("a string is not closed");
      const char e = line_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = hex4();
          // A high half needs the escape of a low half right after it; either half alone fails.
          // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp < 0xDC00 && line_.compare(at_, 2, "\\u") == 0) {
            at_ += 2;
            const std::uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("a \\u escape of half a character");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xD800 && cp < 0xE000) {
            fail("a \\u escape of half a character");
          }
          putUtf8(cp, out);
          break;
        }
        default: fail(std::string("an unknown escape \\") + e);
      }
    }
  }
  std::string value() {
    blanks();
    if (at_ < line_.size() && line_[at_] == '"') return string();
    // A bare word ends at a comma, closing brace or blank, so a nested [1,2] is cut to [1 and
    // refused below.
    const std::size_t start = at_;
    while (at_ < line_.size() && std::strchr(",} \t", line_[at_]) == nullptr) ++at_;
    const std::string word = line_.substr(start, at_ - start);
    if (word == "null") return "";
    if (word == "true" || word == "false") return word;
    // The word stays text and is never converted, so 1.50 keeps its zero and a long number loses
    // no digits.
    const bool number = !word.empty() && std::strchr("-0123456789", word[0]) != nullptr &&
                        word.find_first_not_of("+-0123456789.eE") == std::string::npos;
    if (!number)
      fail("the value " + quotedValue(word.empty() ? line_.substr(start, 1) : word) +
           " is no string, number, true, false or null");
    return word;
  }
  void parseObject(std::vector<std::pair<std::string, std::string>>& members) {
    at_ = 0;
    if (!take('{')) fail("a JSON object was expected");
    // Each comma leads back to string(), so a comma right before the closing brace is refused; {}
    // gives no members.
    if (!take('}')) {
      do {
        std::string key = string();
        if (!take(':')) fail("a ':' was expected after the key " + quotedValue(key));
        members.emplace_back(std::move(key), value());
      } while (take(','));
      if (!take('}')) fail("a ',' or '}' was expected");
    }
    blanks();
    if (at_ != line_.size()) fail("text after the object");
  }

  LineReader lines_;
  std::string line_;
  // The next unread byte of line_; parseObject sets it back to 0 for each line.
  std::size_t at_ = 0;
  bool started_ = false;
  bool headerGiven_ = false;
  CsvRow first_;
  std::unordered_map<std::string, std::size_t> columns_;
};

}  // namespace

std::unique_ptr<RowSource> makeRowSource(const std::string& format, std::FILE* input, const std::string& name) {
  if (format == "tsv") return std::make_unique<TsvSource>(input, name);
  if (format == "jsonl") return std::make_unique<JsonLinesSource>(input, name);
  throw UsageError("--input-format: unknown format " + quotedValue(format) + " (csv, tsv, jsonl)");
}

}  // namespace sdfcli
