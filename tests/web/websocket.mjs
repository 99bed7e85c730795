// websocket.mjs - a minimal WebSocket client (RFC 6455) on a plain TCP
// socket, enough for a browser's remote protocol on localhost: text
// messages both ways, of any length and in any number of fragments, pings
// answered; no extensions, no TLS.
//
//   const ws = await connectWebSocket('ws://127.0.0.1:PORT/session');
//   ws.onMessage = (text) => { ... };   // each whole message
//   ws.onClose = (why) => { ... };      // the connection ended
//   ws.send(text);
//   ws.close();
import { createHash, randomBytes } from 'node:crypto';
import { connect } from 'node:net';

const acceptSuffix = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

// One frame as a client sends it: final, masked with a fresh key.
function encodeFrame(opcode, payload) {
  const length = payload.length;
  const size = length < 126 ? 2 : length < 65536 ? 4 : 10;
  const frame = Buffer.alloc(size + 4 + length);
  frame[0] = 0x80 | opcode;
  if (length < 126) frame[1] = 0x80 | length;
  else if (length < 65536) { frame[1] = 0x80 | 126; frame.writeUInt16BE(length, 2); }
  else { frame[1] = 0x80 | 127; frame.writeBigUInt64BE(BigInt(length), 2); }
  const mask = randomBytes(4);
  mask.copy(frame, size);
  for (let i = 0; i < length; i++) frame[size + 4 + i] = payload[i] ^ mask[i & 3];
  return frame;
}

export function connectWebSocket(url) {
  const { hostname, port, pathname, search } = new URL(url);
  const key = randomBytes(16).toString('base64');
  const accept = createHash('sha1').update(key + acceptSuffix).digest('base64');
  const socket = connect(Number(port), hostname);
  const ws = {
    onMessage: () => {},
    onClose: () => {},
    send: (text) => socket.write(encodeFrame(1, Buffer.from(text, 'utf8'))),
    close: () => { socket.write(encodeFrame(8, Buffer.alloc(0))); socket.end(); },
  };
  return new Promise((resolve, reject) => {
    let open = false, closed = false;
    // What has arrived and not been taken, and how many bytes the next step
    // needs: the chunks are joined only once that many are there, so that a
    // message of megabytes is copied once, not once per chunk.
    let chunks = [], total = 0, need = 1;
    let pieces = [];  // the fragments of the message under way
    const ended = (why) => {
      if (closed) return;
      closed = true;
      if (open) ws.onClose(why);
      else reject(new Error(`no WebSocket at ${url}: ${why}`));
    };
    socket.on('connect', () => socket.write(
      `GET ${pathname}${search} HTTP/1.1\r\nHost: ${hostname}:${port}\r\nUpgrade: websocket\r\n` +
      `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`));
    socket.on('error', (error) => ended(error.message));
    socket.on('close', () => ended('the connection closed'));
    socket.on('data', (data) => {
      chunks.push(data);
      total += data.length;
      if (total < need) return;
      let buffer = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks);
      if (!open) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) { chunks = [buffer]; need = total + 1; return; }
        const head = buffer.toString('latin1', 0, end);
        if (!/^HTTP\/1\.1 101/.test(head) || !head.includes(accept)) {
          socket.destroy();
          return ended(`the upgrade was refused: ${head.split('\r\n')[0]}`);
        }
        open = true;
        resolve(ws);
        buffer = buffer.subarray(end + 4);
      }
      for (;;) {
        need = 2;
        if (buffer.length < 2) break;
        const fin = buffer[0] & 0x80, opcode = buffer[0] & 15, masked = buffer[1] & 0x80;
        let length = buffer[1] & 127, at = 2;
        if (length === 126) {
          need = 4;
          if (buffer.length < need) break;
          length = buffer.readUInt16BE(2);
          at = 4;
        } else if (length === 127) {
          need = 10;
          if (buffer.length < need) break;
          length = Number(buffer.readBigUInt64BE(2));
          at = 10;
        }
        const mask = masked ? buffer.subarray(at, at + 4) : null;
        if (masked) at += 4;
        need = at + length;
        if (buffer.length < need) break;
        const payload = Buffer.from(buffer.subarray(at, at + length));
        if (mask) for (let i = 0; i < length; i++) payload[i] ^= mask[i & 3];
        buffer = buffer.subarray(at + length);
        if (opcode === 0 || opcode === 1) {
          pieces.push(payload);
          if (fin) {
            const text = Buffer.concat(pieces).toString('utf8');
            pieces = [];
            ws.onMessage(text);
          }
        } else if (opcode === 8) {
          socket.end();
          ended('the other end closed it');
          return;
        } else if (opcode === 9) socket.write(encodeFrame(10, payload));
      }
      chunks = buffer.length ? [buffer] : [];
      total = buffer.length;
    });
  });
}
