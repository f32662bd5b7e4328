#!/usr/bin/env node
// Draws the default wallpaper: dark-brown waves under a warm amber glow with a few soft light dots, 2730x1535,
// as an RGB PNG. Plain Node only (zlib for the deflate stream). The picture is a pure function of the fixed seed,
// so running the script again gives the same bytes.
//
//   node scripts/gen-wallpaper.mjs [--if-missing] [output.png]   (default: src-ui/public/wallpapers/default.png)

import { mkdirSync, writeFileSync, existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const WIDTH = 2730;
const HEIGHT = 1535;
const SEED = 0x7a5e11;

// ---- PNG encoding ----

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes, crc = 0xffffffff) {
  for (let i = 0; i < bytes.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return crc;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  data.copy(out, 8);
  const crc = crc32(data, crc32(Buffer.from(type, "latin1"))) ^ 0xffffffff;
  out.writeUInt32BE(crc >>> 0, 8 + data.length);
  return out;
}

// Each row gets the filter (None, Sub or Up) whose output has the smallest sum of absolute values, the usual
// cheap predictor of what deflate compresses best.
function filterRows(rgb, width, height) {
  const stride = width * 3;
  const out = Buffer.alloc((stride + 1) * height);
  const candidate = [Buffer.alloc(stride), Buffer.alloc(stride), Buffer.alloc(stride)];
  for (let y = 0; y < height; y++) {
    const row = y * stride;
    const prev = row - stride;
    const score = [0, 0, 0];
    for (let i = 0; i < stride; i++) {
      const raw = rgb[row + i];
      const left = i >= 3 ? rgb[row + i - 3] : 0;
      const up = y > 0 ? rgb[prev + i] : 0;
      const values = [raw, (raw - left) & 0xff, (raw - up) & 0xff];
      for (let f = 0; f < 3; f++) {
        candidate[f][i] = values[f];
        score[f] += values[f] < 128 ? values[f] : 256 - values[f];
      }
    }
    const best = score.indexOf(Math.min(...score));
    const at = y * (stride + 1);
    out[at] = [0, 1, 2][best];
    candidate[best].copy(out, at + 1);
  }
  return out;
}

function encodePng(rgb, width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // truecolour RGB
  header[10] = 0; // deflate
  header[11] = 0; // adaptive filtering
  header[12] = 0; // not interlaced
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(filterRows(rgb, width, height), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// ---- the picture ----

function random(seed) {
  let s = seed >>> 0;
  return () => {
    // mulberry32
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const smooth = (e0, e1, x) => {
  const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
};
const mix = (a, b, t) => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];

function draw(width, height) {
  const rand = random(SEED);
  const aspect = width / height;

  // Wave layers from back to front: each is a curve across the picture, filled below with a deeper brown.
  const layers = Array.from({ length: 6 }, (_, k) => ({
    base: 0.38 + k * 0.105,
    amp: 0.05 + 0.02 * rand(),
    freq: 0.8 + 0.5 * rand(),
    phase: rand() * Math.PI * 2,
    amp2: 0.015 + 0.01 * rand(),
    freq2: 2.2 + 1.5 * rand(),
    phase2: rand() * Math.PI * 2,
    colour: mix([58, 36, 22], [16, 10, 7], k / 5),
  }));
  const curves = layers.map((l) => {
    const ys = new Float64Array(width);
    for (let x = 0; x < width; x++) {
      const u = x / width;
      ys[x] = l.base + l.amp * Math.sin(Math.PI * 2 * l.freq * u + l.phase) + l.amp2 * Math.sin(Math.PI * 2 * l.freq2 * u + l.phase2);
    }
    return ys;
  });

  // Soft out-of-focus lights, mostly in the glow.
  const dots = Array.from({ length: 14 }, () => ({
    u: 0.35 + 0.6 * rand(),
    v: 0.08 + 0.5 * rand(),
    r: (12 + 34 * rand()) / height,
    a: 0.12 + 0.22 * rand(),
  }));

  const glow = { u: 0.68, v: 0.18 };
  const amber = [255, 168, 82];
  const rgb = Buffer.alloc(width * height * 3);

  for (let y = 0; y < height; y++) {
    const v = y / height;
    for (let x = 0; x < width; x++) {
      const u = x / width;
      let c = mix([34, 22, 14], [12, 8, 6], v);

      const du = (u - glow.u) * aspect;
      const dv = v - glow.v;
      const glowAmount = Math.exp(-(du * du + dv * dv) / 0.22);

      for (let k = 0; k < layers.length; k++) {
        const edge = curves[k][x];
        const below = smooth(edge - 0.004, edge + 0.004, v);
        if (below <= 0) continue;
        // Each band is lit from above: lighter along its crest, falling off into its own shade.
        const depth = v - edge;
        const crest = Math.exp(-depth / 0.03) * (0.5 + 0.5 * glowAmount);
        const band = mix(layers[k].colour, [96, 60, 34], crest * 0.55);
        c = mix(c, band, below);
        // A thin warm line where the light grazes the crest.
        const rim = Math.exp(-Math.abs(depth) / 0.0025) * 0.25 * (0.3 + glowAmount);
        c = mix(c, amber, Math.min(1, rim));
      }

      c = mix(c, amber, 0.42 * glowAmount);

      for (const d of dots) {
        const ddu = (u - d.u) * aspect;
        const ddv = v - d.v;
        const dist2 = (ddu * ddu + ddv * ddv) / (d.r * d.r);
        if (dist2 < 9) c = mix(c, [255, 222, 170], d.a * Math.exp(-dist2));
      }

      // One step of noise, so the long gradients show no bands on 8-bit displays.
      const at = (y * width + x) * 3;
      const n = rand() - 0.5;
      for (let i = 0; i < 3; i++) rgb[at + i] = Math.max(0, Math.min(255, Math.round(c[i] + n)));
    }
  }
  return rgb;
}

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
// --if-missing: the build calls it this way, so the picture is drawn once per checkout.
const ifMissing = args.includes("--if-missing");
const named = args.filter((a) => a !== "--if-missing");
const output = resolve(named[0] ?? resolve(here, "../src-ui/public/wallpapers/default.png"));
if (ifMissing && existsSync(output)) process.exit(0);
mkdirSync(dirname(output), { recursive: true });
const png = encodePng(draw(WIDTH, HEIGHT), WIDTH, HEIGHT);
writeFileSync(output, png);
console.log(`${output}: ${WIDTH}x${HEIGHT}, ${png.length} bytes`);
