// The work apps' MCP tool server as the tests meet it: the MCP SDK's
// streamable HTTP transport, stateless (a new server and transport for
// every request), over TLS with the test CA's certificate, behind a bearer
// check of its own: an RS256 JWT from the identity provider for this
// server's address with the scope the tool needs. Every tool answers with
// the name and arguments it received, after one logging notification.
// Each accepted call is appended to --log as one JSON line.
//
//   node mcp-server.mjs --cert=PEM --key=PEM --issuer=URL --log=FILE [--reply=json|sse]
import fs from 'node:fs';
import https from 'node:https';
import { createRemoteJWKSet, jwtVerify } from 'jose';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const args = Object.fromEntries(
  process.argv.slice(2).map((a) => {
    const [k, ...v] = a.replace(/^--/, '').split('=');
    return [k, v.join('=')];
  }),
);
if (!args.cert || !args.key || !args.issuer || !args.log) {
  process.stderr.write('usage: mcp-server.mjs --cert=PEM --key=PEM --issuer=URL --log=FILE [--reply=json|sse]\n');
  process.exit(2);
}
const jsonReplies = args.reply === 'json';
const jwks = createRemoteJWKSet(new URL(`${args.issuer}/jwks`));

const writeScope = {
  brenic_add_task: 'brenic:write',
  dravi_create_link: 'dravi:write',
  dravi_reschedule_booking: 'dravi:write',
  calyra_create_contact: 'calyra:write',
};

function refuse(res, status, message) {
  res.writeHead(status, { 'Content-Type': 'application/json', 'WWW-Authenticate': 'Bearer' });
  res.end(JSON.stringify({ error: message }));
}

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks).toString('utf8');
}

function toolServer(scopes, record) {
  const server = new Server({ name: 'norv-work-apps', version: '1.0.0' }, { capabilities: { tools: {}, logging: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: [] }));
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    const { name, arguments: toolArgs } = request.params;
    await extra.sendNotification({ method: 'notifications/message', params: { level: 'info', data: `calling ${name}` } });
    const needed = writeScope[name];
    if (needed && !scopes.includes(needed)) {
      return { isError: true, content: [{ type: 'text', text: `missing ${needed}` }] };
    }
    record({ tool: name, arguments: toolArgs ?? {} });
    return {
      content: [
        { type: 'text', text: JSON.stringify({ tool: name, arguments: toolArgs ?? {} }) },
        { type: 'image', data: 'AAAA', mimeType: 'image/png' },
        { type: 'text', text: 'end of records' },
      ],
    };
  });
  return server;
}

const httpsServer = https.createServer({ cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) });
httpsServer.on('request', async (req, res) => {
  const origin = `https://127.0.0.1:${httpsServer.address().port}`;
  if (req.method !== 'POST' || req.url !== '/mcp') return refuse(res, 404, 'not found');
  const auth = req.headers.authorization ?? '';
  if (!auth.startsWith('Bearer ')) return refuse(res, 401, 'no bearer');
  let scopes;
  try {
    const { payload } = await jwtVerify(auth.slice(7), jwks, { issuer: args.issuer, audience: origin });
    scopes = String(payload.scope ?? '').split(' ');
  } catch {
    return refuse(res, 401, 'bad bearer');
  }
  if (!scopes.includes('suite:read')) return refuse(res, 403, 'no read scope');
  const text = await readBody(req);
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    return refuse(res, 400, 'not JSON');
  }
  const seen = {
    method: body.method,
    id: body.id,
    session: req.headers['mcp-session-id'] ?? null,
    accept: req.headers.accept ?? null,
  };
  const server = toolServer(scopes, (call) => fs.appendFileSync(args.log, `${JSON.stringify({ ...seen, ...call })}\n`));
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: jsonReplies });
  res.on('close', () => {
    transport.close();
    server.close();
  });
  await server.connect(transport);
  await transport.handleRequest(req, res, body);
});
httpsServer.listen(0, '127.0.0.1', () => process.stdout.write(`${httpsServer.address().port}\n`));

process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
