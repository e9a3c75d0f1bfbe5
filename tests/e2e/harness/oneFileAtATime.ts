// Set-up of every application file: it starts with no instance of the
// application on the run's session bus and leaves none behind. A leftover
// is ended either way, so that one file's leak fails that file and not every
// file after it; one found before a file began was left by a file whose
// worker ended before its clean-up could run.
import { afterAll, beforeAll } from 'vitest';
import { endInstancesOnOurBus } from './processes';

const binaries = [process.env.VEZOROR_BINARY, process.env.VEZOROR_RELEASE_BINARY].filter(
  (binary): binary is string => binary !== undefined && binary !== '',
);

beforeAll(async () => {
  const left = await endInstancesOnOurBus(binaries);
  if (left.length > 0)
    throw new Error(`an earlier file left the application running on this session bus (ended now): ${left.join('; ')}`);
});

afterAll(async () => {
  const left = await endInstancesOnOurBus(binaries);
  if (left.length > 0) throw new Error(`this file left the application running (ended now): ${left.join('; ')}`);
});
