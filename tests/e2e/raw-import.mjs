// `node --import ./raw-import.mjs`: installs raw-import-hooks.mjs.
import { register } from 'node:module';

register('./raw-import-hooks.mjs', import.meta.url);
