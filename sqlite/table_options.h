// The arguments of CREATE VIRTUAL TABLE … USING sdf(key=value, …): which
// file, its layout and character set, and how values are shown and written.
#pragma once

#include <string>
#include <vector>

#include "table/encoding.h"
#include "table/table.h"

namespace sdfsql {

enum class TableMode {
  read,     // the file is read; INSERT is refused
  create,   // an export: the first commit after CREATE VIRTUAL TABLE replaces the file, later ones append
  append,   // an export: every commit appends behind the file's records
  replace,  // an export: every commit replaces the file with its transaction's records
};

struct TableOptions {
  std::string file;                                     // the path as given, relative to the working folder
  sdftable::Layout layout;                              // the fields, in column order
  bool inferLayout = false;                             // layout='infer': the fields come from the file's
                                                        // records, `layout` is empty until they are found
  sdftable::Charset charset = sdftable::Charset::utf8;  // how the file's bytes become SQL text
  bool keepBlanks = false;                              // character fields keep their trailing blanks
  bool truncate = false;                                // a text longer than its field is cut, not refused
  bool strict = false;                                  // a text of no value of its field's type fails the
                                                        // statement; else it reads as NULL
  bool decimalsAsText = false;                          // N fields with decimals read as TEXT, exact ("12.50")
  TableMode mode = TableMode::read;
};

// The hidden columns every table has beside the layout's: `_line`, the
// record's line as the file holds it (without its line end), and
// `_irregular`, why that line is not a regular line of the layout, in the
// words of `sdf check`, or NULL. Selectable, not in `*`. A layout field of
// the same name (in any case) keeps it, and the hidden column is left out.
struct HiddenColumns {
  int line = -1;  // the column's index among the table's, -1 when it is left out
  int irregular = -1;
};
HiddenColumns hiddenColumns(const sdftable::Layout& layout);

// Parses the module arguments (argv[3] onwards of xCreate). Throws
// std::runtime_error with a message for people on an unknown, repeated or
// missing argument, on a bad layout or character set, and on layout='infer'
// for an export (there are no records to infer from).
TableOptions parseTableOptions(const std::vector<std::string>& arguments);

// The CREATE TABLE statement that declares the layout's columns to SQLite
// for the table `name` (which SQLite's messages about it name), with the
// column types that `options` gives its values.
std::string declaration(const std::string& name, const TableOptions& options);

}  // namespace sdfsql
