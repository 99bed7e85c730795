// serve.mjs - serves the page's folder on localhost, with the headers that
// make the page cross-origin isolated (so that its workers share memory).
//
//   node serve.mjs FOLDER [PORT] [--not-isolated]
//
// PORT 0 (the default) takes a free one. Prints the page's address as its
// first line once it listens; --not-isolated leaves the two headers out, as
// a plain static host would. Answers only GET and HEAD of files in FOLDER.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';

const args = process.argv.slice(2);
const isolated = !args.includes('--not-isolated');
const [folder, port = '0'] = args.filter((a) => !a.startsWith('--'));
if (!folder) {
  console.error('usage: node serve.mjs FOLDER [PORT] [--not-isolated]');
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
server.listen(Number(port), '127.0.0.1', () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
