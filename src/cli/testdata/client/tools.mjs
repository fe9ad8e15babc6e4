// Attaches to the session's workbook "budget" through `qel mcp --attach` (the program's path is the first argument)
// with the official MCP client and prints the names of the tools it is offered, sorted, as one JSON line.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const qel = process.argv[2];
if (!qel) {
  console.error('usage: node tools.mjs <qel>');
  process.exit(2);
}
const client = new Client({ name: 'reader-bot', version: '1.0.0' }, { capabilities: {} });
const transport = new StdioClientTransport({ command: qel, args: ['mcp', '--attach', 'budget'], env: { ...process.env }, stderr: 'inherit' });
await client.connect(transport);
const { tools } = await client.listTools();
console.log(JSON.stringify(tools.map((t) => t.name).sort()));
await client.close();
