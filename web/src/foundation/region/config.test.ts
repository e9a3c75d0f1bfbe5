// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../logger';
import {
  developmentRegionConfig,
  loadRegionConfig,
  TEST_REGION_CONFIG_KEY,
  testRegionConfigOverride,
  validateRegionConfig,
  type RegionConfig,
  type RegionEntry,
} from './config';
import embedded from './regions.json';

const entry = (over: Partial<Record<keyof RegionEntry, unknown>> = {}) => ({
  name: 'Sydney',
  displayName: 'Sydney',
  country: 'au',
  graphqlUrl: 'https://api.example.test/graphql',
  audioUrl: 'https://audio.example.test',
  cognitoPoolId: 'ap-southeast-2_abcdefghi',
  cognitoClientId: 'client',
  apiKey: 'da2-key',
  frontendUrl: 'https://viewer.example.test',
  ...over,
});

afterEach(() => vi.restoreAllMocks());

describe('validateRegionConfig', () => {
  const cases: Array<[string, unknown, string | undefined, unknown]> = [
    ['not an object', 'text', undefined, null],
    ['an array', [], undefined, null],
    ['primary not a text', { primary: 1, regions: {} }, undefined, null],
    ['regions not an object', { primary: 'a', regions: [] }, undefined, null],
    ['primary names no region', { primary: 'b', regions: { a: entry() } }, undefined, null],
    [
      'primary region lacks its API key',
      { primary: 'a', regions: { a: entry({ apiKey: '' }) } },
      'prod',
      null,
    ],
    [
      'minimal: default environment, capabilities off',
      { primary: 'a', regions: { a: entry() } },
      undefined,
      {
        primary: 'a',
        environment: 'dev',
        capabilities: { hostMonitorOutputs: false },
        regions: { a: entry() },
      },
    ],
    [
      'invalid other regions dropped, texts kept, capability only for true',
      {
        regions: { a: entry(), b: entry({ country: '' }), c: 'x', d: entry({ displayName: undefined }) },
        capabilities: { hostMonitorOutputs: 'yes' },
        domainKey: 'dk',
        appName: 'App',
        environment: '',
        primary: 'a',
      },
      'prod',
      {
        primary: 'a',
        environment: 'prod',
        appName: 'App',
        domainKey: 'dk',
        capabilities: { hostMonitorOutputs: false },
        regions: { a: entry(), d: entry({ displayName: undefined }) },
      },
    ],
    [
      'environment and capability given',
      {
        primary: 'a',
        environment: 'stage',
        capabilities: { hostMonitorOutputs: true },
        appName: 5,
        regions: { a: entry() },
      },
      'prod',
      {
        primary: 'a',
        environment: 'stage',
        capabilities: { hostMonitorOutputs: true },
        regions: { a: entry() },
      },
    ],
  ];
  it.each(cases)('%s', (_name, value, environment, expected) => {
    const result = validateRegionConfig(value, environment);
    expect(result).toEqual(expected);
    // Field order is part of the shape readers see.
    if (result && expected) expect(Object.keys(result)).toEqual(Object.keys(expected as object));
  });
});

describe('loadRegionConfig', () => {
  it('takes the embedded configuration: four regions, prod, capability off', () => {
    const config = loadRegionConfig();
    expect(config.environment).toBe('prod');
    expect(config.primary).toBe('ap-southeast-2');
    expect(config.capabilities.hostMonitorOutputs).toBe(false);
    expect(Object.keys(config.regions)).toEqual(['ap-southeast-2', 'sa-east-1', 'eu-west-2', 'us-west-2']);
    expect(Object.values(config.regions).map((r) => [r.name, r.displayName, r.country])).toEqual([
      ['Sydney', 'Sydney', 'au'],
      ['SaoPaulo', 'São Paulo', 'br'],
      ['London', 'London', 'uk'],
      ['Oregon', 'Oregon', 'us'],
    ]);
    for (const region of Object.values(config.regions)) {
      expect(region.graphqlUrl).toMatch(/^https:\/\/[^/]+\/graphql$/);
      expect(region.audioUrl).toMatch(/^https:\/\/[^/]+$/);
      expect(region.apiKey).toMatch(/^[a-z0-9]{3}-[a-z0-9]{26}$/);
      expect(region.cognitoClientId).toMatch(/^[a-z0-9]{26}$/);
      expect(region.userPoolEndpoint).toBeUndefined();
    }
    expect(new Set(Object.values(config.regions).map((r) => r.frontendUrl)).size).toBe(1);
  });

  it.each([
    ['unreadable text', '{ "apiKey": da2-secretvalue }'],
    ['primary region without API key', JSON.stringify(broken())],
  ])('falls back to the development configuration on %s, logging an error', (_name, text) => {
    const error = vi.spyOn(logger, 'error');
    const config: RegionConfig = loadRegionConfig(text);
    expect(config).toBe(developmentRegionConfig);
    expect(config.environment).toBe('dev');
    expect(error).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0]?.[0]).toMatch(/^region: embedded configuration .*development configuration$/);
    // The keys of the broken text must not reach the log.
    expect(JSON.stringify(error.mock.calls)).not.toContain('da2-');
  });

  it('development fallback: fixture pools, shared client and key, country names', () => {
    const regions = Object.entries(developmentRegionConfig.regions);
    expect(developmentRegionConfig.appName).toBe('Parlino');
    expect(regions.map(([, r]) => [r.cognitoPoolId, r.cognitoClientId, r.apiKey, r.countryName])).toEqual([
      ['ap-southeast-2_fixture', 'vuagqub-xsfnyu', 'tdejodb-pcc', 'Australia'],
      ['sa-east-1_fixture', 'vuagqub-xsfnyu', 'tdejodb-pcc', 'Brazil'],
      ['eu-west-2_fixture', 'vuagqub-xsfnyu', 'tdejodb-pcc', 'United Kingdom'],
      ['us-west-2_fixture', 'vuagqub-xsfnyu', 'tdejodb-pcc', 'United States'],
    ]);
    expect(validateRegionConfig(developmentRegionConfig)).toEqual(developmentRegionConfig);
  });
});

function broken() {
  const copy = JSON.parse(JSON.stringify(embedded)) as { regions: Record<string, { apiKey?: string }> };
  delete copy.regions['ap-southeast-2']?.apiKey;
  return copy;
}

describe('testRegionConfigOverride', () => {
  const stored = {
    primary: 'loop',
    regions: { loop: entry({ graphqlUrl: 'https://localhost:1/graphql' }) },
  };
  const storageWith = (text: string | null) => ({
    getItem: (key: string) => (key === TEST_REGION_CONFIG_KEY ? text : null),
  });
  const cases: Array<[string, boolean | undefined, string | null, string | null]> = [
    ['used under automation', true, JSON.stringify(stored), 'https://localhost:1/graphql'],
    ['ignored without automation', false, JSON.stringify(stored), null],
    ['ignored when the browser says nothing', undefined, JSON.stringify(stored), null],
    ['none stored', true, null, null],
    ['unreadable text', true, '{', null],
    ['no usable region', true, JSON.stringify({ primary: 'x', regions: {} }), null],
  ];
  it.each(cases)('%s', (_name, webdriver, text, graphqlUrl) => {
    vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
    const config = testRegionConfigOverride({ webdriver } as Navigator, storageWith(text));
    expect(config === null ? null : config.regions[config.primary]?.graphqlUrl).toBe(graphqlUrl);
  });

  it('does not read storage when the page is not driven', () => {
    const getItem = vi.fn(() => JSON.stringify(stored));
    expect(testRegionConfigOverride({ webdriver: false }, { getItem })).toBeNull();
    expect(getItem).not.toHaveBeenCalled();
  });
});
