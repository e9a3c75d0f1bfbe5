// `make soak`: a whole service, compressed, with each fault of an evening on
// a seeded schedule (tests/e2e/harness/service.ts). Settings come from the
// environment: SOAK_MINUTES (20), SOAK_FINAL_MS (a final every 500 ms per
// language), SOAK_SEED. To tell which fault a figure follows, SOAK_FAULTS
// keeps only the kinds it lists (comma-separated; "none" keeps none) and
// SOAK_REPEATS sets how often each one strikes. Prints the
// figures with the machine's cores and load; exits 1 when a pass rule fails.
import { configuredBinary } from '../e2e/harness/app';
import { failuresOf, formatReport, runService } from '../e2e/harness/service';

const binary = configuredBinary();
if (binary === null) {
  console.error('soak: VEZOROR_BINARY is not set');
  process.exit(2);
}
/** A number from the environment; a value that is not one stops the run before it starts. */
function setting(name: string, fallback: number): number {
  const text = process.env[name];
  if (text === undefined || text.trim() === '') return fallback;
  const value = Number(text);
  if (!Number.isFinite(value) || value < 0) {
    console.error(`soak: ${name} must be a number of 0 or more, not "${text}"`);
    process.exit(2);
  }
  return value;
}

const minutes = setting('SOAK_MINUTES', 20);
const serviceMs = minutes * 60_000;
// Every fault at least twice, about one every 45 s.
const repeats = Math.floor(setting('SOAK_REPEATS', Math.max(2, Math.floor(serviceMs / (6 * 45_000)))));
const report = await runService({
  binary,
  serviceMs,
  finalEveryMs: setting('SOAK_FINAL_MS', 500),
  repeats,
  seed: setting('SOAK_SEED', 82),
  // Renewed about eight times in 20 minutes.
  tokenLifetimeS: setting('SOAK_TOKEN_SECONDS', 150),
  sampleEveryMs: 30_000,
  // The pages' engines grow to their working size over the first minutes
  // (a run without faults is level by about minute five); growth before
  // that is no leak. SOAK_SLOPE_FROM_S moves the start.
  slopeFromMs: setting('SOAK_SLOPE_FROM_S', 360) * 1000,
  log: (line) => console.log(line),
});
console.log(formatReport(report));
const failures = failuresOf(report, { memorySlope: true });
for (const failure of failures) console.log(`FAIL: ${failure}`);
console.log(failures.length === 0 ? 'soak: pass' : 'soak: FAIL');
process.exit(failures.length === 0 ? 0 : 1);
