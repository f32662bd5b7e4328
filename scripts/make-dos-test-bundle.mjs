#!/usr/bin/env node
// Writes a tiny DOS game bundle for the player's tests and benchmark: a zip holding a DOS program of a few dozen
// bytes assembled here by hand and the DOSBox configuration that starts it.
//
//   node scripts/make-dos-test-bundle.mjs OUT.jsdos [--animate]
//
// The program switches to VGA mode 13h (320x200, 256 colours) and fills the screen with colour 1 (blue). By default
// it then waits for a key and fills the screen with the next colour on each press. With --animate it fills the
// screen with the next colour after every vertical retrace instead, so that every frame the emulator makes differs.
import { writeFileSync } from 'node:fs';
import { crc32 } from 'node:zlib';

const SETUP = [
  0xfc, //             cld
  0xb8, 0x13, 0x00, // mov ax, 0013h      ; 320x200x256
  0xcd, 0x10, //       int 10h
  0xb8, 0x00, 0xa0, // mov ax, 0A000h     ; video memory
  0x8e, 0xc0, //       mov es, ax
  0xb3, 0x01, //       mov bl, 1          ; the colour
];
const FILL = [
  0x88, 0xd8, //       mov al, bl
  0x88, 0xdc, //       mov ah, bl
  0x31, 0xff, //       xor di, di
  0xb9, 0x00, 0x7d, // mov cx, 32000      ; 64000 bytes as words
  0xf3, 0xab, //       rep stosw
];
const WAIT_KEY = [
  0xb4, 0x00, //       mov ah, 0
  0xcd, 0x16, //       int 16h            ; wait for a key
];
const WAIT_RETRACE = [
  0xba, 0xda, 0x03, // mov dx, 03DAh      ; input status register
  0xec, //             in al, dx          ; while in a retrace, wait for it to end
  0xa8, 0x08, //       test al, 8
  0x75, 0xfb, //       jnz -5
  0xec, //             in al, dx          ; then wait for the next one to begin
  0xa8, 0x08, //       test al, 8
  0x74, 0xfb, //       jz -5
];

/** The program's bytes; it is loaded at offset 100h and jumps back to the fill after each wait. */
export function testProgram(animate) {
  const wait = animate ? WAIT_RETRACE : WAIT_KEY;
  const body = [...SETUP, ...FILL, ...wait, 0xfe, 0xc3 /* inc bl */];
  const jumpFrom = body.length + 2;
  const back = SETUP.length - jumpFrom; // jmp short to the fill
  return Uint8Array.from([...body, 0xeb, back & 0xff]);
}

export const PROGRAM_NAME = 'FILL.COM';

export const DOSBOX_CONF = `[sdl]
autolock=false

[dosbox]
machine=svga_s3
memsize=16

[cpu]
core=normal
cputype=auto
cycles=fixed 20000

[mixer]
nosound=false
rate=44100

[autoexec]
echo off
mount c .
c:
${PROGRAM_NAME}
`;

// A zip archive of stored (uncompressed) entries: enough for a handful of small files.
export function zip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data } of files) {
    const nameBytes = Buffer.from(name, 'utf8');
    const isDir = name.endsWith('/');
    const crc = isDir ? 0 : crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4); // version needed
    local.writeUInt16LE(0, 6); // flags
    local.writeUInt16LE(0, 8); // stored
    local.writeUInt16LE(0, 10); // time
    local.writeUInt16LE(0x21, 12); // date: 1980-01-01
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    local.writeUInt16LE(0, 28);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4); // made by
    central.writeUInt16LE(20, 6); // needed
    central.writeUInt16LE(0, 8);
    central.writeUInt16LE(0, 10);
    central.writeUInt16LE(0, 12);
    central.writeUInt16LE(0x21, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(isDir ? 0x10 : 0, 38); // external attributes: MS-DOS directory bit
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, Buffer.from(data));
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const centralSize = centrals.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

export function testBundle({ animate = false } = {}) {
  return zip([
    { name: '.jsdos/', data: Buffer.alloc(0) },
    { name: '.jsdos/dosbox.conf', data: Buffer.from(DOSBOX_CONF, 'utf8') },
    { name: PROGRAM_NAME, data: testProgram(animate) },
  ]);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const out = process.argv[2];
  if (!out) {
    console.error('usage: make-dos-test-bundle.mjs OUT.jsdos [--animate]');
    process.exit(2);
  }
  writeFileSync(out, testBundle({ animate: process.argv.includes('--animate') }));
}
