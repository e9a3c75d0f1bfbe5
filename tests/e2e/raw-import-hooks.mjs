// Module hooks that give `import text from './file?raw'` its bundler meaning
// (the file's text as the default export) to a plain Node process, so a test
// can start the web UI's modules in a process of their own.
import { readFile } from 'node:fs/promises';

const RAW = '?raw';

export async function resolve(specifier, context, next) {
  if (!specifier.endsWith(RAW)) return next(specifier, context);
  const { url } = await next(specifier.slice(0, -RAW.length), context);
  return { url: `${url}${RAW}`, format: 'module', shortCircuit: true };
}

export async function load(url, context, next) {
  if (!url.endsWith(RAW)) return next(url, context);
  const text = await readFile(new URL(url.slice(0, -RAW.length)), 'utf8');
  return { format: 'module', source: `export default ${JSON.stringify(text)};`, shortCircuit: true };
}
