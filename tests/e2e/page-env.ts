// Makes this Node test process look like one page of the web UI: a window
// with local and session storage and DOM events, so the web UI's modules run
// unchanged next to an in-process fake cloud. Import it first: modules that
// pick their behaviour when they load must see the page.
//
// A jsdom test environment would do the same, but it also rewrites
// `new URL(…, import.meta.url)` for the browser, which breaks the fake
// cloud's own file lookups.
import { createRequire } from 'node:module';

// jsdom comes without type declarations; this is the one part used.
const { JSDOM } = createRequire(import.meta.url)('jsdom') as {
  JSDOM: new (html: string, options: { url: string }) => { window: Window & typeof globalThis };
};

const dom = new JSDOM('<!doctype html><html><body></body></html>', { url: 'https://app.test/' });
const page = dom.window;
const g = globalThis as Record<string, unknown>;

for (const name of [
  'window',
  'document',
  'localStorage',
  'sessionStorage',
  'CustomEvent',
  'Event',
] as const) {
  const value = name === 'window' ? page : (page as unknown as Record<string, unknown>)[name];
  Object.defineProperty(g, name, { value, configurable: true, writable: true });
}

export const pageWindow = page;
