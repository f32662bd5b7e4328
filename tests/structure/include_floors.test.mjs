// Every `#include "…"` of src/ points down the floor table (include_floors.mjs).
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { checkIncludes, describeFault } from './include_floors.mjs';

const srcDir = new URL('../../src', import.meta.url).pathname;

test('no include of src/ runs up a floor', () => {
  const faults = checkIncludes(srcDir).map(describeFault);
  assert.deepEqual(faults, []);
});

// A small tree per case: which includes the check takes as faults.
function treeFaults(files) {
  const root = mkdtempSync(join(tmpdir(), 'floors-'));
  try {
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    return checkIncludes(root).map(describeFault);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

const cases = [
  { name: 'down a floor, within a folder and beside the file', files: {
      'terminal/a.h': '#include "base/app_state.h"\n#include "terminal/b.h"\n#include "b.h"\n#include <vector>\n' },
    faults: [] },
  { name: 'up a floor, named with file, line and both floors', files: {
      'core/tasks.h': '#pragma once\n\n  #  include "server/shell_api.h"\n' },
    faults: ['src/core/tasks.h:3: includes "server/shell_api.h": core (floor 6) -> server (floor 10)'] },
  { name: 'between two folders of one floor', files: {
      'hook_server/h.cpp': '#include "hook_installer/i.h"\n' },
    faults: ['src/hook_server/h.cpp:1: includes "hook_installer/i.h": hook_server (floor 5) -> hook_installer (floor 5)'] },
  { name: 'the entry file may include any floor', files: {
      'main.cpp': '#include "shell/shell.h"\n#include "util/json_text.h"\n' },
    faults: [] },
  { name: 'a folder missing from the table', files: {
      'extra/e.cpp': '#include "util/x.h"\n', 'util/y.cpp': '#include "extra/e.h"\n' },
    faults: [
      'src/extra/e.cpp:1: includes "util/x.h": extra (not in the floor table) -> util (floor 0)',
      'src/util/y.cpp:1: includes "extra/e.h": util (floor 0) -> extra (not in the floor table)',
    ] },
];

for (const c of cases) {
  test(`floor check: ${c.name}`, () => {
    assert.deepEqual(treeFaults(c.files), c.faults);
  });
}
