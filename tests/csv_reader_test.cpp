// The CSV reader over real files: the rows, their lines and its refusals are
// the same whatever the block size, so that a row cut by a block's end, a
// CR LF split between blocks or a doubled quote at a block's edge reads as
// it would from one block.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "table/csv_reader.h"
#include "table/errors.h"

namespace {

using sdftable::CsvReader;
using sdftable::CsvRow;

// The rows of `text` written to a file and read back in blocks of `block` bytes, shown one a line as
// "line:cell|cell|..."; a refusal is shown as "error: <message>".
std::string readAll(const std::string& text, std::size_t block) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  std::string shown;
  try {
    CsvReader reader(file, "in.csv", block);
    CsvRow row;
    while (reader.next(row)) {
      shown += std::to_string(row.line) + ":";
      for (std::size_t i = 0; i < row.cells.size(); ++i) shown += (i ? "|" : "") + row.cells[i];
      shown += "\n";
    }
    if (reader.bytesRead() != text.size()) shown += "read " + std::to_string(reader.bytesRead()) + " bytes\n";
  } catch (const sdftable::DataError& error) {
    shown += std::string("error: ") + error.what() + "\n";
  }
  std::fclose(file);
  return shown;
}

TEST(CsvReaderTest, RowsAreTheSameWhateverTheBlockSize) {
  struct Case {
    std::string text;
    std::string rows;
  };
  const std::vector<Case> cases = {
      {"a,b\r\nc,d\r\n", "1:a|b\n2:c|d\n"},
      {"a,b\nc,d", "1:a|b\n2:c|d\n"},
      {"a\rb\r\rc", "1:a\n2:b\n3:\n4:c\n"},
      {"\xEF\xBB\xBFx,y\n", "1:x|y\n"},
      {"\xEF\xBB\xBF", ""},
      {"one,\n,two\n,\n", "1:one|\n2:|two\n3:|\n"},
      {"\"a,b\",\"say \"\"hi\"\"\"\n\"\"\"\"\"\"\n", "1:a,b|say \"hi\"\n2:\"\"\n"},
      {"\"two\nlines\",x\r\nnext,\"\"\n", "1:two\nlines|x\n3:next|\n"},
      {"a\"b,c\"\n", "1:a\"b|c\"\n"},
      {std::string(40, 'w') + "," + std::string(30, 'v') + "\n",
       "1:" + std::string(40, 'w') + "|" + std::string(30, 'v') + "\n"},
      {"x,\"\"\"", "error: in.csv: line 1: a quoted field is not closed\n"},
      {"ok\n\"a\nb\"c\n", "1:ok\nerror: in.csv: line 3: text after a closing quote\n"},
      {"ok\n\"never\nclosed\n", "1:ok\nerror: in.csv: line 2: a quoted field is not closed\n"},
  };
  for (const Case& c : cases) {
    for (const std::size_t block : {4, 5, 7, 16, 1 << 20}) {
      EXPECT_EQ(readAll(c.text, block), c.rows) << "block " << block << " for " << c.text;
    }
  }
}

}  // namespace
