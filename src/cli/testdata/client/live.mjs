// Drives `qel mcp --attach budget` (the program's path is the first argument) with the official MCP client, against
// a session the test runs in its own process: the person's side there accepts every suggestion and says yes to
// every question. Exits 0 when all checks pass; otherwise prints what failed and exits 1.
import assert from 'node:assert/strict';
import { ResourceUpdatedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';
import { attached } from './attached.mjs';

const { client, call, ok, check, run } = attached('live.mjs');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

const updated = [];
client.setNotificationHandler(ResourceUpdatedNotificationSchema, async (n) => updated.push(n.params.uri));

check('live tools in place of the file ones', async () => {
  assert.match(client.getInstructions(), /^This server is attached to a workbook open on a person's screen/);
  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  for (const t of ['focus', 'undo', 'ask', 'suggestions', 'run_notebook_cell']) assert.ok(names.includes(t), t);
  assert.ok(!names.includes('create_workbook'));
  for (const t of tools) assert.ok(!(t.inputSchema.required || []).includes('path'), t.name);
});

check('describe without a path describes the live workbook', async () => {
  const d = await ok('describe', {});
  assert.equal(d.path, 'budget');
  assert.deepEqual(d.sheets.map((s) => s.name), ['Sheet1']);
  assert.equal(d.workbooks, undefined);
});

check('a write waits as a suggestion until the person accepts it', async () => {
  await client.subscribeResource({ uri: 'qel://live/suggestions' });
  const w = await ok('write_cells', { entries: [{ ref: 'B2', input: '5' }], message: 'totals' });
  assert.equal(w.suggestion, 1);
  assert.equal(w.saved, false);
  assert.equal(w.changes.length > 0, true);
  await until('the suggestion to be settled', () => updated.includes('qel://live/suggestions'));
  const s = await ok('suggestions', {});
  assert.equal(s.scope, 'the whole workbook');
  assert.deepEqual(s.suggestions, [{ id: 1, label: 'set', message: 'totals', state: 'accepted', cells: 1, accepted: 1, rejected: 0 }]);
  const r = await client.readResource({ uri: 'qel://live/suggestions' });
  assert.equal(JSON.parse(r.contents[0].text).suggestions[0].state, 'accepted');
  const read = await ok('read_range', { ref: 'B2' });
  assert.deepEqual(read.values, [[5]]);
  // The person may accept before the write that made the suggestion has answered: its notice then rides on that
  // answer. Either way it comes exactly once.
  const next = await ok('write_cells', { entries: [{ ref: 'C2', input: '1' }], dry_run: true });
  assert.deepEqual([...(w.notices ?? []), ...(next.notices ?? [])], ['Suggestion 1 (set) was accepted']);
  const again = await ok('write_cells', { entries: [{ ref: 'C2', input: '1' }], dry_run: true });
  assert.equal(again.notices, undefined);
});

check('focus, ask and undo', async () => {
  assert.deepEqual(await ok('focus', { ref: 'Sheet1' }), { at: 'Sheet1!A1' });
  assert.deepEqual(await ok('ask', { message: 'Overwrite B2:B40?' }), { action: 'accept' });
  assert.deepEqual(await ok('undo', {}), { undone: 'set' });
  const read = await ok('read_range', { ref: 'B2' });
  assert.deepEqual(read.values, [[null]]);
  const no = await call('undo', {});
  assert.equal(no.isError, true);
  assert.match(no.content[0].text, /^you have no change of yours to undo/);
});

check('another workbook is refused', async () => {
  const r = await call('read_range', { path: 'other.qel', ref: 'A1' });
  assert.equal(r.isError, true);
  assert.match(r.content[0].text, /this server is attached to budget, open on a person's screen/);
});

await run();
