// The module "sdf": an SDF file as a virtual table.
//
//   CREATE VIRTUAL TABLE people USING sdf(file='people.sdf',
//       layout='NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2', charset='utf-8');
//
// Columns follow the layout; rowid is the record number. Constraints on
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

}  // namespace sdfsql
