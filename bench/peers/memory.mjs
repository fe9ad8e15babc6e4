// One memory workload of run.sh built by HyperFormula, checked, then the process ends: run.sh reads the peak
// resident size of the whole process and subtracts the empty workbook's.
//   node memory.mjs empty|formulas|constants|ints|dec2|long17
import { HyperFormula } from 'hyperformula';

const opts = { licenseKey: 'gpl-v3', maxRows: 4000000 };
const n = 1000000;
const kind = process.argv[2];

// The same cells run.sh writes into the qel files: one column of a million rows, or 100,000 rows by 10.
function long17(i) {
  let v = 1 + ((i * 0.6180339887498949) % 1);
  // Nudged up to a double whose shortest text has 17 significant digits, as programs write them.
  const buf = new Float64Array(1);
  const bits = new BigInt64Array(buf.buffer);
  for (;;) {
    buf[0] = v;
    if (String(v).length === 18) return v;
    bits[0] += 1n;
    v = buf[0];
  }
}
let rows;
let want;
switch (kind) {
  case 'empty':
    rows = [[]];
    break;
  case 'formulas':
  case 'constants':
    rows = Array.from({ length: n }, (_, r) => [r % 97, kind === 'formulas' ? `=A${r + 1}*2+1` : r]);
    want = (hf) => hf.getCellValue({ sheet: 0, col: 1, row: n - 1 }) === (kind === 'formulas' ? ((n - 1) % 97) * 2 + 1 : n - 1);
    break;
  case 'ints':
  case 'dec2':
  case 'long17':
    rows = Array.from({ length: n / 10 }, (_, r) =>
      Array.from({ length: 10 }, (_, c) => {
        const i = r * 10 + c;
        if (kind === 'ints') return (r * 37 + c * 101) % 100000;
        if (kind === 'dec2') return Number(`${(r * 37 + c * 101) % 100000}.${10 + ((r + c) % 90)}`);
        return long17(i);
      }));
    {
      const w = rows[54321][3];
      // HyperFormula rounds what it gives back to about 10 digits.
      want = (hf) => Math.abs(hf.getCellValue({ sheet: 0, col: 3, row: 54321 }) - w) <= 1e-9 * Math.abs(w);
    }
    break;
  default:
    throw new Error(`unknown workload ${kind}`);
}
const hf = HyperFormula.buildFromArray(rows, opts);
rows = null;
if (want && !want(hf)) throw new Error(`wrong result: ${kind}`);
