// The module "sdf": an SDF file as a virtual table.
//
//   CREATE VIRTUAL TABLE people USING sdf(file='people.sdf',
//       layout='NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2', charset='utf-8');
//
// Columns follow the layout, with the hidden columns _line (the record's
// line as the file holds it) and _irregular (why that line is irregular,
// in the words of sdf check, or NULL); rowid is the record number. Constraints on
// rowid (=, IN, <, <=, >, >=, BETWEEN) go to the records by their line
// offset; everything else is a sequential scan. Each cursor reads through a
// work area of its own. A table declared with mode='create' is an export:
// INSERT appends records, which reach the file when the transaction commits.
// UPDATE and DELETE are refused. With layout='infer' the columns are found
// in the file's records when the table is created and kept in the table
// "<name>_layout" of its schema, which later connections declare from. The table may be used only from top-level
// SQL, never from a schema's triggers or views, since its arguments name
// files to read and write.
#pragma once

#include "sqlite/sqlite_api.h"

namespace sdfsql {

const sqlite3_module& sdfModule();

// The eponymous table-valued function "sdf_records":
//
//   SELECT rowid, record, _irregular FROM sdf_records('people.sdf',
//       'NAME:C:10,AMOUNT:N:8:2', 'charset=cp437');
//
// The file and the layout, then up to six 'key=value' texts of a read
// table's arguments (charset, keep_blanks, strict, decimals). SQLite fixes
// a table's columns before its arguments are known, so the columns do not
// follow the layout: `record` is the record's typed fields by name as a
// JSON object (json_extract(record, '$.AMOUNT')); `_line` and
// `_irregular` are hidden as in a declared table; rowid is the record
// number. A scan in record order; usable only from top-level SQL.
const sqlite3_module& recordsModule();

}  // namespace sdfsql
