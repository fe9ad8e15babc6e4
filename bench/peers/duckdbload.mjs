// DuckDB loading a CSV into a table, as firstframe.py compares the first frame of qel with: prints the load's
// time in seconds as JSON. Installed beside the other peers by run.sh.
import { DuckDBInstance } from '@duckdb/node-api';

const path = process.argv[2];
const t = process.hrtime.bigint();
const db = await DuckDBInstance.create(':memory:');
const con = await db.connect();
await con.run(`CREATE TABLE t AS SELECT * FROM read_csv('${path.replaceAll("'", "''")}')`);
const load = Number(process.hrtime.bigint() - t) / 1e9;
const rows = await con.runAndReadAll('SELECT count(*) FROM t');
if (Number(rows.getRows()[0][0]) < 1) throw new Error('no rows loaded');
console.log(JSON.stringify({ load_s: load }));
