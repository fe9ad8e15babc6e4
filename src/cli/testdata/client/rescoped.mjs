// Drives `qel mcp --attach budget` (the program's path is the first argument) with the official MCP client, against
// a session the test runs in its own process, whose person lets agents edit directly and, on the agent's question,
// invites it again read only before saying yes. Exits 0 when all checks pass; otherwise prints what failed and
// exits 1.
import assert from 'node:assert/strict';
import { attached } from './attached.mjs';

const { call, ok, check, run } = attached('rescoped.mjs');

check('invited again read only, the agent takes back nothing of its own', async () => {
  const w = await ok('write_cells', { entries: [{ ref: 'B2', input: '5' }] });
  assert.equal(w.saved, true);
  // The person answers once the agent is read only: the undo after the answer meets the new scope.
  assert.deepEqual(await ok('ask', { message: 'Shall I go on?' }), { action: 'accept' });
  assert.equal((await ok('suggestions', {})).scope, 'read only');
  const undo = await call('undo', {});
  assert.equal(undo.isError, true);
  assert.match(undo.content[0].text, /^you were invited read only/);
  // A write meets the scope on the copy, a notebook run before it is asked for: each is refused its own way.
  const write = await call('write_cells', { entries: [{ ref: 'B3', input: '6' }] });
  assert.equal(write.isError, true);
  assert.match(write.content[0].text, /^you were invited read only/);
  const runs = await call('run_notebook_cell', { notebook: 'nb', cell: 1 });
  assert.equal(runs.isError, true);
  assert.match(runs.content[0].text, /outside what the person let you change \(read only\)/);
  assert.deepEqual((await ok('read_range', { ref: 'B2' })).values, [[5]]);
});

await run();
