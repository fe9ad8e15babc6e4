// Drives `qel mcp --attach budget` (the program's path is the first argument) with the official MCP client, against
// a session the test runs in its own process, whose person lets agents edit directly and, on the agent's question,
// invites it again read only before saying yes. Exits 0 when all checks pass; otherwise prints what failed and
// exits 1.
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { runChecks } from '../../../mcpkit/testdata/client/checks.mjs';

const qel = process.argv[2];
if (!qel) {
  console.error('usage: node rescoped.mjs <qel>');
  process.exit(2);
}

const client = new Client({ name: 'sheet-bot', title: 'Sheet Bot', version: '1.0.0' }, { capabilities: {} });
const call = (name, args) => client.callTool({ name, arguments: args });
const ok = async (name, args) => {
  const r = await call(name, args);
  assert.equal(r.isError, undefined, `${name}: ${JSON.stringify(r.content)}`);
  return r.structuredContent;
};
const checks = [];
const check = (name, fn) => checks.push([name, fn]);

check('invited again read only, the agent takes back nothing of its own', async () => {
  const w = await ok('write_cells', { entries: [{ ref: 'B2', input: '5' }] });
  assert.equal(w.saved, true);
  // The person answers once the agent is read only: the undo after the answer meets the new scope.
  assert.deepEqual(await ok('ask', { message: 'Shall I go on?' }), { action: 'accept' });
  assert.equal((await ok('suggestions', {})).scope, 'read only');
  const undo = await call('undo', {});
  assert.equal(undo.isError, true);
  assert.match(undo.content[0].text, /^you were invited read only/);
  assert.deepEqual((await ok('read_range', { ref: 'B2' })).values, [[5]]);
});

const transport = new StdioClientTransport({ command: qel, args: ['mcp', '--attach', 'budget'], env: { ...process.env }, stderr: 'inherit' });
process.exit(await runChecks({ client, transport, checks, script: 'rescoped.mjs', limitMs: 60000 }));
