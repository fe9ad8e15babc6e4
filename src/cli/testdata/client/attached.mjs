// What the scripts that drive `qel mcp --attach budget` (the program's path is their first argument) share: the
// official MCP client, its calls, and the named checks it runs in order once connected.
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { runChecks } from '../../../mcpkit/testdata/client/checks.mjs';

export function attached(script) {
  const qel = process.argv[2];
  if (!qel) {
    console.error(`usage: node ${script} <qel>`);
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
  // Connects, runs the checks and exits 0 when all pass; otherwise prints what failed and exits 1.
  const run = async () => {
    const transport = new StdioClientTransport({ command: qel, args: ['mcp', '--attach', 'budget'], env: { ...process.env }, stderr: 'inherit' });
    process.exit(await runChecks({ client, transport, checks, script, limitMs: 60000 }));
  };
  return { client, call, ok, check, run };
}
