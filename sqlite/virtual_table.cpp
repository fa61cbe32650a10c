// The virtual table's methods. Each call of the table API takes the
// runtime's lock; a method that sets the runtime up and opens or creates a
// table holds it across both. No method lets an exception reach SQLite: an
// error becomes the table's error message and SQLITE_ERROR.
#include "sqlite/virtual_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "sqlite/column_values.h"
#include "sqlite/export_file.h"
#include "sqlite/extension.h"
#include "sqlite/record_lookup.h"
#include "table/encoding.h"
#include "table/layout_inference.h"
#include "table/layout_parser.h"
#include "table/line_scanner.h"
#include "table/record_placement.h"

namespace sdfsql {

namespace {

struct SdfTable {
  sqlite3_vtab base{};    // SQLite's part, first
  sqlite3* db = nullptr;  // the connection the table belongs to
  std::string schema;     // "main", "temp" or an attached database's name
  std::string name;       // the SQL table's name, for messages
  TableOptions options;
  std::string path;                                      // the file the table reads (and writes, for an export)
  std::int64_t estimatedRecords = 0;                     // from the file's size when the table was connected
  bool fresh = false;                                    // declared by CREATE VIRTUAL TABLE with mode create: its first
                                                         // commit replaces the file
  std::unique_ptr<PendingExport> pending;                // the records of the current transaction
  bool failed = false;                                   // a record is half put or in no known state: no commit
  std::vector<std::pair<int, std::int64_t>> savepoints;  // open savepoints, ascending, and the records before each
  std::vector<FieldValue> checked;                       // one row's values, checked before any is put
  std::string row;                                       // their columns in layout order, the record put at once
  HiddenColumns hidden;                                  // where _line and _irregular are among the columns

  bool exports() const { return options.mode != TableMode::read; }
  // Its next commit replaces the file.
  bool replaces() const { return options.mode == TableMode::replace || fresh; }
};

// The tables of every connection, for the checks of one file's tables
// against each other; guarded by tablesLock.
std::mutex tablesLock;
std::vector<const SdfTable*> tables;

// Same file: the same device and inode, or for a file not there yet the same path.
bool sameFile(const std::string& one, const std::string& other) {
  struct stat a {
  }, b{};
  if (::stat(one.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  return one == other;
}

// Why `table` may not join the tables of its connection, or empty: two
// tables that write one file would each commit over the other's records,
// and a commit that replaces a file that another table reads would replace
// that table's input with what was made of it.
std::string conflictOf(const SdfTable& table) {
  for (const SdfTable* other : tables) {
    if (other->db != table.db || !sameFile(other->path, table.path)) continue;
    if (table.exports() && other->exports()) {
      return "sdf: " + table.name + ": " + table.path + " is written by table " + other->name +
             " of this connection already";
    }
    if ((table.exports() && table.replaces()) || (other->exports() && other->replaces())) {
      const SdfTable& writer = table.exports() ? table : *other;
      const SdfTable& reader = table.exports() ? *other : table;
      return "sdf: " + table.name + ": " + table.path + " is read by table " + reader.name + " and replaced by table " +
             writer.name + " (mode " + (writer.options.mode == TableMode::replace ? "replace" : "create") +
             "); write another file, or declare " + writer.name + " with mode='append'";
    }
  }
  return {};
}

struct SdfCursor {
  sqlite3_vtab_cursor base{};            // SQLite's part, first
  std::optional<sdftable::Table> table;  // opened at the first filter
  std::unique_ptr<RecordLookup> lookup;  // for `table`, made at its first lookup
  bool byNumber = false;                 // a lookup of the record numbers in `numbers`
  std::vector<std::int64_t> numbers;     // ascending, each once
  std::size_t nextNumber = 0;            // the next of `numbers` to look up
  std::int64_t number = 0;               // the current record's number
  std::int64_t last = 0;                 // the last record a range wants
  bool atEnd = true;
  std::string scratch;  // one value's text
  // Records read ahead under one taking of the runtime's lock: copies of
  // the record buffer of record `number` and those after it.
  std::string records;               // recordLength bytes each
  std::size_t held = 0;              // records in `records`
  std::size_t at = 0;                // the current record's place among them
  bool tableEnded = false;           // the table met the end while reading ahead
  std::size_t recordLength = 0;      // of the table's record buffer
  std::vector<std::size_t> offsets;  // each field's first column in the record buffer
  std::vector<std::size_t> widths;   // each field's columns
};

// Records a scan reads ahead at once.
constexpr std::size_t kRecordsAhead = 256;

SdfTable& tableOf(sqlite3_vtab* vtab) { return *reinterpret_cast<SdfTable*>(vtab); }
SdfCursor& cursorOf(sqlite3_vtab_cursor* cursor) { return *reinterpret_cast<SdfCursor*>(cursor); }

void setError(sqlite3_vtab* vtab, const std::string& message) {
  sqlite3_free(vtab->zErrMsg);
  vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

// Runs `work` and turns what it throws into SQLite's error code and message.
template <typename Work> int guarded(sqlite3_vtab* vtab, Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& error) {
    setError(vtab, error.what());
  }
  return SQLITE_ERROR;
}

// The message of a driver error during an export, naming the target rather than the temporary file.
std::string exportMessage(const SdfTable& table, const sdftable::DriverError& error) {
  hostdb::RaisedError named = error.error();
  named.fileName = table.path;
  return hostdb::describe(named);
}

// Opens the table's file for reading. Throws std::runtime_error with a
// message as the extension's others read ("sdf: FILE: cannot open file
// (reason)") when the driver cannot open it, sdftable::DriverError on its
// other errors.
sdftable::Table openForReading(const std::string& file, const TableOptions& options) {
  useCharset(options.charset);
  try {
    return sdftable::Table::open(database(), file, options.layout);
  } catch (const sdftable::DriverError& error) {
    if (error.subcode() != host::code::kOpenFailed) throw;
    std::string message = "sdf: " + (error.error().fileName.empty() ? file : error.error().fileName) + ": " +
                          host::subcodeMeaning(error.subcode());
    if (const auto osCode = static_cast<int>(error.error().word(host::err::kOsCode))) {
      message += std::string(" (") + std::strerror(osCode) + ")";
    }
    throw std::runtime_error(message);
  }
}

std::int64_t estimateRecords(const std::string& path, const sdftable::Layout& layout) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(status.st_size) / sdftable::lineLength(layout));
}

// A table declared with layout='infer' keeps the layout found when it is
// created, in the layout file form, in the ordinary table "<name>_layout"
// of its schema, beside the report of how well each field fits (columns
// layout and fit). Every later connection, in this process or another,
// declares the columns kept there and never reads the file to infer them
// again, so that the table's columns stay what its creator saw. The kept
// table goes with DROP TABLE and follows ALTER TABLE … RENAME.
std::string keptLayoutTable(const std::string& schema, const std::string& name) {
  char* quoted = sqlite3_mprintf("\"%w\".\"%w_layout\"", schema.c_str(), name.c_str());
  if (quoted == nullptr) throw std::bad_alloc();
  std::string text(quoted);
  sqlite3_free(quoted);
  return text;
}

// Runs `sql` on `db`; throws std::runtime_error with SQLite's message.
void runSql(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    throw std::runtime_error("sdf: " + text);
  }
}

// Infers the layout of the records of `file` (named as a table opens it),
// keeps it for later connections and answers it. One process reads: the
// host of the extension is no place to fork workers in.
sdftable::Layout inferAndKeep(sqlite3* db, const SdfTable& table, hostdb::Database& database) {
  // Any layout opens the file by the rule for names; the inference reads the file found.
  sdftable::Table probe = sdftable::Table::open(database, table.options.file,
                                                {{"A", sdftable::FieldType::character, 1, 0}});
  const std::string path = probe.fullPath();
  probe.close();
  const sdftable::InferredLayout inferred = sdftable::inferLayout(path, sdftable::InferenceOptions{});
  std::string fit;
  sdftable::appendUtf8(table.options.charset, sdftable::describeFit(inferred), fit, true);
  const std::string kept = keptLayoutTable(table.schema, table.name);
  runSql(db, "CREATE TABLE " + kept + "(layout TEXT, fit TEXT)");
  const std::string layout = sdftable::layoutText(inferred.layout());
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, ("INSERT INTO " + kept + " VALUES(?1, ?2)").c_str(), -1, &insert, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(insert, 1, layout.data(), static_cast<int>(layout.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, fit.data(), static_cast<int>(fit.size()), SQLITE_STATIC);
    sqlite3_step(insert);
  }
  if (sqlite3_finalize(insert) != SQLITE_OK) throw std::runtime_error(std::string("sdf: ") + sqlite3_errmsg(db));
  return inferred.layout();
}

// The layout kept when the table was created with layout='infer'.
sdftable::Layout keptLayout(sqlite3* db, const SdfTable& table) {
  const std::string kept = keptLayoutTable(table.schema, table.name);
  std::string layout;
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, ("SELECT layout FROM " + kept).c_str(), -1, &select, nullptr) == SQLITE_OK &&
      sqlite3_step(select) == SQLITE_ROW && sqlite3_column_text(select, 0) != nullptr) {
    layout.assign(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                  static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
  }
  sqlite3_finalize(select);
  const std::string missing = "sdf: table " + table.name +
                              " was declared with layout='infer' and the layout found then, kept in " + table.name +
                              "_layout, ";
  if (layout.empty()) throw std::runtime_error(missing + "is missing; drop the table and declare it again");
  try {
    return sdftable::parseLayoutText(layout);
  } catch (const std::exception& error) {
    throw std::runtime_error(missing + "is no layout: " + error.what());
  }
}

int connect(sqlite3* db, bool created, int argc, const char* const* argv, sqlite3_vtab** result, char** message) {
  std::unique_ptr<SdfTable> table;
  std::string columns;
  try {
    table = std::make_unique<SdfTable>();
    table->db = db;
    table->schema = argc > 1 ? argv[1] : "main";
    table->name = argc > 2 ? argv[2] : "sdf";
    table->options = parseTableOptions(std::vector<std::string>(argv + std::min(argc, 3), argv + argc));
    table->fresh = created && table->options.mode == TableMode::create;
    if (table->options.inferLayout && !created) table->options.layout = keptLayout(db, *table);
    hostdb::ServiceScope scope;
    hostdb::Database& database =
        sdfsql::database();  // found now, so that a missing driver module fails the declaration
    if (table->options.inferLayout && created) table->options.layout = inferAndKeep(db, *table, database);
    if (!table->exports() && created) {
      // Opened once here, so that a missing or unreadable file fails the
      // declaration; a table connected again (DROP TABLE among the reasons)
      // finds out at its first reading.
      sdftable::Table probe = openForReading(table->options.file, table->options);
      table->path = probe.fullPath();
      table->estimatedRecords = probe.reccount();
      probe.close();
    } else {
      // Resolved now, so that a later change of the working folder cannot move the target.
      table->path = table->exports() ? exportTarget(table->options.file)
                                     : std::filesystem::absolute(table->options.file).string();
      table->estimatedRecords = estimateRecords(table->path, table->options.layout);
    }
    if (table->options.mode == TableMode::append) {
      struct stat status {};
      if (::stat(table->path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        if (auto refusal = refusalToAppend(table->path, sdftable::lineLength(table->options.layout))) {
          throw std::runtime_error("sdf: " + table->path + ": cannot append records to it: " + *refusal);
        }
      }
    }
    columns = declaration(table->name, table->options);
    table->hidden = hiddenColumns(table->options.layout);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& error) {
    *message = sqlite3_mprintf("%s", error.what());
    return SQLITE_ERROR;
  }
  const int declared = sqlite3_declare_vtab(db, columns.c_str());
  if (declared != SQLITE_OK) {
    *message = sqlite3_mprintf("sdf: the layout's columns cannot be declared: %s", sqlite3_errmsg(db));
    return declared;
  }
  sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
  sqlite3_vtab_config(db, SQLITE_VTAB_CONSTRAINT_SUPPORT, 1);
  {
    const std::lock_guard<std::mutex> guard(tablesLock);
    try {
      if (const std::string conflict = conflictOf(*table); !conflict.empty()) {
        *message = sqlite3_mprintf("%s", conflict.c_str());
        return SQLITE_ERROR;
      }
      tables.push_back(table.get());
    } catch (const std::bad_alloc&) {
      return SQLITE_NOMEM;
    }
  }
  *result = &table.release()->base;
  return SQLITE_OK;
}

int xCreate(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** result, char** message) {
  return connect(db, true, argc, argv, result, message);
}

int xConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** result, char** message) {
  return connect(db, false, argc, argv, result, message);
}

int xDisconnect(sqlite3_vtab* vtab) {
  {
    const std::lock_guard<std::mutex> guard(tablesLock);
    std::erase(tables, &tableOf(vtab));
  }
  hostdb::ServiceScope scope;
  delete &tableOf(vtab);
  return SQLITE_OK;
}

// DROP TABLE: the file stays; a kept inferred layout goes with the table.
int xDestroy(sqlite3_vtab* vtab) {
  SdfTable& table = tableOf(vtab);
  if (table.options.inferLayout) {
    const int dropped = guarded(vtab, [&] {
      runSql(table.db, "DROP TABLE IF EXISTS " + keptLayoutTable(table.schema, table.name));
      return SQLITE_OK;
    });
    if (dropped != SQLITE_OK) return dropped;
  }
  return xDisconnect(vtab);
}

// What xBestIndex chose, for xFilter.
enum Plan : int {
  kLookup = 1,  // argv[0]: one record number, or with kList all of an IN list
  kList = 2,
  kLowerInclusive = 4,  // the next argument is a first record number
  kLowerExclusive = 8,
  kUpperInclusive = 16,  // the next argument is a last record number
  kUpperExclusive = 32,
};

// The integer that a bound's value stands for, rounded inwards; nullopt for a value that is not a number.
std::optional<std::int64_t> boundOf(sqlite3_value* value, bool lower, bool exclusive) {
  switch (sqlite3_value_numeric_type(value)) {
    case SQLITE_INTEGER: {
      const std::int64_t bound = sqlite3_value_int64(value);
      if (!exclusive) return bound;
      if (lower) return bound == std::numeric_limits<std::int64_t>::max() ? bound : bound + 1;
      return bound == std::numeric_limits<std::int64_t>::min() ? bound : bound - 1;
    }
    case SQLITE_FLOAT: {
      const double bound = sqlite3_value_double(value);
      if (std::isnan(bound)) return std::nullopt;
      double whole = lower ? (exclusive ? std::floor(bound) + 1 : std::ceil(bound))
                           : (exclusive ? std::ceil(bound) - 1 : std::floor(bound));
      whole = std::clamp(whole, -9.0e18, 9.0e18);
      return static_cast<std::int64_t>(whole);
    }
    default: return std::nullopt;
  }
}

// The record number a lookup value names; nullopt when it names none.
std::optional<std::int64_t> recordNumberOf(sqlite3_value* value) {
  switch (sqlite3_value_numeric_type(value)) {
    case SQLITE_INTEGER: return sqlite3_value_int64(value);
    case SQLITE_FLOAT: {
      const double number = sqlite3_value_double(value);
      if (std::fabs(number) < 9.0e18 && number == std::trunc(number)) return static_cast<std::int64_t>(number);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

int xBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  const double records = static_cast<double>(std::max<std::int64_t>(tableOf(vtab).estimatedRecords, 1));
  int lookup = -1, lower = -1, upper = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (!constraint.usable || constraint.iColumn != -1) continue;
    switch (constraint.op) {
      case SQLITE_INDEX_CONSTRAINT_EQ:
        if (lookup < 0) lookup = i;
        break;
      case SQLITE_INDEX_CONSTRAINT_GT:
      case SQLITE_INDEX_CONSTRAINT_GE:
        if (lower < 0) lower = i;
        break;
      case SQLITE_INDEX_CONSTRAINT_LT:
      case SQLITE_INDEX_CONSTRAINT_LE:
        if (upper < 0) upper = i;
        break;
      default: break;
    }
  }
  if (lookup >= 0) {
    info->idxNum = kLookup;
    info->aConstraintUsage[lookup].argvIndex = 1;
    info->aConstraintUsage[lookup].omit = 1;
    if (sqlite3_vtab_in(info, lookup, -1)) {
      sqlite3_vtab_in(info, lookup, 1);
      info->idxNum |= kList;
      info->estimatedRows = 10;
    } else {
      info->estimatedRows = 1;
      info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
    }
    info->estimatedCost = static_cast<double>(info->estimatedRows);
  } else {
    // Bounds are checked again by SQLite (omit stays 0): a bound that is not
    // a number is left to SQLite's own comparison.
    double first = 1, last = records;
    int argument = 0;
    auto useBound = [&](int i, bool isLower) {
      const bool exclusive = info->aConstraint[i].op == SQLITE_INDEX_CONSTRAINT_GT ||
                             info->aConstraint[i].op == SQLITE_INDEX_CONSTRAINT_LT;
      info->idxNum |= isLower ? (exclusive ? kLowerExclusive : kLowerInclusive)
                              : (exclusive ? kUpperExclusive : kUpperInclusive);
      info->aConstraintUsage[i].argvIndex = ++argument;
      sqlite3_value* known = nullptr;
      std::optional<std::int64_t> bound;
      if (sqlite3_vtab_rhs_value(info, i, &known) == SQLITE_OK && known != nullptr) {
        bound = boundOf(known, isLower, exclusive);
      }
      if (isLower) {
        first = bound ? std::max(1.0, static_cast<double>(*bound)) : records * 0.75;
      } else {
        last = bound ? std::min(records, static_cast<double>(*bound)) : records * 0.25 + first;
      }
    };
    if (lower >= 0) useBound(lower, true);
    if (upper >= 0) useBound(upper, false);
    const double rows = std::max(1.0, last - first + 1);
    info->estimatedRows = static_cast<sqlite3_int64>(rows);
    info->estimatedCost = rows + (info->idxNum != 0 ? 1 : 0);
  }
  // Every plan yields records in ascending record number (an IN list sorted first).
  if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == -1 && !info->aOrderBy[0].desc) {
    info->orderByConsumed = 1;
  }
  return SQLITE_OK;
}

// xOpen of a cursor type whose first member begins with SQLite's part.
template <typename Cursor> int xOpen(sqlite3_vtab*, sqlite3_vtab_cursor** result) {
  Cursor* cursor = new (std::nothrow) Cursor;
  if (cursor == nullptr) return SQLITE_NOMEM;
  *result = reinterpret_cast<sqlite3_vtab_cursor*>(cursor);
  return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* cursor) {
  hostdb::ServiceScope scope;
  delete &cursorOf(cursor);
  return SQLITE_OK;
}

// Within `guarded`: building the message may throw std::bad_alloc.
int refuse(sqlite3_vtab* vtab, const std::string& message) {
  setError(vtab, "sdf: " + tableOf(vtab).name + ": " + message);
  return SQLITE_ERROR;
}

// Begins the cursor's records with a copy of the record the table stands
// on and reads on to up to `ahead` records, none past `last`; the table
// stands on the last of them, or past its end (tableEnded).
void readAhead(SdfCursor& cursor, std::size_t ahead) {
  cursor.records.clear();
  cursor.held = 0;
  cursor.at = 0;
  const auto wanted = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(ahead), cursor.last - cursor.number + 1));
  cursor.held = cursor.table->copyRecords(wanted, cursor.records);
  cursor.tableEnded = cursor.held < wanted;
}

// Moves the cursor to the next wanted record of a lookup, or to its end.
void nextLookedUp(SdfCursor& cursor) {
  while (cursor.nextNumber < cursor.numbers.size()) {
    const std::int64_t number = cursor.numbers[cursor.nextNumber++];
    if (cursor.lookup->locate(number)) {
      cursor.number = number;
      readAhead(cursor, 1);
      return;
    }
  }
  cursor.atEnd = true;
}

// Opens the cursor's table over the file `path` and its lookup, in a scope
// of the runtime's services. Throws as openForReading does.
void openCursorTable(SdfCursor& cursor, const std::string& path, const TableOptions& options) {
  cursor.lookup.reset();
  cursor.table.reset();
  cursor.offsets.clear();
  cursor.widths.clear();
  cursor.table.emplace(openForReading(path, options));
  cursor.recordLength = cursor.table->record().size();
  for (unsigned field = 0; field < options.layout.size(); ++field) {
    cursor.offsets.push_back(cursor.table->fieldStart(field));
    cursor.widths.push_back(cursor.table->layout()[field].width);
  }
  cursor.lookup = std::make_unique<RecordLookup>(database(), *cursor.table);
}

// Begins a scan of the cursor's records at record `first`, up to cursor.last.
void scanFrom(SdfCursor& cursor, std::int64_t first) {
  cursor.number = first;
  cursor.atEnd = !cursor.lookup->locate(first);
  if (!cursor.atEnd) readAhead(cursor, kRecordsAhead);
}

int xFilter(sqlite3_vtab_cursor* base, int plan, const char*, int argc, sqlite3_value** argv) {
  SdfCursor& cursor = cursorOf(base);
  SdfTable& table = tableOf(base->pVtab);
  return guarded(base->pVtab, [&] {
    cursor.atEnd = true;
    cursor.byNumber = (plan & kLookup) != 0;
    cursor.numbers.clear();
    cursor.nextNumber = 0;
    std::int64_t first = 1;
    cursor.last = std::numeric_limits<std::int64_t>::max();
    if (cursor.byNumber) {
      if ((plan & kList) != 0) {
        sqlite3_value* value = nullptr;
        int step = sqlite3_vtab_in_first(argv[0], &value);
        for (; step == SQLITE_OK && value != nullptr; step = sqlite3_vtab_in_next(argv[0], &value)) {
          if (auto number = recordNumberOf(value)) cursor.numbers.push_back(*number);
        }
        if (step != SQLITE_OK && step != SQLITE_DONE) return step;
        std::sort(cursor.numbers.begin(), cursor.numbers.end());
        cursor.numbers.erase(std::unique(cursor.numbers.begin(), cursor.numbers.end()), cursor.numbers.end());
      } else if (auto number = recordNumberOf(argv[0])) {
        cursor.numbers.push_back(*number);
      }
      if (cursor.numbers.empty()) return SQLITE_OK;
    } else {
      int argument = 0;
      for (int bound : {kLowerInclusive, kLowerExclusive, kUpperInclusive, kUpperExclusive}) {
        if ((plan & bound) == 0 || argument >= argc) continue;
        sqlite3_value* value = argv[argument++];
        if (sqlite3_value_type(value) == SQLITE_NULL) return SQLITE_OK;  // no record compares with NULL
        const bool isLower = bound == kLowerInclusive || bound == kLowerExclusive;
        auto number = boundOf(value, isLower, bound == kLowerExclusive || bound == kUpperExclusive);
        if (!number) continue;
        if (isLower) {
          first = std::max(first, *number);
        } else {
          cursor.last = std::min(cursor.last, *number);
        }
      }
      if (first > cursor.last) return SQLITE_OK;
    }
    if (table.pending && table.pending->records() > 0) {
      return refuse(base->pVtab, "the " + std::to_string(table.pending->records()) +
                                     " records this transaction appended are in the file only after COMMIT; read "
                                     "the table after it");
    }
    hostdb::ServiceScope scope;
    if (!cursor.table) {
      struct stat status {};
      if (table.exports() && ::stat(table.path.c_str(), &status) != 0) {
        return SQLITE_OK;  // an export that has not been written yet has no records
      }
      openCursorTable(cursor, table.path, table.options);
    }
    cursor.tableEnded = false;
    cursor.atEnd = false;
    if (cursor.byNumber) {
      nextLookedUp(cursor);
    } else {
      scanFrom(cursor, first);
    }
    return SQLITE_OK;
  });
}

int xNext(sqlite3_vtab_cursor* base) {
  SdfCursor& cursor = cursorOf(base);
  if (!cursor.byNumber && cursor.at + 1 < cursor.held) {  // read ahead, within `last`
    ++cursor.at;
    ++cursor.number;
    return SQLITE_OK;
  }
  return guarded(base->pVtab, [&] {
    if (cursor.byNumber) {
      nextLookedUp(cursor);
      return SQLITE_OK;
    }
    ++cursor.number;  // past the records read ahead
    cursor.atEnd = cursor.tableEnded || cursor.number > cursor.last;
    if (cursor.atEnd) return SQLITE_OK;
    {
      const hostdb::ServiceScope held = cursor.table->hold();  // the lock once for the move and its test
      cursor.table->skip(1);
      cursor.atEnd = cursor.table->eof();
    }
    if (!cursor.atEnd) readAhead(cursor, kRecordsAhead);
    return SQLITE_OK;
  });
}

int xEof(sqlite3_vtab_cursor* base) { return cursorOf(base).atEnd ? 1 : 0; }

// The value of a hidden column of the cursor's record: its line as the
// file holds it, or why that line is irregular.
void resultHidden(sqlite3_context* context, SdfCursor& cursor, const SdfTable& table, int column) {
  const std::optional<std::string_view> bytes = cursor.lookup->placement().lineBytes(cursor.number);
  if (!bytes) return sqlite3_result_null(context);  // the file was cut short since the record was read
  if (column == table.hidden.irregular) {
    const std::string why =
        sdftable::irregularityOf(*bytes, sdftable::lineLength(table.options.layout) - sdf::format::kLineEndBytes);
    if (why.empty()) return sqlite3_result_null(context);
    return sqlite3_result_text64(context, why.data(), why.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  std::string_view line = *bytes;  // valid until the next lineBytes
  // The line end is not the line's text; nor is the 0x1A that ends the data.
  if (!line.empty() && line.back() == static_cast<char>(sdf::format::kEndOfFile)) {
    line.remove_suffix(1);
  } else if (!line.empty() && line.back() == static_cast<char>(sdf::format::kLineFeed)) {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == static_cast<char>(sdf::format::kCarriageReturn)) line.remove_suffix(1);
  }
  resultValue(context,
              SqlValue::ofText(fileText(line, table.options, table.path, cursor.number, "_line", cursor.scratch)));
}

int xColumn(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
  SdfCursor& cursor = cursorOf(base);
  const SdfTable& table = tableOf(base->pVtab);
  return guarded(base->pVtab, [&] {
    const auto field = static_cast<unsigned>(column);
    if (field >= table.options.layout.size()) {
      resultHidden(context, cursor, table, column);
      return SQLITE_OK;
    }
    const char* record = cursor.records.data() + cursor.at * cursor.recordLength;
    const FieldAt at{field, table.options.layout[field],
                     std::string_view(record + cursor.offsets[field], cursor.widths[field]), table.path, cursor.number};
    resultValue(context, fieldValue(at, table.options, cursor.scratch));
    return SQLITE_OK;
  });
}

int xRowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  *rowid = cursorOf(base).number;
  return SQLITE_OK;
}

int xUpdate(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  SdfTable& table = tableOf(vtab);
  return guarded(vtab, [&] {
    if (argc == 1) return refuse(vtab, "records cannot be deleted: an SDF file has no in-place update");
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL) {
      return refuse(vtab, "records cannot be updated: an SDF file has no in-place update");
    }
    if (!table.exports()) {
      return refuse(vtab, "the table reads " + table.path + "; declare it with mode='create' to write a file");
    }
    if (sqlite3_value_type(argv[1]) != SQLITE_NULL) {
      return refuse(vtab, "records are appended in order; a rowid cannot be given");
    }
    const sdftable::Layout& layout = table.options.layout;
    for (int hidden = static_cast<int>(layout.size()); 2 + hidden < argc; ++hidden) {
      if (sqlite3_value_type(argv[2 + hidden]) != SQLITE_NULL) {
        return refuse(vtab, std::string(hidden == table.hidden.line ? "_line" : "_irregular") +
                                " is read from the file's lines; it cannot be written");
      }
    }
    table.checked.resize(layout.size());
    try {
      for (unsigned field = 0; field < layout.size(); ++field) {
        checkField(layout, field, argv[2 + field], table.options, table.checked[field]);
      }
    } catch (const RefusedValue& refused) {
      const std::int64_t number = table.pending      ? table.pending->nextNumber()
                                  : table.replaces() ? 1
                                                     : estimateRecords(table.path, layout) + 1;
      refuse(vtab, "record " + std::to_string(number) + ", " + refused.what());
      return SQLITE_CONSTRAINT;  // INSERT OR IGNORE goes on with the next row
    }
    try {
      hostdb::ServiceScope scope;
      useCharset(table.options.charset);
      if (!table.pending) {
        table.pending = std::make_unique<PendingExport>(database(), table.path, layout, table.replaces());
      }
      *rowid = table.pending->nextNumber();
      sdftable::Table& out = table.pending->table();
      table.row.clear();
      for (const FieldValue& checked : table.checked) table.row += checked.bytes;
      const hostdb::ServiceScope held = out.hold();  // the table's strings in use for the record's calls
      out.append();
      out.putRecord(table.row);
    } catch (const sdftable::DriverError& error) {
      table.failed = table.pending != nullptr;  // a record may be half put: this transaction cannot commit
      setError(vtab, exportMessage(table, error));
      return SQLITE_ERROR;
    } catch (...) {
      table.failed = table.pending != nullptr;
      throw;
    }
    table.pending->counted();
    return SQLITE_OK;
  });
}

int xBegin(sqlite3_vtab*) { return SQLITE_OK; }

// The commit of the records, all of it: SQLite takes a commit for done
// whatever xCommit answers, so whatever can fail fails here, and fails the
// COMMIT.
int xSync(sqlite3_vtab* vtab) {
  SdfTable& table = tableOf(vtab);
  if (!table.pending) return SQLITE_OK;
  return guarded(vtab, [&] {
    if (table.failed) {
      return refuse(vtab,
                    "a statement of this transaction failed after appending records; the transaction is "
                    "rolled back and " +
                        table.path + " stays as it was");
    }
    hostdb::ServiceScope scope;
    try {
      const bool wrote = table.pending->records() > 0;
      table.pending->commit();
      if (wrote) table.fresh = false;
    } catch (const sdftable::DriverError& error) {
      setError(vtab, exportMessage(table, error));
      return SQLITE_ERROR;
    }
    table.estimatedRecords = estimateRecords(table.path, table.options.layout);
    return SQLITE_OK;
  });
}

void endTransaction(SdfTable& table) {
  hostdb::ServiceScope scope;
  table.pending.reset();
  table.failed = false;
  table.savepoints.clear();
}

// The records are in the target since xSync.
int xCommit(sqlite3_vtab* vtab) {
  endTransaction(tableOf(vtab));
  return SQLITE_OK;
}

int xRollback(sqlite3_vtab* vtab) {
  endTransaction(tableOf(vtab));
  return SQLITE_OK;
}

int xRename(sqlite3_vtab* vtab, const char* name) {
  return guarded(vtab, [&] {
    SdfTable& table = tableOf(vtab);
    if (table.options.inferLayout) {
      char* renamed = sqlite3_mprintf("%w_layout", name);
      if (renamed == nullptr) throw std::bad_alloc();
      const std::string to(renamed);
      sqlite3_free(renamed);
      runSql(table.db, "ALTER TABLE " + keptLayoutTable(table.schema, table.name) + " RENAME TO \"" + to + "\"");
    }
    table.name = name;
    return SQLITE_OK;
  });
}

// Savepoints, statements within a transaction among them: each records how
// many records the transaction held when it began, and rolling back to it
// cuts the records back to that many.
int xSavepoint(sqlite3_vtab* vtab, int savepoint) {
  SdfTable& table = tableOf(vtab);
  return guarded(vtab, [&] {
    std::erase_if(table.savepoints, [&](const auto& open) { return open.first >= savepoint; });
    table.savepoints.emplace_back(savepoint, table.pending ? table.pending->records() : 0);
    return SQLITE_OK;
  });
}

int xRelease(sqlite3_vtab* vtab, int savepoint) {
  std::erase_if(tableOf(vtab).savepoints, [&](const auto& open) { return open.first >= savepoint; });
  return SQLITE_OK;
}

// SQLite tells a table only of the savepoints opened while it takes part in
// the transaction (and of the newest when it joins): the records at
// savepoint N are those at the earliest recorded savepoint at or after N,
// none when there is no such savepoint (the table joined later).
int xRollbackTo(sqlite3_vtab* vtab, int savepoint) {
  SdfTable& table = tableOf(vtab);
  return guarded(vtab, [&] {
    const auto from = std::find_if(table.savepoints.begin(), table.savepoints.end(),
                                   [&](const auto& open) { return open.first >= savepoint; });
    const std::int64_t kept = from != table.savepoints.end() ? from->second : 0;
    table.savepoints.erase(from, table.savepoints.end());
    table.savepoints.emplace_back(savepoint, kept);
    if (!table.pending || (kept == table.pending->records() && !table.failed)) return SQLITE_OK;
    hostdb::ServiceScope scope;
    table.failed = true;  // until the records are cut back
    table.pending->cutBack(kept);
    table.failed = false;
    return SQLITE_OK;
  });
}

constexpr sqlite3_module kModule = {
    .iVersion = 2,  // with savepoints
    .xCreate = xCreate,
    .xConnect = xConnect,
    .xBestIndex = xBestIndex,
    .xDisconnect = xDisconnect,
    .xDestroy = xDestroy,
    .xOpen = xOpen<SdfCursor>,
    .xClose = xClose,
    .xFilter = xFilter,
    .xNext = xNext,
    .xEof = xEof,
    .xColumn = xColumn,
    .xRowid = xRowid,
    .xUpdate = xUpdate,
    .xBegin = xBegin,
    .xSync = xSync,
    .xCommit = xCommit,
    .xRollback = xRollback,
    .xFindFunction = nullptr,
    .xRename = xRename,
    .xSavepoint = xSavepoint,
    .xRelease = xRelease,
    .xRollbackTo = xRollbackTo,
    .xShadowName = nullptr,
};

// The table-valued function sdf_records(file, layout [, 'key=value' …]):
// an eponymous table whose arguments are hidden columns, read at xFilter.
// SQLite fixes a table's columns when it connects, before any argument is
// known, so the columns are the same for every layout: the record as one
// JSON object, and the hidden columns of every table.
// A function's arguments go to the hidden columns in their order: the
// arguments' columns come first.
constexpr int kOptionArguments = 6;  // 'key=value' texts after the layout
constexpr int kArguments = 2 + kOptionArguments;
enum RecordsColumn : int {
  kRecord = 0,                               // the typed fields by name, as JSON
  kFileArgument = 1,                         // the file, the layout, then the options
  kRecordLine = kFileArgument + kArguments,  // _line
  kRecordIrregular,                          // _irregular
};

// A cursor of sdf_records: a table's cursor over the file its arguments name.
struct RecordsCursor {
  SdfCursor scan;    // first, so that the table's cursor methods take it
  SdfTable source;   // the arguments' options and the file
  std::string json;  // one record's JSON
};

int recordsConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** result, char** message) {
  std::string columns = "CREATE TABLE x(record TEXT, file HIDDEN, layout HIDDEN";
  for (int k = 1; k <= kOptionArguments; ++k) columns += ", option" + std::to_string(k) + " HIDDEN";
  columns += ", _line TEXT HIDDEN, _irregular TEXT HIDDEN)";
  const int declared = sqlite3_declare_vtab(db, columns.c_str());
  if (declared != SQLITE_OK) {
    *message = sqlite3_mprintf("sdf_records: %s", sqlite3_errmsg(db));
    return declared;
  }
  sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
  auto* vtab = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (vtab == nullptr) return SQLITE_NOMEM;
  std::memset(vtab, 0, sizeof *vtab);
  *result = vtab;
  return SQLITE_OK;
}

int recordsDisconnect(sqlite3_vtab* vtab) {
  sqlite3_free(vtab->zErrMsg);
  sqlite3_free(vtab);
  return SQLITE_OK;
}

// The plan's bits name the arguments given (bit k: column kFileArgument + k);
// they come to xFilter in column order.
int recordsBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  int given[kArguments];
  std::fill(std::begin(given), std::end(given), -1);
  bool unusable = false;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    const int argument = constraint.iColumn - kFileArgument;
    if (argument < 0 || argument >= kArguments || constraint.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (!constraint.usable) {
      unusable = true;
    } else if (given[argument] < 0) {
      given[argument] = i;
    }
  }
  // Without the file and the layout the function reads nothing: a plan that will have them is wanted.
  if (unusable && (given[0] < 0 || given[1] < 0)) return SQLITE_CONSTRAINT;
  int plan = 0, next = 0;
  for (int argument = 0; argument < kArguments; ++argument) {
    if (given[argument] < 0) continue;
    plan |= 1 << argument;
    info->aConstraintUsage[given[argument]].argvIndex = ++next;
    info->aConstraintUsage[given[argument]].omit = 1;
  }
  info->idxNum = plan;
  info->estimatedCost = 1e6;
  info->estimatedRows = 1000000;
  if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == -1 && !info->aOrderBy[0].desc) {
    info->orderByConsumed = 1;  // a scan in record order
  }
  return SQLITE_OK;
}

RecordsCursor& recordsCursorOf(sqlite3_vtab_cursor* cursor) { return *reinterpret_cast<RecordsCursor*>(cursor); }

int recordsClose(sqlite3_vtab_cursor* cursor) {
  hostdb::ServiceScope scope;
  delete &recordsCursorOf(cursor);
  return SQLITE_OK;
}

int recordsFilter(sqlite3_vtab_cursor* base, int plan, const char*, int argc, sqlite3_value** argv) {
  RecordsCursor& records = recordsCursorOf(base);
  SdfCursor& cursor = records.scan;
  return guarded(base->pVtab, [&] {
    cursor.atEnd = true;
    if ((plan & 3) != 3) {
      setError(base->pVtab,
               "sdf_records: the file and the layout are needed: "
               "sdf_records('people.sdf', 'NAME:C:10,AMOUNT:N:8:2' [, 'key=value' ...])");
      return SQLITE_ERROR;
    }
    // The arguments as a declaration's, quoted so that they stand as given.
    const auto quoted = [](const char* key, sqlite3_value* value) {
      const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      std::string argument = std::string(key) + "='";
      for (const char* c = text == nullptr ? "" : text; *c != '\0'; ++c)
        argument += *c == '\'' ? "''" : std::string(1, *c);
      return argument + "'";
    };
    std::vector<std::string> arguments;
    for (int argument = 0, k = 0; argument < kArguments && k < argc; ++argument) {
      if ((plan & (1 << argument)) == 0) continue;
      sqlite3_value* value = argv[k++];
      if (argument == 0) {
        arguments.push_back(quoted("file", value));
      } else if (argument == 1) {
        arguments.push_back(quoted("layout", value));
      } else if (sqlite3_value_type(value) != SQLITE_NULL) {
        const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        arguments.emplace_back(text == nullptr ? "" : text);
      }
    }
    SdfTable& source = records.source;
    source.options = parseTableOptions(arguments);
    if (source.options.mode != TableMode::read) {
      throw std::runtime_error("sdf_records: reads a file; an export is a table declared with mode='…'");
    }
    if (source.options.inferLayout) {
      throw std::runtime_error("sdf_records: layout='infer' is for a declared table, which keeps what it found");
    }
    source.name = "sdf_records";
    source.hidden = HiddenColumns{kRecordLine, kRecordIrregular};
    hostdb::ServiceScope scope;
    openCursorTable(cursor, source.options.file, source.options);
    source.path = cursor.table->fullPath();
    cursor.byNumber = false;
    cursor.tableEnded = false;
    cursor.last = std::numeric_limits<std::int64_t>::max();
    scanFrom(cursor, 1);
    return SQLITE_OK;
  });
}

int recordsColumn(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
  RecordsCursor& records = recordsCursorOf(base);
  SdfCursor& cursor = records.scan;
  const SdfTable& source = records.source;
  return guarded(base->pVtab, [&] {
    if (column == kRecordLine || column == kRecordIrregular) {
      resultHidden(context, cursor, source, column);
      return SQLITE_OK;
    }
    if (column != kRecord) {
      sqlite3_result_null(context);  // an argument: SQLite compares it itself, it was handed over as given
      return SQLITE_OK;
    }
    const sdftable::Layout& layout = source.options.layout;
    const char* record = cursor.records.data() + cursor.at * cursor.recordLength;
    std::string& json = records.json;
    json.assign(1, '{');
    for (unsigned field = 0; field < layout.size(); ++field) {
      if (field != 0) json += ',';
      appendJson(SqlValue::ofText(layout[field].name), json);
      json += ':';
      const FieldAt at{field, layout[field], std::string_view(record + cursor.offsets[field], cursor.widths[field]),
                       source.path, cursor.number};
      appendJson(fieldValue(at, source.options, cursor.scratch), json);
    }
    json += '}';
    sqlite3_result_text64(context, json.data(), json.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return SQLITE_OK;
  });
}

constexpr sqlite3_module kRecordsModule = {
    .iVersion = 2,
    .xCreate = nullptr,  // eponymous only, never declared
    .xConnect = recordsConnect,
    .xBestIndex = recordsBestIndex,
    .xDisconnect = recordsDisconnect,
    .xDestroy = recordsDisconnect,
    .xOpen = xOpen<RecordsCursor>,
    .xClose = recordsClose,
    .xFilter = recordsFilter,
    .xNext = xNext,
    .xEof = xEof,
    .xColumn = recordsColumn,
    .xRowid = xRowid,
    .xUpdate = nullptr,  // read only
    .xBegin = nullptr,
    .xSync = nullptr,
    .xCommit = nullptr,
    .xRollback = nullptr,
    .xFindFunction = nullptr,
    .xRename = nullptr,
    .xSavepoint = nullptr,
    .xRelease = nullptr,
    .xRollbackTo = nullptr,
    .xShadowName = nullptr,
};

}  // namespace

const sqlite3_module& sdfModule() { return kModule; }

const sqlite3_module& recordsModule() { return kRecordsModule; }

}  // namespace sdfsql
