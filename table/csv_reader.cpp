// The CSV reader.
#include "table/csv_reader.h"

#include <cerrno>
#include <cstring>

#include "table/blanks.h"
#include "table/errors.h"

namespace sdftable {

CsvReader::CsvReader(std::FILE* input, std::string name)
    : input_(input), name_(std::move(name)), buffer_(64 * 1024) {}

bool CsvReader::refill() {
  if (ended_) return false;
  fill_ = std::fread(buffer_.data(), 1, buffer_.size(), input_);
  pos_ = 0;
  if (!started_) {
    started_ = true;
    if (std::string_view(buffer_.data(), fill_).starts_with(kByteOrderMark)) {
      pos_ = kByteOrderMark.size();
      consumed_ += pos_;
      if (pos_ == fill_) return refill();
    }
  }
  if (fill_ == 0) {
    if (std::ferror(input_)) throw DataError(name_ + ": read error: " + std::strerror(errno));
    ended_ = true;
    return false;
  }
  return true;
}

int CsvReader::peek() {
  if (pos_ == fill_ && !refill()) return EOF;
  return static_cast<unsigned char>(buffer_[pos_]);
}

int CsvReader::take() {
  int c = peek();
  if (c != EOF) {
    ++pos_;
    ++consumed_;
  }
  return c;
}

bool CsvReader::next(CsvRow& row) {
  row.cells.clear();
  if (peek() == EOF) return false;
  row.line = line_;
  std::string cell;
  for (;;) {
    int c = take();
    if (c == '"' && cell.empty()) {
      // A quoted field: up to the closing quote, doubled quotes stand for one.
      for (;;) {
        int q = take();
        if (q == EOF) throw DataError(name_ + ": line " + std::to_string(row.line) + ": a quoted field is not closed");
        if (q == '"') {
          if (peek() != '"') break;
          take();
        }
        if (q == '\n') ++line_;
        cell.push_back(static_cast<char>(q));
      }
      int after = peek();
      if (after != ',' && after != '\n' && after != '\r' && after != EOF) {
        throw DataError(name_ + ": line " + std::to_string(line_) + ": text after a closing quote");
      }
      continue;
    }
    if (c == ',') {
      row.cells.push_back(std::move(cell));
      cell.clear();
      continue;
    }
    if (c == '\r' || c == '\n' || c == EOF) {
      if (c == '\r' && peek() == '\n') take();
      if (c != EOF) ++line_;
      row.cells.push_back(std::move(cell));
      return true;
    }
    cell.push_back(static_cast<char>(c));
  }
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
