// Drives the demo server (its path is the first argument) with the official MCP client over standard streams,
// and checks every answer. Exits 0 when all checks pass; otherwise prints what failed and exits 1.
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import {
  ElicitRequestSchema,
  ListRootsRequestSchema,
  ResourceListChangedNotificationSchema,
  ResourceUpdatedNotificationSchema,
  McpError,
} from '@modelcontextprotocol/sdk/types.js';
import { runChecks } from './checks.mjs';

const server = process.argv[2];
if (!server) {
  console.error('usage: node client.mjs <demo server>');
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

const client = new Client(
  { name: 'mcpkit-test', title: 'mcpkit test client', version: '1.0.0' },
  { capabilities: { roots: { listChanged: true }, elicitation: {} } },
);
let roots = [{ uri: 'file:///work/a', name: 'a' }];
client.setRequestHandler(ListRootsRequestSchema, async () => ({ roots }));
const asked = [];
client.setRequestHandler(ElicitRequestSchema, async (req) => {
  asked.push(req.params);
  if (req.params.message.includes('decline')) return { action: 'decline' };
  return { action: 'accept', content: { ok: true } };
});
const updated = [];
client.setNotificationHandler(ResourceUpdatedNotificationSchema, async (n) => updated.push(n.params.uri));
let resourcesChanged = 0;
client.setNotificationHandler(ResourceListChangedNotificationSchema, async () => resourcesChanged++);

const checks = [];
function check(name, fn) {
  checks.push([name, fn]);
}

check('handshake', async () => {
  assert.deepEqual(client.getServerVersion(), { name: 'demo', title: 'Demo server', version: '1.2.3' });
  const caps = client.getServerCapabilities();
  assert.deepEqual(caps.tools, { listChanged: true });
  assert.deepEqual(caps.resources, { listChanged: true, subscribe: true });
  assert.deepEqual(caps.prompts, { listChanged: true });
  assert.deepEqual(caps.extensions, { 'io.modelcontextprotocol/ui': {} });
  assert.equal(client.getInstructions(), 'A demo server.');
  await client.ping();
});

check('tools/list', async () => {
  const { tools } = await client.listTools();
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.deepEqual(Object.keys(byName), ['add', 'greet', 'fail', 'roots', 'ask', 'wait', 'stats', 'touch', 'grow', 'links']);
  assert.deepEqual(byName.add.inputSchema.required, ['a', 'b']);
  assert.equal(byName.add.inputSchema.properties.a.description, 'the first number');
  assert.equal(byName.add.inputSchema.additionalProperties, false);
  assert.deepEqual(byName.add.annotations, { readOnlyHint: true, idempotentHint: true });
  // Embedded fields sit at the top level; omissible ones are optional.
  assert.deepEqual(byName.greet.inputSchema.required, ['name']);
  assert.deepEqual(Object.keys(byName.greet.inputSchema.properties).sort(), ['also', 'excited', 'name']);
  assert.equal(byName.greet._meta['ui/resourceUri'], 'ui://demo/view');
  assert.equal(byName.links.outputSchema, undefined);
});

check('typed tool call', async () => {
  const r = await client.callTool({ name: 'add', arguments: { a: 2, b: 3.5 } });
  assert.equal(r.isError, undefined);
  assert.deepEqual(r.structuredContent, { sum: 5.5 });
  assert.deepEqual(JSON.parse(r.content[0].text), { sum: 5.5 });
  const g = await client.callTool({ name: 'greet', arguments: { name: 'Ada', also: ['Bo'], excited: true } });
  assert.equal(g.structuredContent.greeting, 'Hello, Ada and Bo!');
  assert.deepEqual(g._meta, { 'demo/view': { title: 'Hello, Ada and Bo!' } });
});

check('arguments refused before the handler', async () => {
  for (const args of [{ a: 'x', b: 1 }, { a: 1 }, { a: 1, b: 2, c: 3 }]) {
    const r = await client.callTool({ name: 'add', arguments: args });
    assert.equal(r.isError, true, JSON.stringify(args));
    assert.match(r.content[0].text, /invalid arguments for add/);
  }
});

check('handler error is a tool error', async () => {
  const r = await client.callTool({ name: 'fail', arguments: {} });
  assert.equal(r.isError, true);
  assert.equal(r.content[0].text, 'the demo failed on purpose');
});

check('unknown tool is a protocol error', async () => {
  await assert.rejects(client.callTool({ name: 'nope', arguments: {} }), (e) => e instanceof McpError && e.code === -32602);
});

check('roots and roots/list_changed', async () => {
  let r = await client.callTool({ name: 'roots', arguments: {} });
  assert.deepEqual(r.structuredContent, { roots: [{ uri: 'file:///work/a', name: 'a' }] });
  roots = [{ uri: 'file:///work/b' }];
  await client.sendRootsListChanged();
  await until('the roots change to be seen', async () => {
    const s = await client.callTool({ name: 'stats', arguments: {} });
    return s.structuredContent.rootsChanged === 1;
  });
  r = await client.callTool({ name: 'roots', arguments: {} });
  assert.deepEqual(r.structuredContent, { roots: [{ uri: 'file:///work/b' }] });
});

check('elicitation', async () => {
  const schema = { type: 'object', properties: { ok: { type: 'boolean' } }, required: ['ok'] };
  let r = await client.callTool({ name: 'ask', arguments: { message: 'Overwrite B2:B40?', requestedSchema: schema } });
  assert.deepEqual(r.structuredContent, { action: 'accept', content: { ok: true } });
  assert.equal(asked[0].message, 'Overwrite B2:B40?');
  assert.deepEqual(asked[0].requestedSchema, schema);
  r = await client.callTool({ name: 'ask', arguments: { message: 'please decline' } });
  assert.deepEqual(r.structuredContent, { action: 'decline' });
});

check('cancellation of a running call', async () => {
  const ac = new AbortController();
  const call = client.callTool({ name: 'wait', arguments: {} }, undefined, { signal: ac.signal });
  await until('the call to start', async () => (await client.callTool({ name: 'stats', arguments: {} })).structuredContent.waiting === 1);
  ac.abort('enough');
  await assert.rejects(call);
  await until('the call to see its cancellation', async () => {
    const s = await client.callTool({ name: 'stats', arguments: {} });
    return s.structuredContent.cancelled === 1 && s.structuredContent.waiting === 0;
  });
});

check('resources', async () => {
  const { resources } = await client.listResources();
  assert.deepEqual(resources.map((r) => r.uri), ['demo://readme', 'ui://demo/view']);
  assert.equal(resources[0].title, 'Read me');
  const { resourceTemplates } = await client.listResourceTemplates();
  assert.deepEqual(resourceTemplates, [
    { uriTemplate: 'demo://notes/{name}', name: 'note', description: 'A note by name', mimeType: 'text/plain' },
  ]);
  let r = await client.readResource({ uri: 'demo://readme' });
  assert.deepEqual(r.contents, [{ uri: 'demo://readme', mimeType: 'text/plain', text: 'This is the demo.' }]);
  r = await client.readResource({ uri: 'demo://notes/shopping%20list' });
  assert.equal(r.contents[0].text, 'note shopping%20list');
  r = await client.readResource({ uri: 'ui://demo/view' });
  assert.equal(r.contents[0].mimeType, 'text/html;profile=mcp-app');
  assert.equal(r.contents[0]._meta.ui.prefersBorder, true);
  for (const uri of ['demo://notes/missing', 'demo://notes/a/b', 'other://x']) {
    await assert.rejects(client.readResource({ uri }), (e) => {
      assert.equal(e.code, -32602, uri);
      assert.deepEqual(e.data, { uri });
      return true;
    });
  }
});

check('resource list changes', async () => {
  const before = resourcesChanged;
  await client.callTool({ name: 'grow', arguments: {} });
  await until('resources/list_changed', async () => resourcesChanged > before);
  const { resources } = await client.listResources();
  assert.ok(resources.some((r) => r.uri === 'demo://extra'));
});

check('subscriptions', async () => {
  await client.subscribeResource({ uri: 'demo://readme' });
  await client.callTool({ name: 'touch', arguments: { uri: 'demo://other' } });
  await client.callTool({ name: 'touch', arguments: { uri: 'demo://readme' } });
  await until('resources/updated', async () => updated.length > 0);
  assert.deepEqual(updated, ['demo://readme']);
  await client.unsubscribeResource({ uri: 'demo://readme' });
  await client.callTool({ name: 'touch', arguments: { uri: 'demo://readme' } });
  await client.ping();
  assert.deepEqual(updated, ['demo://readme']);
});

check('content kinds', async () => {
  const r = await client.callTool({ name: 'links', arguments: {} });
  assert.deepEqual(r.content.map((c) => c.type), ['text', 'resource_link', 'resource']);
  assert.equal(r.content[1].uri, 'demo://readme');
  assert.equal(r.content[2].resource.text, 'inline note');
});

check('prompts', async () => {
  const { prompts } = await client.listPrompts();
  assert.equal(prompts.length, 1);
  assert.deepEqual(prompts[0].arguments, [
    { name: 'topic', description: 'what to review', required: true },
    { name: 'tone', description: 'how' },
  ]);
  const p = await client.getPrompt({ name: 'review', arguments: { topic: 'the tests' } });
  assert.equal(p.description, 'review');
  assert.deepEqual(p.messages, [{ role: 'user', content: { type: 'text', text: 'Review the tests kindly.' } }]);
  await assert.rejects(client.getPrompt({ name: 'nope' }), (e) => e.code === -32602);
});

const transport = new StdioClientTransport({ command: server, args: [], stderr: 'inherit' });
process.exit(await runChecks({ client, transport, checks, script: 'client.mjs', limitMs: 60000 }));
