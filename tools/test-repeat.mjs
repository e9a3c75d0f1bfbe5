#!/usr/bin/env node
// Hunts flakes: runs the browser and application test files N times, one
// round after another, and prints each failure with its round, file and test.
// Usage: node tools/test-repeat.mjs N [vitest arguments: files, --project …]
// Run under the display and bus the e2e target sets up (the Makefile's
// test-repeat does). Exits 1 when any round failed.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const [count, ...rest] = process.argv.slice(2);
const rounds = Number(count);
if (!Number.isInteger(rounds) || rounds < 1) {
  console.error(`test-repeat: N must be a whole number of rounds, 1 or more (got ${count ?? 'nothing'})`);
  process.exit(2);
}
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const dir = mkdtempSync(path.join(tmpdir(), 'vezoror-test-repeat-'));
const failures = [];
for (let round = 1; round <= rounds; round += 1) {
  const report = path.join(dir, `round-${round}.json`);
  const started = Date.now();
  const run = spawnSync(
    'npx',
    ['vitest', 'run', '--config', 'tests/e2e/vitest.config.ts', '--reporter=default', '--reporter=json', `--outputFile.json=${report}`, ...rest],
    { cwd: root, stdio: 'inherit' },
  );
  let results;
  try {
    results = JSON.parse(readFileSync(report, 'utf8'));
  } catch {
    // No report: the runner itself failed (it printed why).
    failures.push({ round, file: '(the run)', test: `vitest ended with ${run.status ?? run.signal} and no report` });
    continue;
  }
  const before = failures.length;
  for (const file of results.testResults ?? []) {
    const relative = path.relative(root, file.name);
    const failed = (file.assertionResults ?? []).filter((t) => t.status === 'failed');
    for (const test of failed)
      failures.push({ round, file: relative, test: test.fullName ?? test.title, message: test.failureMessages?.[0] });
    // A file that failed outside its tests (a hook, an import).
    if (failed.length === 0 && file.status === 'failed')
      failures.push({ round, file: relative, test: '(the file: a hook or its set-up)', message: file.message });
  }
  const seconds = ((Date.now() - started) / 1000).toFixed(0);
  console.log(`test-repeat: round ${round} of ${rounds}: ${failures.length - before} failed, ${seconds} s`);
}
rmSync(dir, { recursive: true, force: true });
console.log(`\ntest-repeat: ${failures.length} failures in ${rounds} rounds`);
for (const f of failures) {
  console.log(`  round ${f.round}  ${f.file}  ${f.test}`);
  const first = (f.message ?? '').split('\n').find((line) => line.trim() !== '');
  if (first) console.log(`      ${first.trim().slice(0, 300)}`);
}
process.exit(failures.length === 0 ? 0 : 1);
