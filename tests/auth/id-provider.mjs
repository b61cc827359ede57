// Norv ID as the tests meet it: oidc-provider on 127.0.0.1 over TLS with the
// test CA's certificate, the suite's routes, and one native public client.
// Prints its port on standard output when it is ready; ends when standard
// input closes (so it never outlives the test that started it).
//
//   node id-provider.mjs --cert=PEM --key=PEM [--access-ttl=SECS] [--id-ttl=SECS]
import fs from 'node:fs';
import https from 'node:https';
import Provider from 'oidc-provider';

const args = Object.fromEntries(
  process.argv.slice(2).map((a) => {
    const [k, ...v] = a.replace(/^--/, '').split('=');
    return [k, v.join('=')];
  }),
);
if (!args.cert || !args.key) {
  process.stderr.write('usage: id-provider.mjs --cert=PEM --key=PEM [--access-ttl=SECS] [--id-ttl=SECS]\n');
  process.exit(2);
}
const accessTtl = Number(args['access-ttl'] ?? 30);
const idTtl = Number(args['id-ttl'] ?? 3600);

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
    routes: { authorization: '/api/auth/oauth2/authorize', token: '/api/auth/oauth2/token' },
    pkce: { required: () => true },
    scopes: ['openid', 'offline_access', 'profile', 'email'],
    claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name'] },
    // The suite reads email and name from the ID token itself.
    conformIdTokenClaims: false,
    findAccount: async (_ctx, sub) => ({
      accountId: sub,
      claims: async () => ({ sub, email: `${sub}@example.com`, email_verified: true, name: `Test ${sub}` }),
    }),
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
    features: { devInteractions: { enabled: true } },
    cookies: { keys: ['norv-test-cookies'] },
  });
  server.on('request', provider.callback());
  process.stdout.write(`${port}\n`);
});

process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
