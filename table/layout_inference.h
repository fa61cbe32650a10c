// A layout found from the data of a fixed-width file that comes without
// one: where the fields are, what type each is, and how many records fit.
//
// The rule, in the words a user reads in doc/command.md:
// - The records are the file's lines as the driver reads them (a CR ends a
//   line's data, a 0x1A ends the file). The layout covers the longest
//   line, except that when most lines have one length and at most one
//   record in a hundred (or a single record) is longer, it ends at that
//   length and the longer records are reported.
// - The line is cut into fields so that as many columns as possible go to
//   typed fields, each of which is one of:
//   D  eight columns that hold a calendar day YYYYMMDD (or blanks);
//   L  one column of T, F, Y or N in either case (or a blank);
//   N  a right-aligned number in every record: blanks, an optional sign,
//      digits with the point, if any, in one fixed column, no leading zero
//      (a zero-padded code such as 01234 is text); the blank columns in
//      front of it are its own, so it is as wide as it can be;
//   and C takes whatever is left, its trailing blank columns included. A
//   column blank in every record therefore separates fields: it goes to the
//   number after it, else to the text before it, else it is a C field of
//   blanks. Two text fields side by side, and a logical beside a text, read
//   as one text field.
// - A typed field is taken when at most one in ten of the records in which
//   it is not blank does not fit it, so that a few bad values are shown as
//   such rather than turning the field into text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/encoding.h"
#include "table/table.h"

namespace sdftable {

struct InferenceOptions {
  std::uint64_t sample = 0;     // 0: every record; else this many records spread over the file
  bool header = false;          // the first line holds the fields' names over their columns
  unsigned jobs = 1;            // worker processes for a large file; 1 reads alone
  std::size_t misfitsKept = 5;  // records that do not fit kept for each field (the first ones)
};

// A record that does not fit its field: its number (from 1, the header line
// not counted) and the field's columns as the file holds them.
struct Misfit {
  std::uint64_t record;
  std::string text;
};

struct InferredField {
  sdftable::LayoutField field;
  std::uint64_t start = 0;        // the first column, from 0
  std::uint64_t blanks = 0;       // records in which the field holds blanks only
  std::uint64_t misfitCount = 0;  // records whose text is not of the field's type
  std::vector<Misfit> misfits;    // the first of them, in record order
};

struct InferredLayout {
  std::vector<InferredField> fields;
  std::uint64_t records = 0;      // records looked at
  std::uint64_t longerCount = 0;  // records longer than the layout
  std::vector<Misfit> longer;     // the first of them, with the columns past the layout
  sdftable::Layout layout() const;
  // True when every record looked at fits: no misfit, no record longer.
  bool clean() const;
};

// Reads the file at `path` (a regular file; the whole of it, or a sample
// as `options` says) and answers the layout of its records. Throws
// DataError when the file cannot be read or holds no record.
InferredLayout inferLayout(const std::string& path, const InferenceOptions& options);

// The report of how sure the inference is, one line for each field and for
// the longer records, with the first records that do not fit:
//   "F2 D: 999 of 1000 records fit (3 blank); not: record 17 '20230230'"
// in UTF-8, the records' texts turned from `charset` (bytes that are not
// UTF-8 there as U+FFFD).
std::string describeFit(const InferredLayout& inferred, Charset charset = Charset::utf8);

}  // namespace sdftable
