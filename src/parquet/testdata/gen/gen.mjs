// Writes the Parquet fixtures of ../ with two independent writers (DuckDB and hyparquet-writer). Files SET-VARIANT
// hold the same data set written in different ways; SET.expected.json holds what a reader must find in them:
//   { "rows": N, "files": { NAME: { "groups": [rows of each row group] } }, "columns": [{ "path", "physical", "converted", "logical",
//     "unit", "scale", "maxRep" }], "data": [[cell of each leaf column] of each row] }
// A cell is null, the reader's text form of the value (decimal digits for integers, shortest round-trip text for
// floats, the bytes for text), { "hex": "..." } for binary bytes, or, for a repeated column, the list of the cells
// the column yields for that row (an empty or null list yields one null).
// Run: npm ci && node gen.mjs
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { DuckDBInstance } from '@duckdb/node-api';
import { parquetWriteBuffer } from 'hyparquet-writer';

const out = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// Deterministic pseudo-random numbers, so the fixtures only change when this script does.
let seed = 12345;
function rnd() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
const rint = (lo, hi) => lo + Math.floor(rnd() * (hi - lo + 1));
const rbig = (bits) => {
  let v = 0n;
  for (let i = 0; i < bits; i += 16) v = (v << 16n) | BigInt(rint(0, 65535));
  return BigInt.asIntN(bits, v);
};

// Text forms the reader gives.
function expForm(mant, exp) {
  const e = Math.abs(exp) < 10 ? `0${Math.abs(exp)}` : `${Math.abs(exp)}`;
  return `${mant}e${exp < 0 ? '-' : '+'}${e}`;
}
// Shortest digits as (digits, exponent of the first digit), from a toExponential/toPrecision text.
function shortestText(x, digitsOf) {
  if (Number.isNaN(x)) return 'NaN';
  if (x === Infinity) return '+Inf';
  if (x === -Infinity) return '-Inf';
  if (x === 0) return Object.is(x, -0) ? '-0' : '0';
  const s = digitsOf(x); // "d.ddde+x"
  const [m, e] = s.split('e');
  const exp = Number(e);
  if (exp < -4 || exp >= 6) return expForm(m, exp);
  const neg = m.startsWith('-');
  const digits = m.replace('-', '').replace('.', '');
  let t;
  if (exp >= 0) {
    const ip = digits.slice(0, exp + 1).padEnd(exp + 1, '0');
    const fp = digits.slice(exp + 1);
    t = fp ? `${ip}.${fp}` : ip;
  } else {
    t = `0.${'0'.repeat(-exp - 1)}${digits}`;
  }
  return neg ? `-${t}` : t;
}
const doubleText = (x) => shortestText(x, (v) => v.toExponential());
const floatText = (x) =>
  shortestText(x, (v) => {
    for (let p = 1; p <= 9; p++) {
      const s = v.toExponential(p - 1);
      if (Math.fround(Number(s)) !== v) continue;
      // toExponential rounds an exact half up; the shortest form rounds it to even.
      const longer = v.toExponential(p);
      if (Number(longer) === v && /5e/.test(longer)) {
        const cut = longer.replace(/5e/, 'e').replace(/\.e/, 'e');
        const last = cut.split('e')[0].slice(-1);
        if (Number(last) % 2 === 0 && Math.fround(Number(cut)) === v) return cut;
      }
      return s;
    }
    return v.toExponential(8);
  });
const hex = (bytes) => ({ hex: Buffer.from(bytes).toString('hex') });
const sqlStr = (s) => `'${s.replaceAll("'", "''")}'`;

// The logical type of DuckDB's schema text, e.g. "TimestampType(isAdjustedToUTC=0, unit=TimeUnit(MICROS=...))".
function logicalOf(text) {
  if (!text) return null;
  const kinds = {
    StringType: 'STRING', MapType: 'MAP', ListType: 'LIST', EnumType: 'ENUM', DecimalType: 'DECIMAL',
    DateType: 'DATE', TimeType: 'TIME', TimestampType: 'TIMESTAMP', IntType: 'INTEGER', JsonType: 'JSON',
    BsonType: 'BSON', UUIDType: 'UUID', NullType: 'UNKNOWN', Float16Type: 'FLOAT16',
  };
  const k = kinds[text.split('(')[0]];
  return k ?? text;
}
const unitOf = (text) =>
  /MILLIS=Milli/.test(text ?? '') ? 'MILLIS' : /MICROS=Micro/.test(text ?? '') ? 'MICROS' : /NANOS=Nano/.test(text ?? '') ? 'NANOS' : null;

const inst = await DuckDBInstance.create(':memory:');
const db = await inst.connect();
await db.run("SET TimeZone='UTC'");
await db.run('SET threads=1');
const all = async (sql) => (await db.runAndReadAll(sql)).getRowObjectsJS();

// Schema and row groups as DuckDB's own reader sees the written file (a second reader cross-checks ours).
async function describe(file) {
  const schema = await all(`SELECT * FROM parquet_schema('${file}')`);
  const meta = await all(`SELECT DISTINCT row_group_id, row_group_num_rows FROM parquet_metadata('${file}') ORDER BY 1`);
  const cover = await all(
    `SELECT DISTINCT compression, encodings FROM parquet_metadata('${file}') ORDER BY ALL`);
  // Leaf paths from the flattened schema tree.
  const cols = [];
  let i = 1;
  function walk(prefix, rep) {
    const e = schema[i++];
    const p = [...prefix, e.name];
    const r = rep + (e.repetition_type === 'REPEATED' ? 1 : 0);
    const n = Number(e.num_children ?? 0);
    if (n === 0) {
      cols.push({
        path: p, physical: e.type, converted: e.converted_type ?? null, logical: logicalOf(e.logical_type),
        unit: unitOf(e.logical_type) ?? (/MILLIS/.test(e.converted_type ?? '') ? 'MILLIS' : /MICROS/.test(e.converted_type ?? '') ? 'MICROS' : null),
        scale: e.scale == null ? null : Number(e.scale), maxRep: r,
      });
    } else {
      for (let k = 0; k < n; k++) walk(p, r);
    }
  }
  const rootChildren = Number(schema[0].num_children);
  for (let k = 0; k < rootChildren; k++) walk([], 0);
  return { cols, groups: meta.map((m) => Number(m.row_group_num_rows)), cover };
}

const coverage = [];
// One expected file per data set; the row groups of each file written from it are listed under "files".
const sets = new Map();
async function finish(set, variant, data) {
  const name = variant ? `${set}-${variant}` : set;
  const file = path.join(out, `${name}.parquet`);
  const d = await describe(file);
  const rows = d.groups.reduce((a, b) => a + b, 0);
  if (rows !== data.length) throw new Error(`${name}: ${rows} rows written, ${data.length} expected`);
  let e = sets.get(set);
  if (!e) {
    e = { rows, columns: d.cols, files: {}, data };
    sets.set(set, e);
  } else if (JSON.stringify(e.columns) !== JSON.stringify(d.cols)) {
    throw new Error(`${name}: schema differs from the other files of ${set}`);
  }
  e.files[name] = { groups: d.groups };
  fs.writeFileSync(path.join(out, `${set}.expected.json`), JSON.stringify(e) + '\n');
  for (const c of d.cover) coverage.push(`${name}: ${c.compression} ${c.encodings}`);
}

// ---- DuckDB: every type it writes, nulls, each codec, format versions 1 and 2 ----

const N = 200;
const typeRows = [];
const typeSql = [];
const specialD = [0, -0, 1.5, -2.25, 1e6, 123456.5, 1e-7, 2.5e-7, 1e21, 0.1, 1 / 3, NaN, Infinity, -Infinity, 5e-324];
const specialF = [0, 1.5, -2.25, 1e6, 0.1, 1 / 3, 3.4e38, 1e-5, 123456, NaN, Infinity, -Infinity];
const words = ['', 'a', 'hello', 'naïve café', '日本語', "it's", 'x'.repeat(40), 'tab\there', 'line\nbreak'];
const lowcard = ['red', 'green', 'blue', 'cyan'];
for (let i = 0; i < N; i++) {
  const nul = (k) => (i + k) % 13 === 0;
  const e = [];
  const s = [];
  const put = (isNull, sql, cell) => {
    s.push(isNull ? 'NULL' : sql);
    e.push(isNull ? null : cell);
  };
  const b = rnd() < 0.5;
  put(nul(1), `${b}`, `${b}`);
  const i8 = rint(-128, 127);
  put(nul(2), `(${i8})::TINYINT`, `${i8}`);
  const i16 = rint(-32768, 32767);
  put(nul(3), `(${i16})::SMALLINT`, `${i16}`);
  const i32 = i === 1 ? -2147483648 : i === 2 ? 2147483647 : Number(rbig(32));
  put(nul(4), `(${i32})::INTEGER`, `${i32}`);
  const i64 = i === 1 ? -(2n ** 63n) : i === 2 ? 2n ** 63n - 1n : rbig(64);
  put(nul(5), `(${i64})::BIGINT`, `${i64}`);
  const u32 = i === 3 ? 4294967295 : rint(0, 4294967295);
  put(nul(6), `(${u32})::UINTEGER`, `${BigInt.asIntN(32, BigInt(u32))}`);
  const u64 = i === 3 ? 2n ** 64n - 1n : BigInt.asUintN(64, rbig(64));
  put(nul(7), `(${u64})::UBIGINT`, `${BigInt.asIntN(64, u64)}`);
  const f = i < specialF.length ? Math.fround(specialF[i]) : Math.fround((rnd() - 0.5) * 10 ** rint(-8, 8));
  const fsql = Number.isNaN(f) ? "'nan'::FLOAT" : !Number.isFinite(f) ? `'${f > 0 ? 'inf' : '-inf'}'::FLOAT` : `(${f})::DOUBLE::FLOAT`;
  put(nul(8), fsql, floatText(f));
  const d = i < specialD.length ? specialD[i] : (rnd() - 0.5) * 10 ** rint(-12, 12);
  const dsql = Number.isNaN(d) ? "'nan'::DOUBLE" : !Number.isFinite(d) ? `'${d > 0 ? 'inf' : '-inf'}'::DOUBLE` : Object.is(d, -0) ? "'-0.0'::DOUBLE" : `(${d.toExponential()})::DOUBLE`;
  put(nul(9), dsql, doubleText(d));
  const w = i < words.length ? words[i] : `w${rint(0, 1e6)}`;
  put(nul(10), sqlStr(w), w);
  const blob = Array.from({ length: rint(0, 6) }, () => rint(0, 255));
  put(nul(11), `from_hex('${Buffer.from(blob).toString('hex')}')`, hex(blob));
  const days = i === 1 ? 0 : rint(-40000, 40000);
  put(nul(12), `(DATE '1970-01-01' + (${days})::INTEGER)`, `${days}`);
  const tus = rint(0, 86400 * 1e6 - 1);
  put(nul(0), `(TIME '00:00:00' + to_microseconds((${tus})::BIGINT))`, `${tus}`);
  const us = i === 1 ? 86400000000n : BigInt(rint(-2e9, 2e9)) * 1000003n;
  put(nul(1), `make_timestamp((${us})::BIGINT)`, `${us}`);
  const ms = BigInt(rint(-2e9, 2e9)) * 997n;
  put(nul(2), `epoch_ms((${ms})::BIGINT)::TIMESTAMP_MS`, `${ms}`);
  const ns = BigInt(rint(-2e9, 2e9)) * 1000000007n;
  put(nul(3), `make_timestamp_ns((${ns})::BIGINT)`, `${ns}`);
  const tz = BigInt(rint(-2e9, 2e9)) * 1000n;
  put(nul(4), `make_timestamp((${tz})::BIGINT)::TIMESTAMPTZ`, `${tz}`);
  const d4 = i === 1 ? -100 : rint(-9999, 9999);
  put(nul(5), `'${(d4 / 100).toFixed(2)}'::DECIMAL(4,2)`, `${d4}`);
  const d18 = i === 1 ? 12345n : rbig(56);
  const d18t = `${d18 < 0n ? '-' : ''}${(d18 < 0n ? -d18 : d18) / 1000n}.${String((d18 < 0n ? -d18 : d18) % 1000n).padStart(3, '0')}`;
  put(nul(6), `'${d18t}'::DECIMAL(18,3)`, `${d18}`);
  const d30 = i === 1 ? -1n : rbig(96) % 10n ** 30n;
  const a30 = d30 < 0n ? -d30 : d30;
  const d30t = `${d30 < 0n ? '-' : ''}${a30 / 100000n}.${String(a30 % 100000n).padStart(5, '0')}`;
  put(nul(7), `'${d30t}'::DECIMAL(30,5)`, { unscaled: `${d30}` });
  const uu = Array.from({ length: 16 }, () => rint(0, 255));
  const uh = Buffer.from(uu).toString('hex');
  put(nul(8), `'${uh.slice(0, 8)}-${uh.slice(8, 12)}-${uh.slice(12, 16)}-${uh.slice(16, 20)}-${uh.slice(20)}'::UUID`, hex(uu));
  const [mo, dd, mi] = [rint(0, 30), rint(0, 40), rint(0, 86399999)];
  const ib = Buffer.alloc(12);
  ib.writeUInt32LE(mo, 0);
  ib.writeUInt32LE(dd, 4);
  ib.writeUInt32LE(mi, 8);
  put(nul(9), `(to_months(${mo}) + to_days(${dd}) + to_milliseconds(${mi}))`, hex(ib));
  const lc = lowcard[rint(0, 3)];
  put(nul(10), sqlStr(lc), lc);
  const small = rint(0, 5);
  put(false, `(${small})::INTEGER`, `${small}`);
  typeRows.push(e);
  typeSql.push(`(${s.join(', ')})`);
}
await db.run(`CREATE TABLE types AS SELECT * FROM (VALUES ${typeSql.join(',\n')}) t(b, i8, i16, i32, i64, u32, u64, f, d, s, bl, dt, tm, ts, ts_ms, ts_ns, tstz, dec4, dec18, dec30, uuid, iv, lowcard, small)`);
// Keep file order: the VALUES list is in row order and the copy below does not reorder.
for (const codec of ['uncompressed', 'snappy', 'gzip', 'zstd', 'lz4_raw', 'brotli']) {
  const name = `duck_types-v1_${codec}`;
  await db.run(`COPY types TO '${path.join(out, name + '.parquet')}' (FORMAT parquet, COMPRESSION ${codec}, ROW_GROUP_SIZE 2048, PRESERVE_ORDER true)`);
  await finish('duck_types', name.split('-')[1], typeRows);
}
for (const codec of ['zstd', 'uncompressed']) {
  const name = `duck_types-v2_${codec}`;
  await db.run(`COPY types TO '${path.join(out, name + '.parquet')}' (FORMAT parquet, COMPRESSION ${codec}, PARQUET_VERSION v2, PRESERVE_ORDER true)`);
  await finish('duck_types', name.split('-')[1], typeRows);
}

// Several row groups and pages of plain numbers and text.
{
  const rows = [];
  const sql = [];
  for (let i = 0; i < 2300; i++) {
    const v = BigInt(i) * 7919n - 100000n;
    const x = (i * 0.37) - 400;
    const t = i % 17 === 0 ? null : `row ${i}`;
    rows.push([`${i}`, `${v}`, doubleText(x), t]);
    sql.push(`(${i}::INTEGER, (${v})::BIGINT, (${x.toExponential()})::DOUBLE, ${t === null ? 'NULL' : sqlStr(t)})`);
  }
  await db.run(`CREATE TABLE groups AS SELECT * FROM (VALUES ${sql.join(',')}) t(id, v, x, t)`);
  const name = 'duck_groups';
  await db.run(`COPY groups TO '${path.join(out, name + '.parquet')}' (FORMAT parquet, COMPRESSION snappy, ROW_GROUP_SIZE 1000, PRESERVE_ORDER true)`);
  await finish(name, '', rows);
}

// Nested: a struct, lists with empty, null and null elements.
{
  const rows = [];
  const sql = [];
  const lists = [[1, 2, 3], [], null, [4, null, 5], [6], [null], [7, 8]];
  for (let i = 0; i < 40; i++) {
    const l = lists[i % lists.length];
    const sl = i % 5 === 0 ? null : Array.from({ length: i % 3 }, (_, k) => `s${i}-${k}`);
    const cells = (xs) => (xs === null || xs.length === 0 ? [null] : xs.map((x) => (x === null ? null : `${x}`)));
    const sb = i % 4 === 3 ? null : `b${i}`;
    const structNull = i % 9 === 8;
    rows.push([structNull ? null : `${i}`, structNull ? null : sb, cells(l), cells(sl)]);
    const lsql = l === null ? 'NULL' : `[${l.map((x) => (x === null ? 'NULL' : x)).join(', ')}]::INTEGER[]`;
    const slsql = sl === null ? 'NULL' : `[${sl.map(sqlStr).join(', ')}]::VARCHAR[]`;
    sql.push(`(${structNull ? 'NULL' : `{'b': ${i}::INTEGER, 'c': ${sb === null ? 'NULL::VARCHAR' : sqlStr(sb)}}`}, ${lsql}, ${slsql})`);
  }
  await db.run(`CREATE TABLE nested AS SELECT * FROM (VALUES ${sql.join(',')}) t(a, l, sl)`);
  const name = 'duck_nested';
  await db.run(`COPY nested TO '${path.join(out, name + '.parquet')}' (FORMAT parquet, PRESERVE_ORDER true)`);
  await finish(name, '', rows);
}

// No rows at all.
{
  const name = 'duck_empty';
  await db.run(`COPY (SELECT 1::INTEGER AS a, 'x' AS b WHERE false) TO '${path.join(out, name + '.parquet')}' (FORMAT parquet)`);
  await finish(name, '', []);
}

// ---- hyparquet-writer: data pages v2, chosen encodings, small pages, offset indexes, more codecs ----

// LZ4 block of literals only (valid for any decoder), in the framing older Hadoop writers used for codec LZ4:
// big-endian uncompressed length, big-endian compressed length, block.
function lz4Literals(src) {
  const parts = [];
  let n = src.length;
  parts.push(Buffer.from([Math.min(n, 15) << 4]));
  if (n >= 15) {
    let r = n - 15;
    const ext = [];
    while (r >= 255) { ext.push(255); r -= 255; }
    ext.push(r);
    parts.push(Buffer.from(ext));
  }
  parts.push(Buffer.from(src));
  return Buffer.concat(parts);
}
function hadoopLz4(src) {
  const block = lz4Literals(src);
  const h = Buffer.alloc(8);
  h.writeUInt32BE(src.length, 0);
  h.writeUInt32BE(block.length, 4);
  return new Uint8Array(Buffer.concat([h, block]));
}
const compressors = {
  GZIP: (b) => new Uint8Array(zlib.gzipSync(b)),
  BROTLI: (b) => new Uint8Array(zlib.brotliCompressSync(b)),
  LZ4: hadoopLz4,
};

async function hyparquet(name, opts, rows) {
  const buf = parquetWriteBuffer({ ...opts, compressors: { ...compressors } });
  fs.writeFileSync(path.join(out, `${name}.parquet`), Buffer.from(buf));
  await finish('hy', name.split('-')[1], rows);
}

{
  const n = 600;
  const cols = { i32: [], i64: [], f: [], d: [], i64s: [], b: [], s: [], sd: [], dict: [], id: [], ts: [] };
  const rows = [];
  let prefix = 'prefix';
  for (let i = 0; i < n; i++) {
    const i32 = i % 10 === 9 ? null : rint(-1e6, 1e6) * (i % 3 === 0 ? 1000 : 1);
    const i64 = i === 0 ? -(2n ** 63n) : i === 1 ? 2n ** 63n - 1n : rbig(64) >> BigInt(rint(0, 60));
    const f = Math.fround((rnd() - 0.5) * 1000);
    const d = i % 7 === 0 ? null : (rnd() - 0.5) * 1e9;
    const i64s = BigInt(rint(-1e9, 1e9));
    const b = i % 11 === 0 ? null : rnd() < 0.3;
    if (i % 50 === 0) prefix = `p${i}`;
    const s = i % 13 === 0 ? null : `${prefix}/${'z'.repeat(i % 9)}${i}`;
    const sd = `${prefix}-${i % 6}`;
    const dict = i % 5 === 0 ? null : lowcard[i % 4];
    const id = i % 8 === 0 ? null : i;
    const ts = BigInt(rint(0, 2e9)) * 1000n;
    cols.i32.push(i32); cols.i64.push(i64); cols.f.push(f); cols.d.push(d); cols.i64s.push(i64s); cols.b.push(b);
    cols.s.push(s); cols.sd.push(sd); cols.dict.push(dict); cols.id.push(id); cols.ts.push(new Date(Number(ts)));
    rows.push([i32 === null ? null : `${i32}`, `${i64}`, floatText(f), d === null ? null : doubleText(d), `${i64s}`,
      b === null ? null : `${b}`, s, sd, dict, id === null ? null : `${id}`, `${ts}`]);
  }
  const columnData = [
    { name: 'i32', data: cols.i32, type: 'INT32', encoding: 'DELTA_BINARY_PACKED' },
    { name: 'i64', data: cols.i64, type: 'INT64', encoding: 'DELTA_BINARY_PACKED', nullable: false },
    { name: 'f', data: cols.f, type: 'FLOAT', encoding: 'BYTE_STREAM_SPLIT', nullable: false },
    { name: 'd', data: cols.d, type: 'DOUBLE', encoding: 'BYTE_STREAM_SPLIT' },
    { name: 'i64s', data: cols.i64s, type: 'INT64', encoding: 'BYTE_STREAM_SPLIT', nullable: false },
    { name: 'b', data: cols.b, type: 'BOOLEAN', encoding: 'RLE' },
    { name: 's', data: cols.s, type: 'STRING', encoding: 'DELTA_LENGTH_BYTE_ARRAY' },
    { name: 'sd', data: cols.sd, type: 'STRING', encoding: 'DELTA_BYTE_ARRAY', nullable: false },
    { name: 'dict', data: cols.dict, type: 'STRING', encoding: 'RLE_DICTIONARY' },
    { name: 'id', data: cols.id, type: 'INT32', encoding: 'PLAIN' },
    { name: 'ts', data: cols.ts, type: 'TIMESTAMP', nullable: false },
  ];
  for (const codec of ['UNCOMPRESSED', 'SNAPPY', 'GZIP', 'BROTLI', 'LZ4']) {
    await hyparquet(`hy-${codec.toLowerCase()}`, { columnData, codec, pageSize: 512, rowGroupSize: [300, 400] }, rows);
  }
}

console.log(coverage.join('\n'));
