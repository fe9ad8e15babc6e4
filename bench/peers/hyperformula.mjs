// The recalculation workloads of recalc_bench, run by HyperFormula: prints one JSON object of medians in ms.
// Run by run.sh, which installs HyperFormula beside it.
import { HyperFormula } from 'hyperformula';

// The default limit of rows is far below these workloads.
const opts = { licenseKey: 'gpl-v3', maxRows: 4000000 };
const reps = Number(process.env.PEER_REPS || 3);

function ms(f) {
  const t = process.hrtime.bigint();
  f();
  return Number(process.hrtime.bigint() - t) / 1e6;
}
function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}
function check(ok, what) {
  if (!ok) throw new Error(`wrong result: ${what}`);
}
// A full calculation of the sheet: HyperFormula computes every formula while it builds the engine, and its own
// statistics tell the evaluation (with the ordering of the graph) apart from parsing and building.
function full(rows, want) {
  const times = [];
  for (let i = 0; i < reps; i++) {
    const hf = HyperFormula.buildFromArray(rows, { ...opts, useStats: true });
    const stats = hf.getStats();
    times.push((stats.get('TOP_SORT') ?? 0) + (stats.get('EVALUATION') ?? 0));
    want(hf);
    hf.destroy();
  }
  return median(times);
}

const out = {};
{
  const n = 1000000;
  const rows = Array.from({ length: n }, (_, r) => [r % 97, `=A${r + 1}*2+1`]);
  out.FullRecalc = full(rows, (hf) => check(hf.getCellValue({ sheet: 0, col: 1, row: n - 1 }) === ((n - 1) % 97) * 2 + 1, 'full'));
}
{
  const n = 100000;
  const rows = Array.from({ length: n }, (_, r) => [r % 13, r === 0 ? '=A1' : `=B${r}+A${r + 1}`]);
  let want = 0;
  for (let r = 0; r < n; r++) want += r % 13;
  out.RunningTotalsChained = full(rows, (hf) => check(hf.getCellValue({ sheet: 0, col: 1, row: n - 1 }) === want, 'totals'));
}
{
  const n = 200000;
  const rows = Array.from({ length: n }, (_, r) => [r === n - 1 ? 1 : `=A${r + 2}+1`]);
  out.Chain = full(rows, (hf) => check(hf.getCellValue({ sheet: 0, col: 0, row: 0 }) === n, 'chain'));
}
{
  const n = 1000000;
  const rows = Array.from({ length: n }, (_, r) => {
    const row = [r % 97, `=A${r + 1}*2+1`];
    if (r < 10) row.push(`=$Z$1*${r + 1}`);
    return row;
  });
  const hf = HyperFormula.buildFromArray(rows, opts);
  const edits = 2000;
  const t = ms(() => {
    for (let i = 1; i <= edits; i++) hf.setCellContents({ sheet: 0, col: 25, row: 0 }, [[i]]);
  });
  check(hf.getCellValue({ sheet: 0, col: 2, row: 9 }) === edits * 10, 'edit');
  out.SingleEdit = (t / edits);
  hf.destroy();
}
console.log(JSON.stringify(out));
