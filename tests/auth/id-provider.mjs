// Norv ID as the tests meet it: oidc-provider on 127.0.0.1 over TLS with the
// test CA's certificate, the suite's routes, one native public client for the
// suite's sign-in, and what the assistant's connect flow needs besides: open
// dynamic registration and resource indicators for tool servers on 127.0.0.1
// (JWT access tokens for that audience). Prints its port on standard output
// when it is ready; ends when standard input closes (so it never outlives the
// test that started it).
//
//   node id-provider.mjs --cert=PEM --key=PEM [--access-ttl=SECS] [--id-ttl=SECS] [--sub=NAME:EMAIL]...
import fs from 'node:fs';
import https from 'node:https';
import Provider, { errors } from 'oidc-provider';

const args = {};
const emails = {};
for (const a of process.argv.slice(2)) {
  const [k, ...v] = a.replace(/^--/, '').split('=');
  if (k === 'sub') {
    const [sub, email] = v.join('=').split(':');
    emails[sub] = email;
  } else {
    args[k] = v.join('=');
  }
}
if (!args.cert || !args.key) {
  process.stderr.write('usage: id-provider.mjs --cert=PEM --key=PEM [--access-ttl=SECS] [--id-ttl=SECS] [--sub=NAME:EMAIL]...\n');
  process.exit(2);
}
const accessTtl = Number(args['access-ttl'] ?? 30);
const idTtl = Number(args['id-ttl'] ?? 3600);
const toolScopes = ['suite:read', 'brenic:write', 'dravi:write', 'calyra:write'];

const server = https.createServer({ cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) });
server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  const provider = new Provider(`https://127.0.0.1:${port}`, {
    clients: [
      {
        client_id: 'norv-suite',
        application_type: 'native',
        token_endpoint_auth_method: 'none',
        grant_types: ['authorization_code', 'refresh_token'],
        response_types: ['code'],
        // Native loopback redirects match on any port.
        redirect_uris: ['http://127.0.0.1/callback'],
      },
    ],
    routes: {
      authorization: '/api/auth/oauth2/authorize',
      token: '/api/auth/oauth2/token',
      registration: '/api/auth/oauth2/register',
    },
    pkce: { required: () => true },
    scopes: ['openid', 'offline_access', 'profile', 'email', ...toolScopes],
    claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name'] },
    // The suite reads email and name from the ID token itself.
    conformIdTokenClaims: false,
    findAccount: async (_ctx, sub) => ({
      accountId: sub,
      claims: async () => ({ sub, email: emails[sub] ?? `${sub}@example.com`, email_verified: true, name: `Test ${sub}` }),
    }),
    // Registered clients are native apps with loopback redirects.
    clientDefaults: { application_type: 'native', grant_types: ['authorization_code'], response_types: ['code'] },
    ttl: {
      AccessToken: accessTtl,
      IdToken: idTtl,
      RefreshToken: 3600,
      AuthorizationCode: 60,
      Interaction: 600,
      Session: 600,
      Grant: 3600,
    },
    rotateRefreshToken: true,
    // Norv ID grants offline access on the scope alone; OIDC's rule of
    // also requiring prompt=consent would drop it for the suite's request.
    issueRefreshToken: async (_ctx, client) => client.grantTypeAllowed('refresh_token'),
    features: {
      devInteractions: { enabled: true },
      registration: { enabled: true },
      resourceIndicators: {
        enabled: true,
        // No resource asked (the suite's own sign-in): a token for userinfo.
        defaultResource: (_ctx, _client, oneOf) => oneOf,
        useGrantedResource: () => true,
        getResourceServerInfo: (_ctx, resource) => {
          if (!resource.startsWith('https://127.0.0.1:')) throw new errors.InvalidTarget();
          return {
            scope: toolScopes.join(' '),
            audience: resource,
            accessTokenTTL: accessTtl,
            accessTokenFormat: 'jwt',
            jwt: { sign: { alg: 'RS256' } },
          };
        },
      },
    },
    cookies: { keys: ['norv-test-cookies'] },
  });
  server.on('request', provider.callback());
  process.stdout.write(`${port}\n`);
});

process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
