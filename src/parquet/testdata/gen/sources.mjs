// Writes src/fileio/testdata/duck_sources.parquet: a small table as DuckDB writes it, for the tests of linked sources (list items,
// sums, downloads and timestamps before 1677 and past 2262).
import { DuckDBInstance } from '@duckdb/node-api';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const out = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../fileio/testdata/duck_sources.parquet');
const inst = await DuckDBInstance.create(':memory:');
const db = await inst.connect();
await db.run("SET TimeZone='UTC'");
await db.run('SET threads=1');
await db.run(`COPY (SELECT * FROM (VALUES
    ('north', 10, TIMESTAMP '1500-01-01 00:00:00'),
    ('south', 20, TIMESTAMP '1999-12-31 12:00:00'),
    ('east', 30, TIMESTAMP '2262-04-12 00:00:00')) t(name, amount, since))
  TO '${out}' (FORMAT parquet)`);
console.log(out);
