// DuckDB's side of q17.sh: the sales table (date, region, amount, code, qty) loaded from its CSV into a table once,
// then each step taken RUNS times in turn and timed alone, as the spreadsheet's rows beside it are:
//   order   a copy of the table sorted by amount, falling (CREATE TABLE ... AS ... ORDER BY)
//   filter  the rows of one region as a table of their own
//   values  the distinct codes counted and sorted (GROUP BY ... ORDER BY), as a filter's value list is
//   copy    the whole table written out as CSV (COPY ... TO)
//   update  one cell of one row changed (UPDATE ... WHERE rowid = 0)
// Each result is checked before the next run: the sorted table holds the same rows with the amounts falling, the
// copy reads back to as many rows, the update reads back. Prints the times in milliseconds and the counts that
// q17.py checks against its own reading of the CSV, as JSON.
//   node q17duck.mjs CSV RUNS OUT_DIR
// With --books, the data of the books beside the formula book (bench/formulabook.h) instead, as q17.py writes it in
// DIR: numbers.csv (the rate book's and the running totals' 1M numbers), keys.csv (the lookup books' 1M keys) and
// table.csv (the 1,000-row table of keys and two values); each step RUNS times, timed alone:
//   rate     the numbers sorted with the rate of a one-row table added (CREATE TABLE ... AS ... ORDER BY)
//   vlookup  the keys joined to the table's first value and sorted
//   lookups  the keys joined to both values and sorted
//   join     the keys joined to both values, in their order
//   running  the numbers sorted with their running total (a window SUM)
// Each result is checked: a row for each number or key, the keys rising, and the sum of the values (the last
// running total) printed for q17.py to check against its own.
//   node q17duck.mjs --books DIR RUNS
import { DuckDBInstance } from '@duckdb/node-api';

if (process.argv[2] === '--books') {
  await books(process.argv[3], Number(process.argv[4]));
  process.exit(0);
}

// An in-memory database, with a query's first row as numbers and a statement's time in ms.
async function session() {
  const db = await DuckDBInstance.create(':memory:');
  const c = await db.connect();
  const one = async (sql) => (await c.runAndReadAll(sql)).getRows()[0].map(Number);
  const timed = async (sql) => {
    const t = process.hrtime.bigint();
    await c.run(sql);
    return Number(process.hrtime.bigint() - t) / 1e6;
  };
  return { db, c, one, timed };
}

async function books(dir, runs) {
  const { db, c, one, timed } = await session();
  await c.run(`CREATE TABLE numbers AS SELECT * FROM read_csv('${dir}/numbers.csv', header = true, columns = {'a': 'DOUBLE'})`);
  await c.run(`CREATE TABLE keys AS SELECT * FROM read_csv('${dir}/keys.csv', header = true, columns = {'a': 'BIGINT'})`);
  await c.run(`CREATE TABLE tab AS SELECT * FROM read_csv('${dir}/table.csv', header = true,
      columns = {'k': 'BIGINT', 'b': 'DOUBLE', 'c': 'DOUBLE'})`);
  await c.run('CREATE TABLE rate AS SELECT 0.25::DOUBLE AS r');
  const steps = {
    rate: ['SELECT n.a, r.r + n.a AS b FROM numbers n CROSS JOIN rate r ORDER BY n.a', 'sum(b)'],
    vlookup: ['SELECT k.a, t.b FROM keys k JOIN tab t ON k.a = t.k ORDER BY k.a', 'sum(b)'],
    lookups: ['SELECT k.a, t.b, t.c FROM keys k JOIN tab t ON k.a = t.k ORDER BY k.a', 'sum(b + c)'],
    join: ['SELECT k.a, t.b, t.c FROM keys k LEFT JOIN tab t ON k.a = t.k', 'sum(b + c)', true],
    running: ['SELECT a, sum(a) OVER (ORDER BY a ROWS UNBOUNDED PRECEDING) AS b FROM numbers ORDER BY a', 'max(b)'],
  };
  const got = { rows: 0 };
  for (const [name, [sql, total, anyOrder]] of Object.entries(steps)) {
    got[`${name}_ms`] = [];
    for (let i = 0; i < runs; ++i) {
      got[`${name}_ms`].push(await timed(`CREATE OR REPLACE TABLE s AS ${sql}`));
      const [n, sum, falling] = await one(`SELECT count(*), ${total},
          count(*) FILTER (WHERE before > a) FROM (SELECT *, lag(a) OVER (ORDER BY rowid) AS before FROM s)`);
      if (n !== 1000000 || (!anyOrder && falling !== 0)) throw new Error(`${name} gave ${n} rows, ${falling} falling`);
      got.rows = n;
      got[name] = sum;
    }
  }
  console.log(JSON.stringify(got));
}

const [csv, runsText, out] = process.argv.slice(2);
const runs = Number(runsText);
const quote = (s) => `'${s.replaceAll("'", "''")}'`;
const { db, c, one, timed } = await session();
const fail = (what) => {
  throw new Error(what);
};

let t = process.hrtime.bigint();
await c.run(`CREATE TABLE t AS SELECT * FROM read_csv(${quote(csv)}, header = true)`);
const loadMs = Number(process.hrtime.bigint() - t) / 1e6;
const [rows, sum] = await one('SELECT count(*), sum(amount) FROM t');
const [north] = await one("SELECT count(*) FROM t WHERE region = 'North'");
const [codes] = await one('SELECT count(DISTINCT code) FROM t');

const got = {
  load_ms: loadMs, rows, sum, north, order_ms: [], filter_ms: [], values_ms: [], copy_ms: [], update_ms: [],
};
const copyPath = `${out}/duck-copy.csv`;
for (let i = 0; i < runs; ++i) {
  got.order_ms.push(await timed('CREATE OR REPLACE TABLE s AS SELECT * FROM t ORDER BY amount DESC'));
  const [n, s, rising] = await one(`SELECT count(*), sum(amount),
      count(*) FILTER (WHERE before < amount) FROM (SELECT amount, lag(amount) OVER (ORDER BY rowid) AS before FROM s)`);
  if (n !== rows || Math.abs(s - sum) > 1e-6 * Math.abs(sum) || rising !== 0) fail(`ORDER BY gave ${n} rows, ${rising} rising`);

  got.filter_ms.push(await timed("CREATE OR REPLACE TABLE f AS SELECT * FROM t WHERE region = 'North'"));
  const [kept] = await one('SELECT count(*) FROM f');
  if (kept !== north) fail(`the filter kept ${kept} rows of ${north}`);

  got.values_ms.push(
    await timed('CREATE OR REPLACE TABLE v AS SELECT code, count(*) AS n FROM t GROUP BY code ORDER BY code'));
  const [listed, counted] = await one('SELECT count(*), sum(n) FROM v');
  if (listed !== codes || counted !== rows) fail(`the value list holds ${listed} codes of ${codes}, ${counted} rows`);

  got.copy_ms.push(await timed(`COPY t TO ${quote(copyPath)} (HEADER)`));
  const [back] = await one(`SELECT count(*) FROM read_csv(${quote(copyPath)}, header = true)`);
  if (back !== rows) fail(`the copy reads back to ${back} rows of ${rows}`);

  got.update_ms.push(await timed(`UPDATE t SET qty = ${1000 + i} WHERE rowid = 0`));
  const [qty] = await one('SELECT qty FROM t WHERE rowid = 0');
  if (qty !== 1000 + i) fail(`the update reads back as ${qty}`);
}
console.log(JSON.stringify(got));
