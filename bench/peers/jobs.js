// The jobs bench/compare.py gives DuckDB and Polars: each does what `sdf read`,
// `sdf write` or a scan does, the way a data engineer would write it with
// that tool alone.
//
//   node jobs.js PEERS JOB LAYOUT IN [OUT] [THREADS]
//
// PEERS is the folder the packages are installed in (bench/compare.py's
// build/bench/bench-peers). JOB is one of
//   duckdb-read   the fixed-width file IN read as one column of lines, the
//                 fields cut with substr and typed, COPY ... TO the CSV OUT
//   duckdb-write  the CSV IN (as `sdf read` writes it) into fixed-width
//                 lines with rpad, lpad and strftime, one column written
//                 without quotes to OUT (CR LF, no final 0x1A)
//   duckdb-scan   the SQLite scan's aggregate over the lines of IN, printed
//   polars-read   as duckdb-read, with str.slice; its threads come from
//                 POLARS_MAX_THREADS
//   polars-frame  polars-read's frame, made and dropped (no output)
// THREADS is DuckDB's threads setting. LAYOUT is as `sdf --layout` takes it
// (NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2). Exits non-zero on any failure.
"use strict";
const path = require("node:path");
const { createRequire } = require("node:module");

const [peers, job, layoutText, input, output, threads = "1"] = process.argv.slice(2);
const load = createRequire(path.join(path.resolve(peers), "package.json"));

// [{name, kind, start (from 0), width, decimals}]
function fieldsOf(text) {
  let start = 0;
  return text.split(",").map((column) => {
    const [name, kind, width, decimals] = column.split(":");
    const w = width ? Number(width) : kind === "D" ? 8 : 1;
    const field = { name, kind, start, width: w, decimals: decimals ? Number(decimals) : 0 };
    start += w;
    return field;
  });
}

const fields = fieldsOf(layoutText);
const quoted = (text) => `'${text.replace(/'/g, "''")}'`;
// A one-column read of the lines: a delimiter and a quote that the data never holds.
const duckLines = (file) =>
  `read_csv(${quoted(file)}, columns={'line': 'VARCHAR'}, header=false, auto_detect=false, ` +
  `delim='\x01', quote='', escape='')`;

function duckValue(field) {
  const cut = `substr(line, ${field.start + 1}, ${field.width})`;
  switch (field.kind) {
    case "C": return `nullif(rtrim(${cut}, ' '), '')`;
    case "D": return `strptime(nullif(trim(${cut}), ''), '%Y%m%d')::DATE`;
    case "L": return `CASE upper(${cut}) WHEN 'T' THEN true WHEN 'Y' THEN true WHEN 'F' THEN false WHEN 'N' THEN false END`;
    default: return `CAST(nullif(trim(${cut}), '') AS DECIMAL(${Math.max(field.width, field.decimals + 1)}, ${field.decimals}))`;
  }
}

function duckText(field) {
  const name = `"${field.name}"`;
  switch (field.kind) {
    case "C": return `rpad(coalesce(${name}, ''), ${field.width}, ' ')`;
    case "D": return `coalesce(strftime(${name}, '%Y%m%d'), '${" ".repeat(8)}')`;
    case "L": return `CASE ${name} WHEN true THEN 'T' WHEN false THEN 'F' ELSE ' ' END`;
    default: return `lpad(coalesce(CAST(${name} AS VARCHAR), ''), ${field.width}, ' ')`;
  }
}

function duckType(field) {
  switch (field.kind) {
    case "C": return "VARCHAR";
    case "D": return "DATE";
    case "L": return "BOOLEAN";
    default: return `DECIMAL(${Math.max(field.width, field.decimals + 1)}, ${field.decimals})`;
  }
}

async function duckdb(sql) {
  const { DuckDBInstance } = load("@duckdb/node-api");
  const db = await DuckDBInstance.create(":memory:", { threads: String(threads) });
  const connection = await db.connect();
  const reader = await connection.runAndReadAll(sql);
  return reader.getRows();
}

function polarsFrame() {
  const pl = load("nodejs-polars");
  const line = pl.col("line");
  const orNull = (e) => pl.when(e.eq(pl.lit(""))).then(pl.lit(null)).otherwise(e);
  const value = (field) => {
    const cut = line.str.slice(field.start, field.width);
    switch (field.kind) {
      case "C": return orNull(cut.str.stripCharsEnd(" "));
      case "D": return orNull(cut.str.strip()).str.strptime(pl.Date, "%Y%m%d");
      case "L": {
        const upper = cut.str.toUpperCase();
        return pl.when(upper.eq(pl.lit("T")).or(upper.eq(pl.lit("Y")))).then(pl.lit(true))
          .when(upper.eq(pl.lit("F")).or(upper.eq(pl.lit("N")))).then(pl.lit(false))
          .otherwise(pl.lit(null));
      }
      default: return orNull(cut.str.strip()).cast(pl.Decimal(Math.max(field.width, field.decimals + 1), field.decimals));
    }
  };
  return pl.scanCSV(input, { hasHeader: false, sep: "\x01", quoteChar: "\x02", schema: { line: pl.Utf8 } })
    .filter(line.neq(pl.lit("\x1a")))
    .select(...fields.map((field) => value(field).alias(field.name)))
    .collectSync();
}

async function main() {
  const lines = `FROM ${duckLines(input)} WHERE line <> chr(26)`;
  switch (job) {
    case "duckdb-read":
      await duckdb(`COPY (SELECT ${fields.map((f) => `${duckValue(f)} AS "${f.name}"`).join(", ")} ${lines}) ` +
                   `TO ${quoted(output)} (FORMAT csv, HEADER)`);
      break;
    case "duckdb-write": {
      const columns = fields.map((f) => `'${f.name}': '${duckType(f)}'`).join(", ");
      await duckdb(`COPY (SELECT ${fields.map(duckText).join(" || ")} || chr(13) AS line ` +
                   `FROM read_csv(${quoted(input)}, columns={${columns}}, header=true, auto_detect=false)) ` +
                   `TO ${quoted(output)} (FORMAT csv, HEADER false, QUOTE '', ESCAPE '', DELIMITER '\x01')`);
      break;
    }
    case "duckdb-scan": {
      const find = (kind) => fields.find((f) => f.kind === kind);
      const [text, day, flag, number] = ["C", "D", "L", "N"].map(find);
      const rows = await duckdb(`SELECT count(*), sum(length(${duckValue(text)})), sum(${duckValue(number)}), ` +
                                `max(${duckValue(day)}), sum(CAST(${duckValue(flag)} AS INTEGER)) ${lines}`);
      console.log(rows[0].map(String).join(" "));
      break;
    }
    case "polars-read":
      polarsFrame().writeCSV(output);
      break;
    case "polars-frame":
      console.log(polarsFrame().height);
      break;
    default:
      throw new Error(`unknown job ${job}`);
  }
}

main().catch((error) => {
  console.error(`jobs.js: ${error.message}`);
  process.exit(1);
});
