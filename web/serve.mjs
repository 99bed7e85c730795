// serve.mjs - serves the page's folder on localhost, with the headers that
// make the page cross-origin isolated (so that its workers share memory).
//
//   node serve.mjs FOLDER [PORT] [--not-isolated] [--check]
//
// PORT 0 (the default) takes a free one. Prints the page's address as its
// first line once it listens, or one line on stderr and exits 1 when the
// port is taken; --not-isolated leaves the two headers out, as
// a plain static host would. Answers only GET and HEAD of files in FOLDER.
// --check only tries the port (exit 0 when it could listen, 1 with the
// line as above), so that ./play can say so before it builds the page.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';

const args = process.argv.slice(2);
const isolated = !args.includes('--not-isolated');
const checkOnly = args.includes('--check');
const [folder, port = '0'] = args.filter((a) => !a.startsWith('--'));
if (!folder) {
  console.error('usage: node serve.mjs FOLDER [PORT] [--not-isolated] [--check]');
  process.exit(2);
}
const root = resolve(folder);
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.wasm': 'application/wasm' };

const server = createServer(async (request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://localhost').pathname));
  const file = join(root, path.endsWith('/') ? `${path}index.html` : path);
  const headers = { 'Cache-Control': 'no-store', 'Cross-Origin-Resource-Policy': 'same-origin' };
  if (isolated) {
    headers['Cross-Origin-Opener-Policy'] = 'same-origin';
    headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
  }
  if ((request.method !== 'GET' && request.method !== 'HEAD') || !file.startsWith(root)) {
    response.writeHead(405, headers).end();
    return;
  }
  try {
    const body = await readFile(file);
    headers['Content-Type'] = types[extname(file)] || 'application/octet-stream';
    response.writeHead(200, headers).end(request.method === 'HEAD' ? undefined : body);
  } catch {
    response.writeHead(404, headers).end();
  }
});
// A port that is taken, or one this user may not open, is said in one line.
server.on('error', (error) => {
  const why = { EADDRINUSE: 'is taken by another program', EACCES: 'may not be opened by this user' }[error.code];
  console.error(why ? `serve.mjs: port ${port} ${why}; give another (node serve.mjs FOLDER PORT, or ./play --web PORT)`
                    : `serve.mjs: cannot listen on port ${port}: ${error.message}`);
  process.exit(1);
});
server.listen(Number(port), '127.0.0.1', () => {
  if (checkOnly) return server.close();
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
