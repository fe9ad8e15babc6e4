// Drives `qel mcp --attach budget` (the program's path is the first argument) with the official MCP client, against
// the person's qel on a terminal, who lets agents edit directly and, once the agent's change shows, invites it again
// to the sheet Notes only. Exits 0 when all checks pass; otherwise prints what failed and exits 1.
import assert from 'node:assert/strict';
import { attached } from './attached.mjs';

const { call, ok, check, run } = attached('narrowed.mjs');

check('invited again to another sheet, the agent takes back nothing outside it', async () => {
  const w = await ok('write_cells', { entries: [{ ref: 'Sheet1!B2', input: '4242' }] });
  assert.equal(w.saved, true);
  // The person narrows the scope on the screen once the change shows there.
  let scope = (await ok('suggestions', {})).scope;
  while (scope === 'the whole workbook') {
    await new Promise((done) => setTimeout(done, 50));
    scope = (await ok('suggestions', {})).scope;
  }
  assert.equal(scope, 'sheet Notes');
  const undo = await call('undo', {});
  assert.equal(undo.isError, true);
  assert.equal(
    undo.content[0].text,
    'the change changes Sheet1!B2, outside what the person let you change (sheet Notes): keep to it, or ask them ' +
      'to invite you with a wider scope',
  );
  // Writing the same cell again meets the same words.
  const again = await call('write_cells', { entries: [{ ref: 'Sheet1!B2', input: '1' }] });
  assert.equal(again.isError, true);
  assert.equal(again.content[0].text, undo.content[0].text);
  assert.deepEqual((await ok('read_range', { ref: 'Sheet1!B2' })).values, [[4242]]);
});

await run();
