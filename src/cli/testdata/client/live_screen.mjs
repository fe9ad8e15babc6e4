// An agent attached with `qel mcp --attach budget` (the program's path is the first argument, another name to
// attach to the second) to a person's qel on a terminal: its write waits as a suggestion until the person accepts it there, and then it hears of it. Prints
// "suggested" once its write is on the board; exits 0 when all checks pass.
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ResourceUpdatedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

const qel = process.argv[2];
const name = process.argv[3] || 'budget';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const client = new Client({ name: 'sheet-bot', version: '1.0.0' }, { capabilities: {} });
const updated = [];
client.setNotificationHandler(ResourceUpdatedNotificationSchema, async (n) => updated.push(n.params.uri));
const ok = async (name, args) => {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.isError, undefined, `${name}: ${JSON.stringify(r.content)}`);
  return r.structuredContent;
};
const timer = setTimeout(() => {
  console.error('live_screen.mjs: timed out');
  process.exit(1);
}, 100000);
try {
  await client.connect(new StdioClientTransport({ command: qel, args: ['mcp', '--attach', name], env: { ...process.env }, stderr: 'inherit' }));
  await client.subscribeResource({ uri: 'qel://live/suggestions' });
  const w = await ok('write_cells', { entries: [{ ref: 'B2', input: '42' }], message: 'the total' });
  assert.equal(w.suggestion, 1);
  console.log('suggested');
  while (!updated.includes('qel://live/suggestions')) await sleep(50);
  const s = await ok('suggestions', {});
  assert.equal(s.suggestions[0].state, 'accepted');
  const next = await ok('write_cells', { entries: [{ ref: 'C2', input: '1' }], dry_run: true });
  assert.deepEqual(next.notices, ['Suggestion 1 (set) was accepted']);
  assert.deepEqual(await ok('ask', { message: 'Overwrite B2:B40?' }), { action: 'accept' });
  console.log('ok');
} catch (e) {
  console.log(`FAIL ${e && e.stack ? e.stack : e}`);
  process.exit(1);
}
clearTimeout(timer);
await client.close();
process.exit(0);
