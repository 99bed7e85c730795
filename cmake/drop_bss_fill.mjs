// drop_bss_fill.mjs - takes the zeroing of the static storage (.bss) out of
// a module that wasm-ld linked for shared memory, in place.
//
//   node drop_bss_fill.mjs MODULE.wasm
//
// With shared memory the linker makes every data segment passive and writes
// a start function that, in the first instance on a memory only (a flag in
// memory, taken by compare-and-swap, the other instances waiting on it),
// copies the data segments in and then zeroes the static storage with one
// memory.fill. That fill writes every page of the static storage, several
// hundred megabytes that the render never touches, and so makes them all
// resident. The memory the scripts give a module is always a new
// WebAssembly.Memory, which is zero already, so the fill is dropped: its
// three operands are dropped instead (the same length of code). The copying
// of the data, the flag and the waiting stay as the linker wrote them.
//
// Exits 1, leaving the module as it was, when the start function is not
// the linker's (no memory.init, or more than one fill).
import { readFileSync, writeFileSync } from 'node:fs';

const file = process.argv[2];
if (!file) {
  console.error('usage: node drop_bss_fill.mjs MODULE.wasm');
  process.exit(2);
}
const bytes = readFileSync(file);
const fail = (why) => {
  console.error(`drop_bss_fill.mjs: ${file}: ${why}`);
  process.exit(1);
};

function leb(at) {
  let value = 0, shift = 0, byte;
  do {
    byte = bytes[at++];
    value += (byte & 0x7f) * 2 ** shift;
    shift += 7;
  } while (byte & 0x80);
  return [value, at];
}
function skipName(at) {
  const [length, next] = leb(at);
  return next + length;
}

// The sections the start function is found by: the imported functions
// (which come first in the function index space), the start function's
// index, and the code section.
let importedFunctions = 0, start = -1, code = -1;
for (let at = 8; at < bytes.length;) {
  const id = bytes[at];
  const [size, body] = leb(at + 1);
  if (id === 2) {
    let [count, p] = leb(body);
    for (let i = 0; i < count; ++i) {
      p = skipName(skipName(p));
      const kind = bytes[p++];
      if (kind === 0) {
        [, p] = leb(p);
        ++importedFunctions;
      } else if (kind === 1) {      // table: element type, limits
        const flags = bytes[p + 1];
        [, p] = leb(p + 2);
        if (flags & 1) [, p] = leb(p);
      } else if (kind === 2) {      // memory: limits
        const flags = bytes[p];
        [, p] = leb(p + 1);
        if (flags & 1) [, p] = leb(p);
      } else if (kind === 3) {      // global: type, mutability
        p += 2;
      } else {                      // tag: attribute, type
        [, p] = leb(p + 1);
      }
    }
  } else if (id === 8) {
    [start] = leb(body);
  } else if (id === 10) {
    code = body;
  }
  at = body + size;
}
if (start < 0) {
  console.log(`${file}: no start function, nothing zeroed`);
  process.exit(0);
}
if (code < 0 || start < importedFunctions) fail('the start function has no body here');

// The start function's body.
let [count, p] = leb(code);
const index = start - importedFunctions;
if (index >= count) fail('the start function is past the code section');
for (let i = 0; i < index; ++i) {
  const [size, next] = leb(p);
  p = next + size;
}
const [size, first] = leb(p);
const end = first + size;

// memory.init (fc 08) says it is the linker's; the fill is
// i32.const address, i32.const 0, i32.const length, memory.fill 0.
const body = bytes.subarray(first, end);
const has = (a, b) => body.some((x, k) => x === a && body[k + 1] === b);
if (!has(0xfc, 0x08)) fail('the start function copies no data segment: not the linker\'s');
const fills = [];
for (let k = 0; k + 2 < body.length; ++k)
  if (body[k] === 0xfc && body[k + 1] === 0x0b && body[k + 2] === 0x00) fills.push(k);
if (fills.length === 0) {
  console.log(`${file}: the start function zeroes nothing`);
  process.exit(0);
}
if (fills.length > 1) fail(`the start function has ${fills.length} fills, where the linker writes one`);
const at = fills[0];
// Checks the operands before it: three i32.const, the middle one 0.
let q = at;
const constants = [];
for (let n = 0; n < 3; ++n) {
  // Walks back over one signed LEB128 and its opcode (41).
  let s = q - 1;
  if (body[s] & 0x80) fail('the fill\'s operands are not constants');
  while (s > 0 && body[s - 1] & 0x80) --s;
  if (body[s - 1] !== 0x41) fail('the fill\'s operands are not constants');
  constants.unshift(body.subarray(s, q));
  q = s - 1;
}
if (constants[1].length !== 1 || constants[1][0] !== 0) fail('the fill writes something other than zero');
const length = constants[2].reduce((v, b, k) => v + (b & 0x7f) * 2 ** (7 * k), 0);
body[at] = body[at + 1] = body[at + 2] = 0x1a;  // drop, drop, drop
writeFileSync(file, bytes);
console.log(`${file}: the start function no longer zeroes ${length} bytes of static storage`);
