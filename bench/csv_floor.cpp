// The lower limit of `sdf read --format csv` in one process: the file in
// 1 MiB blocks, cut into lines of the layout's length, each field written
// as CSV straight from its columns with only the tests its bytes need
// (trailing blanks, a quote, the date's dashes, T or F). No driver, no
// check of the file: on the files the driver writes its output is byte for
// byte `sdf read`'s, which bench/compare.py checks.
//
//   csv_floor FILE LAYOUT > OUT
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "table/layout_parser.h"

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;
constexpr std::size_t kOutBytes = 256 * 1024;

struct Column {
  sdftable::FieldType type;
  std::size_t start;  // from the line's first byte
  std::size_t width;
};

bool writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(STDOUT_FILENO, data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Writes one line's record as CSV at `to`, which has room for it; answers the end.
char* csvLine(const char* line, const std::vector<Column>& columns, char* to) {
  for (const Column& column : columns) {
    const char* text = line + column.start;
    std::size_t n = column.width;
    switch (column.type) {
      case sdftable::FieldType::character: {
        while (n > 0 && text[n - 1] == ' ') --n;
        bool quote = false;
        for (std::size_t i = 0; i < n; ++i)
          quote |= text[i] == ',' || text[i] == '"' || text[i] == '\r' || text[i] == '\n';
        if (!quote) {
          std::memcpy(to, text, n);
          to += n;
          break;
        }
        *to++ = '"';
        for (std::size_t i = 0; i < n; ++i) {
          if (text[i] == '"') *to++ = '"';
          *to++ = text[i];
        }
        *to++ = '"';
        break;
      }
      case sdftable::FieldType::numeric:
        while (n > 0 && *text == ' ') ++text, --n;
        std::memcpy(to, text, n);
        to += n;
        break;
      case sdftable::FieldType::date:
        if (text[0] == ' ') break;
        std::memcpy(to, text, 4);
        to[4] = '-';
        std::memcpy(to + 5, text + 4, 2);
        to[7] = '-';
        std::memcpy(to + 8, text + 6, 2);
        to += 10;
        break;
      case sdftable::FieldType::logical:
        if (text[0] == 'T') {
          std::memcpy(to, "true", 4);
          to += 4;
        } else if (text[0] == 'F') {
          std::memcpy(to, "false", 5);
          to += 5;
        }
        break;
    }
    *to++ = ',';
  }
  to[-1] = '\n';
  return to;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE LAYOUT > OUT\n", argv[0]);
    return 2;
  }
  try {
    const sdftable::Layout layout = sdftable::parseLayout(argv[2]);
    const std::size_t line = sdftable::lineLength(layout);
    std::vector<Column> columns;
    std::size_t start = 0, most = 0;
    std::string header;
    for (const sdftable::LayoutField& field : layout) {
      columns.push_back(Column{field.type, start, field.width});
      start += field.width;
      most += 2 * field.width + 8;  // a quoted text, doubled quotes; a date's dashes, "false"
      header += (header.empty() ? "" : ",") + field.name;
    }
    header += "\n";
    const int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0) {
      std::perror(argv[1]);
      return 1;
    }
    std::vector<char> block(kBlockBytes + line);
    std::vector<char> out(kOutBytes + most + header.size());
    char* to = out.data();
    std::memcpy(to, header.data(), header.size());
    to += header.size();
    std::size_t held = 0;  // bytes of a line begun in the block before
    ssize_t got;
    while ((got = ::read(fd, block.data() + held, kBlockBytes)) > 0) {
      const std::size_t size = held + static_cast<std::size_t>(got);
      std::size_t at = 0;
      for (; at + line <= size; at += line) {
        to = csvLine(block.data() + at, columns, to);
        if (static_cast<std::size_t>(to - out.data()) >= kOutBytes) {
          if (!writeAll(out.data(), static_cast<std::size_t>(to - out.data()))) return 1;
          to = out.data();
        }
      }
      held = size - at;
      std::memmove(block.data(), block.data() + at, held);
    }
    ::close(fd);
    // What is left is the final 0x1A.
    if (!writeAll(out.data(), static_cast<std::size_t>(to - out.data()))) return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "csv_floor: %s\n", error.what());
    return 1;
  }
  return 0;
}
