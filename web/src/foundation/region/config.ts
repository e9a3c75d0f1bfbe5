// The region configuration: which regions the host may sign in to and their
// endpoints. The deployment's values live in regions.json, compiled in as
// text; development.json is what a build falls back to when that text does
// not hold a usable configuration.
import type { RegionEntry as CloudRegionEntry } from '../cloud/service';
import { logger } from '../logger';
import developmentConfig from './development.json';
import embeddedText from './regions.json?raw';

export interface RegionEntry extends CloudRegionEntry {
  /**
   * The identity client's user-pool endpoint, for test configurations that
   * point sign-in at a local stand-in; a deployed entry has none.
   */
  userPoolEndpoint?: string;
}

export interface RegionCapabilities {
  hostMonitorOutputs: boolean;
}

export interface RegionConfig {
  primary: string;
  /** Readers treat a missing value as "dev". */
  environment?: string;
  appName?: string;
  domainKey?: string;
  capabilities: RegionCapabilities;
  regions: Record<string, RegionEntry>;
}

export const DEFAULT_ENVIRONMENT = 'dev';

/** The viewer web app, for a region entry that names none. */
export const DEFAULT_VIEWER_APP_URL = 'https://live.parlino.app';

type Row = Record<string, unknown>;

function isObject(value: unknown): value is Row {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isText(value: unknown): value is string {
  return typeof value === 'string';
}

function isFilledText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

const REQUIRED_ENTRY_FIELDS = [
  'name',
  'country',
  'graphqlUrl',
  'audioUrl',
  'cognitoPoolId',
  'cognitoClientId',
  'apiKey',
] as const;

export function isValidRegionEntry(value: unknown): value is RegionEntry {
  return isObject(value) && REQUIRED_ENTRY_FIELDS.every((field) => isFilledText(value[field]));
}

/** The usable part of `value`, or null when it holds no usable configuration. */
export function validateRegionConfig(
  value: unknown,
  defaultEnvironment: string = DEFAULT_ENVIRONMENT,
): RegionConfig | null {
  if (!isObject(value) || !isText(value.primary) || !isObject(value.regions)) return null;
  const regions: Record<string, RegionEntry> = {};
  for (const [code, entry] of Object.entries(value.regions)) {
    if (isValidRegionEntry(entry)) regions[code] = entry;
  }
  if (!Object.prototype.hasOwnProperty.call(regions, value.primary)) return null;
  // Built in the documented field order, whatever the source's order.
  return {
    primary: value.primary,
    environment: isFilledText(value.environment) ? value.environment : defaultEnvironment,
    ...(isText(value.appName) ? { appName: value.appName } : {}),
    ...(isText(value.domainKey) ? { domainKey: value.domainKey } : {}),
    capabilities: {
      hostMonitorOutputs: isObject(value.capabilities) && value.capabilities.hostMonitorOutputs === true,
    },
    regions,
  };
}

export const developmentRegionConfig: RegionConfig = developmentConfig as RegionConfig;

/**
 * The embedded configuration, else the development one. Falling back means a
 * release build talks to development hosts, so it is logged as an error rather
 * than passed over in silence.
 */
export function loadRegionConfig(text: string = embeddedText): RegionConfig {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    // The parser's message quotes the text around the fault, which may hold a
    // key, so only the fact is logged.
    logger.error('region: embedded configuration unreadable, using the development configuration');
    return developmentRegionConfig;
  }
  const config = validateRegionConfig(parsed, 'prod');
  if (config === null) {
    logger.error('region: embedded configuration invalid, using the development configuration');
    return developmentRegionConfig;
  }
  return config;
}

/** Where a whole-application test run puts the region configuration it points the app at. */
export const TEST_REGION_CONFIG_KEY = 'vezoror.test.regionConfig';

/**
 * The configuration a test run stored under TEST_REGION_CONFIG_KEY, read only
 * while the page is driven by WebDriver automation (which the application
 * allows in its test mode alone); null otherwise, or when the stored text is
 * unusable, so a normal run never looks at it.
 */
export function testRegionConfigOverride(
  nav: Pick<Navigator, 'webdriver'> | undefined = typeof navigator === 'undefined' ? undefined : navigator,
  storage?: Pick<Storage, 'getItem'> | null,
): RegionConfig | null {
  if (nav?.webdriver !== true) return null;
  try {
    // Storage access can throw when the page may not use it.
    const from =
      storage === undefined ? (typeof localStorage === 'undefined' ? null : localStorage) : storage;
    const text = from?.getItem(TEST_REGION_CONFIG_KEY) ?? null;
    if (text === null) return null;
    const config = validateRegionConfig(JSON.parse(text));
    if (config === null) logger.warn('region: test configuration invalid, ignored');
    return config;
  } catch {
    logger.warn('region: test configuration unreadable, ignored');
    return null;
  }
}
