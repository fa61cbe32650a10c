// The CSV reader: rows cut from large blocks, the ends of cells found
// sixteen bytes at a time.
#include "table/csv_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "table/blanks.h"
#include "table/errors.h"

namespace sdftable {

namespace {

// What the vector test may read past the last byte of input.
constexpr std::size_t kTail = 16;

// The first comma, CR or LF in [p, end), or `end`. Reads up to kTail - 1
// bytes past `end`.
const char* unquotedEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; p < end; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, cr)),
                                      _mm_cmpeq_epi8(bytes, lf));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0) {
      return std::min(p + __builtin_ctz(mask), end);
    }
  }
  return end;
#else
  while (p < end && *p != ',' && *p != '\r' && *p != '\n') ++p;
  return p;
#endif
}

// `cell`, the text between a field's quotes, with each doubled quote made
// single where it stands; answers the shorter view.
std::string_view undoubled(std::string_view cell) {
  char* out = const_cast<char*>(cell.data());
  const char* start = out;
  for (const char* in = cell.data(); in != cell.data() + cell.size(); ++in) {
    *out++ = *in;
    if (*in == '"') ++in;
  }
  return {start, static_cast<std::size_t>(out - start)};
}

// Whether [p, end) holds an odd number of double quotes.
bool oddQuotes(const char* p, const char* end) {
  unsigned odd = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    odd ^= static_cast<unsigned>(
        __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)))));
  }
#endif
  for (; p < end; ++p) odd ^= *p == '"' ? 1u : 0u;
  return (odd & 1u) != 0;
}

}  // namespace

CsvReader::CsvReader(std::FILE* input, std::string name, std::size_t blockBytes)
    : input_(input), name_(std::move(name)), block_(std::max<std::size_t>(blockBytes, 4) + kTail) {}

bool CsvReader::refill() {
  if (ended_) return false;
  std::memmove(block_.data(), block_.data() + pos_, fill_ - pos_);
  fill_ -= pos_;
  pos_ = 0;
  if (block_.size() - kTail == fill_) block_.resize(2 * fill_ + kTail);
  const std::size_t before = fill_;
  // The first block holds at least the three bytes of a byte-order mark, where the input has them.
  do {
    const std::size_t got = std::fread(block_.data() + fill_, 1, block_.size() - kTail - fill_, input_);
    fill_ += got;
    if (got == 0) {
      if (std::ferror(input_)) throw DataError(name_ + ": read error: " + std::strerror(errno));
      ended_ = true;
    }
  } while (!started_ && !ended_ && fill_ < kByteOrderMark.size());
  if (!started_) {
    started_ = true;
    if (std::string_view(block_.data(), fill_).starts_with(kByteOrderMark)) {
      pos_ = kByteOrderMark.size();
      consumed_ += pos_;
    }
  }
  return fill_ > before;
}

bool CsvReader::scanRow(CsvRowView& row) {
  row.cells.clear();
  row.line = line_;
  std::uint64_t line = line_;
  doubled_.clear();
  const char* const end = block_.data() + fill_;
  const char* p = block_.data() + pos_;
  for (;;) {
    const char* cellEnd;
    if (p < end && *p == '"') {
      // A quoted field: up to the closing quote, doubled quotes stand for one.
      const char* content = p + 1;
      const char* from = content;
      for (;;) {
        const auto* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
        if (quote == nullptr) {
          if (!ended_) return false;
          throw DataError(name_ + ": line " + std::to_string(row.line) + ": a quoted field is not closed");
        }
        line += static_cast<std::uint64_t>(std::count(from, quote, '\n'));
        if (quote + 1 == end && !ended_) return false;
        if (quote + 1 == end || quote[1] != '"') {
          cellEnd = quote + 1;
          if (from != content) doubled_.push_back(row.cells.size());
          row.cells.emplace_back(content, static_cast<std::size_t>(quote - content));
          break;
        }
        from = quote + 2;
      }
      if (cellEnd < end && *cellEnd != ',' && *cellEnd != '\n' && *cellEnd != '\r') {
        throw DataError(name_ + ": line " + std::to_string(line) + ": text after a closing quote");
      }
    } else {
      cellEnd = unquotedEnd(p, end);
      row.cells.emplace_back(p, static_cast<std::size_t>(cellEnd - p));
    }
    if (cellEnd == end) {
      if (!ended_) return false;
      p = end;
      break;
    }
    if (*cellEnd == ',') {
      p = cellEnd + 1;
      continue;
    }
    if (*cellEnd == '\r' && cellEnd + 1 == end && !ended_) return false;
    p = cellEnd + (*cellEnd == '\r' && cellEnd + 1 < end && cellEnd[1] == '\n' ? 2 : 1);
    ++line;
    break;
  }
  // The row is whole: its bytes may change now, as a later block cannot make it scanned again.
  for (const std::size_t cell : doubled_) row.cells[cell] = undoubled(row.cells[cell]);
  const auto next = static_cast<std::size_t>(p - block_.data());
  consumed_ += next - pos_;
  pos_ = next;
  line_ = line;
  return true;
}

bool CsvReader::next(CsvRowView& row) {
  if (pos_ == fill_) {
    refill();
    if (pos_ == fill_) return false;
  }
  while (!scanRow(row)) refill();
  return true;
}

bool CsvReader::next(CsvRow& row) {
  if (!next(copied_)) {
    row.cells.clear();
    return false;
  }
  row.line = copied_.line;
  row.cells.resize(copied_.cells.size());
  for (std::size_t i = 0; i < copied_.cells.size(); ++i) row.cells[i].assign(copied_.cells[i]);
  return true;
}

std::vector<std::uint64_t> csvRangeStarts(int file, const std::string& name, std::uint64_t from, std::uint64_t size,
                                          std::size_t parts) {
  std::vector<std::uint64_t> starts{from};
  if (parts < 2 || size <= from) return starts;
  const std::uint64_t step = (size - from) / parts;
  if (step == 0) return starts;
  std::vector<char> block(CsvReader::kBlockBytes);
  std::uint64_t aim = from + step;  // where the search for the next cut begins
  bool odd = false;                 // the parity of the quotes before `at`
  for (std::uint64_t at = from; at < size && starts.size() < parts;) {
    const ssize_t got = ::pread(file, block.data(), std::min<std::uint64_t>(block.size(), size - at),
                                static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw DataError(name + ": read error: " + std::strerror(errno));
    if (got == 0) break;  // the file ended early: no cut beyond it
    const char* p = block.data();
    const char* const end = p + got;
    while (p < end && starts.size() < parts) {
      const std::uint64_t here = at + static_cast<std::uint64_t>(p - block.data());
      if (here < aim) {
        const char* upTo = p + std::min<std::uint64_t>(aim - here, static_cast<std::uint64_t>(end - p));
        odd ^= oddQuotes(p, upTo);
        p = upTo;
        continue;
      }
      const char c = *p++;
      if (c == '"') odd = !odd;
      if (c != '\n' || odd) continue;
      const std::uint64_t cut = here + 1;
      if (cut >= size) break;
      starts.push_back(cut);
      while (aim <= cut) aim += step;
    }
    at += static_cast<std::uint64_t>(got);
  }
  return starts;
}

std::vector<CsvRow> parseCsv(std::string_view text, const std::string& name) {
  if (text.empty()) return {};
  std::string copy(text);
  std::FILE* input = ::fmemopen(copy.data(), copy.size(), "r");
  if (input == nullptr) throw DataError(name + ": cannot read CSV text");
  std::vector<CsvRow> rows;
  try {
    CsvReader reader(input, name);
    CsvRow row;
    while (reader.next(row)) rows.push_back(row);
  } catch (...) {
    std::fclose(input);
    throw;
  }
  std::fclose(input);
  return rows;
}

}  // namespace sdftable
