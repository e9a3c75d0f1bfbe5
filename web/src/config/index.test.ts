// @vitest-environment node
import { describe, expect, it } from 'vitest';
import cases from '../../../tests/native/config/url_cases.json';
import {
  cloudDomains,
  contentSecurityPolicy,
  expandPlaceholders,
  isOpenableUrl,
  openUrlPattern,
} from './index';

const webDomains = [cloudDomains.cloudWebPrimary, cloudDomains.cloudWebSecondary];
const forEachDomain = (urls: string[]) =>
  webDomains.flatMap((domain) => urls.map((url) => url.replaceAll('{D}', domain)));

describe('URL allow-list', () => {
  // The same table the native matcher is tested with.
  it.each(forEachDomain(cases.accept))('accepts %j', (url) => {
    expect(isOpenableUrl(url)).toBe(true);
  });

  it.each(forEachDomain(cases.refuse))('refuses %j', (url) => {
    expect(isOpenableUrl(url)).toBe(false);
  });

  it('is built from the two web domains with escaped dots', () => {
    const [one, two] = webDomains.map((d) => d.replaceAll('.', '\\.'));
    expect(openUrlPattern).toBe(`https://([a-z0-9-]+\\.)+(${one}|${two})(/.*)?`);
  });
});

describe('content security policy', () => {
  it('joins directives with "; " and has no trailing semicolon', () => {
    const p = cloudDomains.cloudProvider;
    const [a, b] = webDomains;
    const connect =
      `connect-src 'self' https://*.${a} wss://*.${a} https://*.${b} wss://*.${b} https://*.${p} ` +
      'ws://localhost:* wss://localhost:* http://localhost:* https://localhost:*';
    const rest = `media-src 'self' https://*.${p} blob:; img-src 'self' data: https://*.${p}; font-src 'self' data:; ${connect}`;
    expect(contentSecurityPolicy.release).toBe(
      `default-src 'self'; script-src 'self'; style-src 'self'; ${rest}`,
    );
    expect(contentSecurityPolicy.development).toBe(
      `default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; ${rest}`,
    );
  });
});

describe('expandPlaceholders', () => {
  it.each([
    ['https://*.{x}', 'https://*.v'],
    ['plain', 'plain'],
  ])('expands %j', (text, expected) => {
    expect(expandPlaceholders(text, { x: 'v' })).toBe(expected);
  });

  it.each(['{y}', '{x', 'x}', '{toString}'])('refuses %j', (text) => {
    expect(() => expandPlaceholders(text, { x: 'v' })).toThrow(/unknown placeholder/);
  });
});
