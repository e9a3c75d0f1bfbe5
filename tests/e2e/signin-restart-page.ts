// A control-window page started in a process of its own, for the sign-in
// restart test: its secret store is a JSON file that outlives the process
// (what the native store does for the real application). Prints one JSON
// line with what the page found.
//
//   VEZOROR_TEST_SECRET_FILE=<file> VEZOROR_TEST_REGION=<entry JSON> \
//   node --import tsx --import ./tests/e2e/raw-import.mjs tests/e2e/signin-restart-page.ts
import './page-env';
import { readFileSync, writeFileSync } from 'node:fs';
import {
  AuthStore,
  authGateway,
  configureSignIn,
  createTokenStorage,
  migrateStoredTokens,
  TOKEN_KEY_PREFIX,
} from '../../web/src/foundation/auth';
import { installFakePlatform } from '../../web/src/platform/fake';

const file = String(process.env.VEZOROR_TEST_SECRET_FILE);
const store = new Map(Object.entries(JSON.parse(readFileSync(file, 'utf8')) as Record<string, string>));
const save = () => writeFileSync(file, JSON.stringify(Object.fromEntries(store)));

const platform = installFakePlatform({
  handlers: {
    keychain_set: ({ key, value }) => {
      store.set(String(key), String(value));
      save();
    },
    keychain_get: ({ key }) => store.get(String(key)) ?? null,
    keychain_remove: ({ key }) => {
      store.delete(String(key));
      save();
    },
  },
});

const storage = createTokenStorage();
await migrateStoredTokens(storage);
configureSignIn(JSON.parse(String(process.env.VEZOROR_TEST_REGION)), 'ap-southeast-2', storage);
const auth = new AuthStore(authGateway);
await auth.checkAuthenticated();
const renewed = await auth.ensureValidSession(true);
process.stdout.write(
  `${JSON.stringify({
    isAuthenticated: auth.isAuthenticated,
    username: auth.user?.username ?? null,
    renewed,
    secretReads: platform.callsOf('keychain_get').length,
    localTokenKeys: Object.keys(localStorage).filter((k) => k.startsWith(TOKEN_KEY_PREFIX)),
  })}\n`,
);
process.exit(0);
