// DuckDB's side of sources.sh, one process per call so that the whole process is timed as qel's is:
//   node duckdb.mjs write FILE ROWS   writes the seeded Parquet file (id BIGINT, country VARCHAR, amount DOUBLE)
//   node duckdb.mjs fold FILE         prints SUM(amount), the count of country "c3" and AVG(amount) as JSON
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
} else {
  throw new Error(`unknown step ${what}`);
}
