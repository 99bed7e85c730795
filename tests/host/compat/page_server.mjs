// page_server.mjs - serves the compat page to one browser on a free port of
// 127.0.0.1 and takes the result the page posts back (webgl_run.sh).
//
//   node page_server.mjs FOLDER PORT-FILE RESULT-FILE
//
// GET /NAME answers with the file NAME of FOLDER (page.html, input.js);
// POST /result writes the request's body to RESULT-FILE (whole: written
// beside it, then renamed) and the server ends. The port is written to
// PORT-FILE once the server listens.
//
// The browsers are told to use this server as their proxy, so that
// whatever else they ask for (updates, safe browsing lists, first-run
// pages) reaches it instead of the network: such requests and tunnels are
// refused, and each is named on stderr. The page's own requests are named
// there too ("page_server: served /page.html"), so that a page that gives
// no result shows how far the browser got with it.
import { createServer } from 'node:http';
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';

const [folder, portFile, resultFile] = process.argv.slice(2);
if (!resultFile) {
  console.error('usage: node page_server.mjs FOLDER PORT-FILE RESULT-FILE');
  process.exit(2);
}
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

const server = createServer((request, response) => {
  // A proxied request names a whole URL; the page's own requests a path.
  if (!request.url.startsWith('/')) {
    console.error(`page_server: refused ${request.method} ${request.url}`);
    response.writeHead(403).end();
    return;
  }
  const path = decodeURIComponent(request.url.split('?')[0]);
  if (request.method === 'POST' && path === '/result') {
    const parts = [];
    request.on('data', (part) => parts.push(part));
    request.on('end', () => {
      writeFileSync(resultFile + '.part', Buffer.concat(parts));
      renameSync(resultFile + '.part', resultFile);
      response.writeHead(204, { 'Connection': 'close' }).end();
      server.close();
      // The browser may hold other connections open; the result is in.
      setTimeout(() => process.exit(0), 200).unref();
    });
    return;
  }
  const name = basename(path);
  const type = types[name.slice(name.lastIndexOf('.'))];
  if (request.method !== 'GET' || path !== '/' + name || !type) {
    response.writeHead(404).end();
    return;
  }
  let body;
  try {
    body = readFileSync(join(folder, name));
  } catch {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(body);
  console.error(`page_server: served ${path}`);
});
// Tunnels (HTTPS through the proxy) are refused outright.
server.on('connect', (request, socket) => {
  console.error(`page_server: refused CONNECT ${request.url}`);
  socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
});
server.listen(0, '127.0.0.1', () => {
  writeFileSync(portFile + '.part', String(server.address().port));
  renameSync(portFile + '.part', portFile);
});
