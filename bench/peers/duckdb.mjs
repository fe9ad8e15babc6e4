// DuckDB's side of sources.sh, one process per call so that the whole process is timed as qel's is:
//   node duckdb.mjs write FILE ROWS   writes the seeded Parquet file (id BIGINT, country VARCHAR, amount DOUBLE)
//   node duckdb.mjs fold FILE         prints SUM(amount), the count of country "c3" and AVG(amount) as JSON
//   node duckdb.mjs copy FILE OUT     writes the file's rows as CSV with a header line (COPY ... TO)
//   node duckdb.mjs queries FILE      the 22 answers of q17.py's source formulas, each its own query, as JSON
// The values are the ones the SQLite table of sources.sh holds, row for row.
import { DuckDBInstance } from '@duckdb/node-api';

const [what, file, rows] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:');
const c = await db.connect();
const quoted = `'${file.replaceAll("'", "''")}'`;
if (what === 'write') {
  await c.run(`COPY (SELECT i::BIGINT AS id, 'c' || ((i * 48271) % 25)::VARCHAR AS country,
                       ((i * 7919) % 100000)::DOUBLE / 100 AS amount
                FROM range(1, ${Number(rows) + 1}) t(i)) TO ${quoted} (FORMAT parquet)`);
} else if (what === 'fold') {
  // COUNTIF compares texts without regard to case.
  const r = await c.runAndReadAll(`SELECT SUM(amount), COUNT(*) FILTER (WHERE lower(country) = 'c3'), AVG(amount)
                                   FROM read_parquet(${quoted})`);
  console.log(JSON.stringify(r.getRows()[0].map(Number)));
} else if (what === 'copy') {
  await c.run(`COPY (SELECT * FROM read_parquet(${quoted})) TO '${rows.replaceAll("'", "''")}' (HEADER)`);
} else if (what === 'queries') {
  // The formulas' answers in their order; COUNTA counts the header's text too, and texts match without case.
  const t = `read_parquet(${quoted})`;
  const c3 = "lower(country) = 'c3'";
  const queries = [
    `SELECT SUM(amount) FROM ${t}`, `SELECT AVG(amount) FROM ${t}`, `SELECT MIN(amount) FROM ${t}`,
    `SELECT MAX(amount) FROM ${t}`, `SELECT COUNT(amount) FROM ${t}`, `SELECT COUNT(country) + 1 FROM ${t}`,
    `SELECT COUNT(*) FILTER (WHERE ${c3}) FROM ${t}`, `SELECT SUM(amount) FILTER (WHERE ${c3}) FROM ${t}`,
    `SELECT AVG(amount) FILTER (WHERE ${c3}) FROM ${t}`,
    `SELECT COUNT(*) FILTER (WHERE ${c3} AND amount > 500) FROM ${t}`,
    `SELECT SUM(amount) FILTER (WHERE lower(country) = 'c7' AND amount < 100) FROM ${t}`,
    `SELECT AVG(amount) FILTER (WHERE lower(country) = 'c1' AND id > 500000) FROM ${t}`,
    `SELECT COUNT(*) FILTER (WHERE amount > 500) FROM ${t}`, `SELECT SUM(amount) FILTER (WHERE amount > 900) FROM ${t}`,
    `SELECT SUM(id) FROM ${t}`, `SELECT MAX(id) FROM ${t}`, `SELECT MEDIAN(amount) FROM ${t}`,
    `SELECT STDDEV_POP(amount) FROM ${t}`, `SELECT VAR_POP(amount) FROM ${t}`,
    `SELECT amount FROM ${t} ORDER BY amount DESC LIMIT 1 OFFSET 9`,
    `SELECT amount FROM ${t} ORDER BY amount LIMIT 1 OFFSET 9`, `SELECT SUM(id * amount) FROM ${t}`,
  ];
  const got = [];
  for (const q of queries) got.push(Number((await c.runAndReadAll(q)).getRows()[0][0]));
  console.log(JSON.stringify(got));
} else {
  throw new Error(`unknown step ${what}`);
}
