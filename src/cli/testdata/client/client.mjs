// Drives `qel mcp` (the program's path is the first argument) with the official MCP client over standard streams,
// on workbooks made in a temporary folder, and checks every answer. Exits 0 when all checks pass; otherwise prints
// what failed and exits 1.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ListRootsRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import { runChecks } from '../../../mcpkit/testdata/client/checks.mjs';

const qel = process.argv[2];
if (!qel) {
  console.error('usage: node client.mjs <qel>');
  process.exit(2);
}

const base = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'qel-mcp-e2e-')));
const dir = path.join(base, 'work');
fs.mkdirSync(path.join(dir, 'data'), { recursive: true });
const run = (...args) => execFileSync(qel, args, { cwd: dir });
run('set', 'book.qel', 'A1', 'Item', 'B1', 'Price', 'A2', 'Tea', 'B2', '$3.50', 'A3', 'Cake', 'B3', '$4.25',
  'B4', '=SUM(B2:B3)', 'C2', '=1/0');
run('set', path.join('data', 'plan.qel'), 'A1', 'x');
fs.writeFileSync(path.join(dir, 't.csv'), 'a,b\n1,2\n');
fs.writeFileSync(path.join(base, 'secret.qel'), fs.readFileSync(path.join(dir, 'data', 'plan.qel')));
fs.symlinkSync(path.join(base, 'secret.qel'), path.join(dir, 'link.qel'));
const bytes = (f) => fs.readFileSync(path.join(dir, f));

const client = new Client({ name: 'qel-e2e', version: '1.0.0' }, { capabilities: { roots: { listChanged: true } } });
// The client offers the whole disk: the server must still keep to its own folder.
let roots = [{ uri: 'file:///', name: 'everything' }];
client.setRequestHandler(ListRootsRequestSchema, async () => ({ roots }));

const checks = [];
const check = (name, fn) => checks.push([name, fn]);
const call = (name, args) => client.callTool({ name, arguments: args });
const ok = async (name, args) => {
  const r = await call(name, args);
  assert.equal(r.isError, undefined, `${name}: ${JSON.stringify(r.content)}`);
  return r.structuredContent;
};
const refused = async (name, args, text) => {
  const r = await call(name, args);
  assert.equal(r.isError, true, `${name} ${JSON.stringify(args)} was not refused`);
  assert.match(r.content[0].text, text);
};

check('handshake', async () => {
  const v = client.getServerVersion();
  assert.equal(v.name, 'qel');
  assert.equal(v.title, 'qel spreadsheet');
  assert.deepEqual(client.getServerCapabilities().extensions, { 'io.modelcontextprotocol/ui': {} });
  assert.match(client.getInstructions(), /^This server works on qel spreadsheet workbooks/);
});

check('tools/list', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['describe', 'read_range', 'evaluate', 'find', 'list_errors',
    'write_cells', 'write_table', 'apply_operations', 'sort', 'filter', 'create_chart', 'create_pivot',
    'create_workbook']);
  for (const t of tools) {
    const needsPath = t.name !== 'describe';
    assert.equal((t.inputSchema.required || []).includes('path'), needsPath, t.name);
    assert.equal(t.annotations.readOnlyHint, ['describe', 'read_range', 'evaluate', 'find', 'list_errors'].includes(t.name));
  }
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.equal(byName.read_range._meta['ui/resourceUri'], 'ui://qel/view');
  assert.equal(byName.apply_operations.annotations.destructiveHint, true);
  assert.equal(byName.write_cells.inputSchema.properties.entries.items.properties.value.anyOf.length, 9);
});

check('describe lists the workbooks of the server folder only', async () => {
  const d = await ok('describe', {});
  assert.deepEqual(d.roots, [dir]);
  assert.deepEqual(d.workbooks.map((w) => `${w.path}:${w.format}`), ['book.qel:qel', 'data/plan.qel:qel', 't.csv:CSV']);
  assert.equal(d.sheets, undefined);
});

check('describe, read and find', async () => {
  const d = await ok('describe', { path: 'book.qel' });
  assert.equal(d.path, 'book.qel');
  assert.equal(d.sheets[0].name, 'Sheet1');
  const r = await call('read_range', { path: 'book.qel', ref: 'A1:B4' });
  assert.deepEqual(r.structuredContent.values[1], ['Tea', { currency: 3.5 }]);
  assert.equal(r.structuredContent.text[3][1], '$7.75');
  assert.equal(r.structuredContent.formulas.B4, '=SUM(B2:B3)');
  assert.equal(r._meta['qel/view'].where, 'Sheet1!A1:B4');
  assert.match(r._meta['qel/view'].html, /<table class="grid">/);
  const noText = await ok('read_range', { path: 'book.qel', ref: 'A1:B4', text: false });
  assert.equal(noText.text, undefined);
  const f = await ok('find', { path: 'book.qel', query: 'tea' });
  assert.equal(f.total, 1);
  assert.equal(f.matches[0].cell, 'Sheet1!A2');
});

check('a hundred calls at once are all answered', async () => {
  const all = await Promise.all(Array.from({ length: 100 }, () => ok('read_range', { path: 'book.qel', ref: 'A1:B4' })));
  assert.equal(all.length, 100);
  for (const r of all) assert.equal(r.text[3][1], '$7.75');
});

check('evaluate and list_errors leave the file as it was', async () => {
  const before = bytes('book.qel');
  const e = await ok('evaluate', { path: 'book.qel', formula: 'B2*2', at: 'D1' });
  assert.deepEqual(e.value, { currency: 7 });
  const l = await ok('list_errors', { path: 'book.qel' });
  assert.deepEqual(l.errors.map((x) => `${x.cell} ${x.value}`), ['Sheet1!C2 #DIV/0!']);
  assert.equal(l.circular, false);
  assert.deepEqual(bytes('book.qel'), before);
});

check('write_cells: dry run, write, no-op', async () => {
  const before = bytes('book.qel');
  const dry = await ok('write_cells', { path: 'book.qel', entries: [{ ref: 'B2', value: { currency: 5 } }], dry_run: true });
  assert.equal(dry.saved, false);
  assert.ok(dry.changes.some((c) => c.item === 'B2'));
  assert.deepEqual(dry.warnings, []);
  assert.deepEqual(bytes('book.qel'), before);
  const w = await ok('write_cells', { path: 'book.qel', entries: [{ ref: 'B2', value: { currency: 5 } }] });
  assert.equal(w.saved, true);
  assert.notDeepEqual(bytes('book.qel'), before);
  assert.equal(run('get', 'book.qel', 'B4').toString().trim(), '$9.25');
  const same = await ok('write_cells', { path: 'book.qel', entries: [{ ref: 'B2', value: { currency: 5 } }] });
  assert.equal(same.saved, false);
  assert.deepEqual(same.changes, []);
  // The third entry fails: nothing of the call is kept.
  const mid = bytes('book.qel');
  await refused('write_cells', { path: 'book.qel', entries: [{ ref: 'E1', input: '1' }, { ref: 'E2', input: '2' },
    { ref: 'E3', input: '=SUM(' }] }, /E3/);
  assert.deepEqual(bytes('book.qel'), mid);
});

check('sort: rows of running totals, their changes and the file saved', async () => {
  run('set', 'totals.qel', 'A1', 'k', 'B1', 'total', 'A2', '3', 'A3', '1', 'A4', '4', 'A5', '2',
    'B2', '=SUM(A$2:A2)', 'B3', '=SUM(A$2:A3)', 'B4', '=SUM(A$2:A4)', 'B5', '=SUM(A$2:A5)');
  const s = await ok('sort', { path: 'totals.qel', ref: 'A1:B5', keys: [{ column: 'k' }], header: true });
  assert.equal(s.saved, true);
  // Each total reads the keys above it: all but the last show another sum, and the keys another order.
  const cell = (item, field, old, neu) => ({ kind: 'cell', sheet: 'Sheet1', item, field, old, new: neu });
  assert.deepEqual(s.changes, [cell('A2', 'input', '3', '1'), cell('B2', 'value', 3, 1), cell('A3', 'input', '1', '2'),
    cell('B3', 'value', 4, 3), cell('A4', 'input', '4', '3'), cell('B4', 'value', 8, 6), cell('A5', 'input', '2', '4')]);
  assert.equal(run('get', 'totals.qel', 'B4').toString().trim(), '6');
  // The next writer reads what the sort saved.
  const back = await ok('sort', { path: 'totals.qel', ref: 'A1:B5', keys: [{ column: 'k', descending: true }],
    header: true });
  assert.deepEqual(back.changes.filter((c) => c.field === 'value'),
    [cell('B2', 'value', 1, 4), cell('B3', 'value', 3, 7), cell('B4', 'value', 6, 9)]);
});

check('write_table, apply_operations and create_workbook', async () => {
  const t = await ok('write_table', { path: 'book.qel', at: 'G1', columns: ['Name', 'Share'],
    rows: [{ Name: 'a', Share: { percent: 0.25 } }, ['b', { percent: 0.5 }]] });
  assert.equal(t.saved, true);
  assert.equal(run('get', 'book.qel', 'H2').toString().trim(), '25%');
  const o = await ok('apply_operations', { path: 'book.qel', operations: [{ op: 'add_sheet', name: 'Notes' },
    { op: 'set', ref: 'Notes!A1', input: 'hello' }] });
  assert.equal(o.saved, true);
  const c = await ok('create_workbook', { path: 'new.qel', columns: ['k'], data: [{ k: 1 }, { k: 2 }] });
  assert.equal(c.path, 'new.qel');
  assert.equal(run('get', 'new.qel', 'A3').toString().trim(), '2');
  await refused('create_workbook', { path: 'new.qel' }, /new.qel exists: describe it, or name a new file/);
  await refused('create_workbook', { path: 'x.csv' }, /a workbook's file name ends in .qel/);
});

check('create_chart draws its view; create_pivot summarizes on a new sheet', async () => {
  run('set', 'sales.qel', 'A1', 'Region', 'B1', 'Amount', 'A2', 'North', 'B2', '10', 'A3', 'South', 'B3', '5',
    'A4', 'North', 'B4', '7');
  const before = bytes('sales.qel');
  const dry = await call('create_chart', { path: 'sales.qel', data: 'A1:B4', dry_run: true });
  assert.equal(dry.isError, undefined, JSON.stringify(dry.content));
  assert.equal(dry._meta['qel/view'].where, 'Column chart of Sheet1!A1:B4');
  assert.match(dry._meta['qel/view'].html, /<figure class="chart solo"/);
  assert.deepEqual(bytes('sales.qel'), before);
  const p = await ok('create_pivot', { path: 'sales.qel', source: 'A1:B4', rows: ['Region'],
    values: [{ column: 'Amount' }], name: 'By region' });
  assert.equal(p.sheet, 'By region');
  assert.equal(p.saved, true);
  const got = run('get', 'sales.qel', "'By region'!A1:B3", '--format', 'csv').toString();
  assert.match(got, /North,17/);
  assert.match(got, /South,5/);
  await refused('create_pivot', { path: 'sales.qel', source: 'A1:B4', values: [{ column: 'Nope' }] }, /Nope/);
});

check('paths outside the folder are refused', async () => {
  for (const p of ['../secret.qel', path.join(base, 'secret.qel'), 'link.qel', '.hidden/x.qel']) {
    await refused('describe', { path: p }, /the folders open to this server are .*, without their hidden files/);
    await refused('write_cells', { path: p, entries: [{ ref: 'A1', input: '1' }] }, /the folders open to this server/);
  }
  assert.equal(fs.readFileSync(path.join(base, 'secret.qel')).toString().includes('"1"'), false);
  await refused('describe', { path: 'missing.qel' }, /missing.qel doesn't exist: create_workbook makes a workbook/);
  await refused('describe', { path: 'notes.txt' }, /notes.txt isn't a workbook: a .qel file, or one qel imports/);
});

check('imported files are read, never written', async () => {
  const r = await ok('read_range', { path: 't.csv', ref: 'A1:B2' });
  assert.deepEqual(r.values, [['a', 'b'], [1, 2]]);
  await refused('write_cells', { path: 't.csv', entries: [{ ref: 'A1', input: '1' }] },
    /t.csv is read only: qel saves workbooks as .qel files; create_workbook with from set to it makes one to change/);
  assert.equal(bytes('t.csv').toString(), 'a,b\n1,2\n');
});

check('arguments are checked against the schema', async () => {
  await refused('read_range', { path: 'book.qel', ref: 'A1', max_cells: 'many' }, /max_cells/);
  await refused('read_range', { path: 'book.qel', ref: 'A1', sheet: 'x' }, /sheet/);
  await refused('write_cells', { path: 'book.qel', entries: [{ ref: 'A1', value: { percent: 0.1, decimals: 16 } }] }, /./);
});

check('resources list and read the workbooks used', async () => {
  const { resources } = await client.listResources();
  const uris = resources.map((r) => r.uri);
  assert.ok(uris.includes('qel://book.qel/Sheet1!A1:H4'), uris.join(' '));
  assert.ok(uris.includes('qel://book.qel/Notes!A1'), uris.join(' '));
  const r = await client.readResource({ uri: 'qel://book.qel/Sheet1!A1:B2' });
  assert.equal(r.contents[0].mimeType, 'application/json');
  assert.deepEqual(JSON.parse(r.contents[0].text).values[1], ['Tea', { currency: 5 }]);
  await assert.rejects(client.readResource({ uri: 'qel://x' }), (e) => e.code === -32602);
  await assert.rejects(client.readResource({ uri: 'qel://..%2Fsecret.qel/Sheet1!A1' }), /the folders open to this server/);
  const { resourceTemplates } = await client.listResourceTemplates();
  assert.deepEqual(resourceTemplates.map((t) => t.name), ['range', 'table', 'notebook cell']);
  const v = await client.readResource({ uri: 'ui://qel/view' });
  assert.equal(v.contents[0].mimeType, 'text/html;profile=mcp-app');
  assert.match(v.contents[0].text, /id="qel-view"/);
});

check('prompts', async () => {
  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), ['summarize_workbook', 'fix_errors', 'add_column', 'chart']);
  const p = await client.getPrompt({ name: 'chart', arguments: { range: 'Sheet1!A1:B3', question: '' } });
  assert.equal(p.description, 'chart');
  assert.match(p.messages[0].content.text, /^Read Sheet1!A1:B3 in the workbook \(describe without a path lists them\)/);
  assert.match(p.messages[0].content.text, /best shows the data's main point/);
});

check('a client that narrows its roots is asked again', async () => {
  roots = [{ uri: `file://${dir}/data`, name: 'data' }];
  await client.sendRootsListChanged();
  const d = await ok('describe', {});
  assert.deepEqual(d.roots, [path.join(dir, 'data')]);
  assert.deepEqual(d.workbooks.map((w) => w.path), ['plan.qel']);
  await refused('describe', { path: path.join(dir, 'book.qel') }, /the folders open to this server are/);
});

// Servers started on one workbook, as a second and third client see them.
async function withServer(args, fn, env) {
  const c = new Client({ name: 'qel-e2e-2', version: '1.0.0' });
  await c.connect(new StdioClientTransport({ command: qel, args, cwd: dir, stderr: 'inherit', env }));
  try {
    await fn(c);
  } finally {
    await c.close();
  }
}

check('a read-only server on a default workbook', async () => {
  await withServer(['mcp', '--read-only', '--root', 'data', 'book.qel'], async (c) => {
    const { tools } = await c.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['describe', 'read_range', 'evaluate', 'find', 'list_errors']);
    for (const t of tools) assert.equal((t.inputSchema.required || []).includes('path'), false, t.name);
    const d = (await c.callTool({ name: 'describe', arguments: {} })).structuredContent;
    assert.equal(d.path, path.join(dir, 'book.qel'));  // outside the folder: shown by its whole path
    assert.equal(d.workbooks, undefined);
    // The default lies outside the folder, yet its own path names it.
    const named = await c.callTool({ name: 'describe', arguments: { path: path.join(dir, 'book.qel') } });
    assert.equal(named.isError, undefined, JSON.stringify(named.content));
    const { resources } = await c.listResources();
    const uri = `qel://${path.join(dir, 'book.qel')}/Sheet1!A1:B2`;
    assert.ok(resources.some((r) => r.uri === uri.replace('A1:B2', 'A1:H4')), JSON.stringify(resources));
    const r = await c.readResource({ uri });
    assert.equal(JSON.parse(r.contents[0].text).range, 'Sheet1!A1:B2');
  });
});

check('a default workbook that does not exist yet is made by the first write', async () => {
  await withServer(['mcp', 'later.qel'], async (c) => {
    const { tools } = await c.listTools();
    const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
    assert.deepEqual(byName.create_workbook.inputSchema.required, ['path']);
    const d = (await c.callTool({ name: 'describe', arguments: {} })).structuredContent;
    assert.equal(d.sheets.length, 1);
    assert.equal(fs.existsSync(path.join(dir, 'later.qel')), false);
    const w = await c.callTool({ name: 'write_cells', arguments: { entries: [{ ref: 'A1', input: '12%' }] } });
    assert.equal(w.structuredContent.saved, true);
    assert.equal(run('get', 'later.qel', 'A1').toString().trim(), '12%');
  });
});

check('--wek answers the judgement calls of a workbook before the tool reads it, once per server', async () => {
  let asked = 0;
  const service = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      asked++;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ model: 'wek-latest', answers: { answer: { type: 'noul', noul: 0.25 } },
        usage: { input_tokens: 1, output_tokens: 1 } }));
    });
  });
  await new Promise((ok) => service.listen(0, '127.0.0.1', ok));
  const url = `http://127.0.0.1:${service.address().port}`;
  run('set', 'judged.qel', 'A1', '=WEK.PROB(1,"is it?")');
  try {
    const env = { ...process.env, VORN_API_KEY: 'sk-test', VORN_BASE_URL: url };
    await withServer(['mcp', '--wek', 'judged.qel'], async (c) => {
      for (let i = 0; i < 2; i++) {
        const r = await c.callTool({ name: 'read_range', arguments: { ref: 'A1' } });
        assert.equal(r.isError, undefined, JSON.stringify(r.content));
        assert.equal(r.structuredContent.text[0][0], '25%');
      }
      assert.equal(asked, 1);
    }, env);
    const noKey = { ...process.env, VORN_BASE_URL: url };
    delete noKey.VORN_API_KEY;
    await withServer(['mcp', '--wek', 'judged.qel'], async (c) => {
      const r = await c.callTool({ name: 'read_range', arguments: { ref: 'A1' } });
      assert.equal(r.isError, true);
      assert.match(r.content[0].text, /--wek needs an API key/);
    }, noKey);
  } finally {
    service.close();
  }
});

const transport = new StdioClientTransport({ command: qel, args: ['mcp', '--root', dir], cwd: base, stderr: 'inherit' });
process.exit(await runChecks({ client, transport, checks, script: 'client.mjs', limitMs: 80000, cleanup: () => fs.rmSync(base, { recursive: true, force: true }) }));
