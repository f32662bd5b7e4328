// The floors of the C++ sources, from the ground up. A file may include its own folder and
// folders on lower floors; folders that share a floor do not include each other.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

export const FLOORS = [
  ['util'],
  ['platform'],
  ['base'],
  ['context'],
  ['terminal'],
  ['hook_installer', 'hook_server'],
  ['core'],
  ['mcp_server'],
  ['pane_wiring'],
  ['workspace'],
  ['server'],
  ['shell'],
  ['main.cpp', 'screen_reader_main.cpp'],
];

const floorOf = new Map(FLOORS.flatMap((names, floor) => names.map((name) => [name, floor])));

// The top folder of a path relative to src/ ("terminal/launcher.h" -> "terminal"; a file
// directly in src/ is its own unit).
function unitOf(path) {
  return path.split('/')[0];
}

function* sourceFiles(dir) {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* sourceFiles(path);
    else if (/\.(h|hpp|cpp|cc)$/.test(name)) yield path;
  }
}

// Every `#include "…"` of the tree under `srcDir` that does not point down: one record per
// line with the including file (relative to srcDir), its line number, the included path and
// both floors. A folder or include target missing from the table counts as a fault too, so
// that a new folder has to be placed before it can be used.
export function checkIncludes(srcDir) {
  const faults = [];
  for (const file of sourceFiles(srcDir)) {
    const rel = relative(srcDir, file).split(sep).join('/');
    const from = unitOf(rel);
    const lines = readFileSync(file, 'utf8').split('\n');
    lines.forEach((text, index) => {
      const m = /^\s*#\s*include\s+"([^"]+)"/.exec(text);
      if (!m) return;
      const target = m[1];
      // Paths without a folder name a file beside the includer.
      const to = target.includes('/') ? unitOf(target) : from;
      if (to === from) return;
      const fromFloor = floorOf.get(from);
      const toFloor = floorOf.get(to);
      if (fromFloor === undefined || toFloor === undefined || toFloor >= fromFloor) {
        faults.push({ file: rel, line: index + 1, include: target, from, to, fromFloor, toFloor });
      }
    });
  }
  return faults;
}

export function describeFault(f) {
  const floor = (name, n) => (n === undefined ? `${name} (not in the floor table)` : `${name} (floor ${n})`);
  return `src/${f.file}:${f.line}: includes "${f.include}": ${floor(f.from, f.fromFloor)} -> ${floor(f.to, f.toFloor)}`;
}

// `node tests/structure/include_floors.mjs [srcDir]` prints every include that runs up and
// their count.
if (import.meta.url === `file://${process.argv[1]}`) {
  const faults = checkIncludes(process.argv[2] ?? new URL('../../src', import.meta.url).pathname);
  for (const f of faults) console.log(describeFault(f));
  console.log(`${faults.length} includes run up`);
}
