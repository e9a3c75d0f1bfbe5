import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import cases from '../../../../tests/native/config/url_cases.json';
import { cloudDomains } from '../../config';
import { i18n, i18nSetup } from '../../foundation/i18n';
import { logger } from '../../foundation/logger';
import { installFakePlatform, type FakePlatform } from '../../platform/fake';
import { createOpenExternal, isAllowedExternalUrl, sessionReportUrl } from './externalLinks';
import { formatReportDuration, reportStatusLabel, reportStatusTone } from './reportFormat';

const webDomains = [cloudDomains.cloudWebPrimary, cloudDomains.cloudWebSecondary];
const perDomain = (urls: string[]) =>
  webDomains.flatMap((domain) => urls.map((url) => url.replaceAll('{D}', domain)));

describe('isAllowedExternalUrl', () => {
  // The table the native opener's allow-list is tested with.
  it.each(perDomain(cases.accept))('accepts %j', (url) => {
    expect(isAllowedExternalUrl(url)).toBe(true);
  });

  it.each(perDomain(cases.refuse))('refuses %j', (url) => {
    expect(isAllowedExternalUrl(url)).toBe(false);
  });
});

describe('sessionReportUrl', () => {
  it.each([
    ['https://app.parlino.app', 's1', 'https://app.parlino.app/session-report/s1'],
    ['https://app.parlino.app/', 's1', 'https://app.parlino.app/session-report/s1'],
    ['https://app.parlino.app//', 's1', 'https://app.parlino.app//session-report/s1'],
    ['https://app.parlino.app', 'a b/c?d', 'https://app.parlino.app/session-report/a b/c?d'],
    [undefined, 's1', '/session-report/s1'],
    [null, 's1', '/session-report/s1'],
    ['', 's1', '/session-report/s1'],
    ['/', 's1', '/session-report/s1'],
  ])('%j with %j gives %j', (frontendUrl, id, link) => {
    expect(sessionReportUrl(frontendUrl, id)).toBe(link);
  });
});

describe('formatReportDuration', () => {
  const s = 1000;
  const min = 60 * s;
  const h = 60 * min;
  it.each([
    [0, '0:00'],
    [59_499, '0:59'],
    [59_500, '1:00'],
    [59 * min + 59_499, '59:59'],
    [59 * min + 59_500, '1:00:00'],
    [h + min + s, '1:01:01'],
    [25 * h, '25:00:00'],
    [10 * min + 5 * s, '10:05'],
    [-1, undefined],
    [null, undefined],
    [undefined, undefined],
  ])('%j ms reads %j', (ms, text) => {
    expect(formatReportDuration(ms)).toBe(text);
  });
});

describe('report status', () => {
  beforeAll(async () => {
    await i18nSetup;
    await i18n.changeLanguage('en');
  });

  it.each([
    ['NONE', 'neutral', 'No report yet'],
    [null, 'neutral', 'No report yet'],
    [undefined, 'neutral', 'No report yet'],
    ['PENDING_REVIEW', 'warn', 'Pending review'],
    ['EDITED', 'info', 'Edited'],
    ['SENDING', 'info', 'Sending'],
    ['SENT', 'success', 'Sent'],
    ['FAILED', 'danger', 'Failed'],
    ['ARCHIVED', 'neutral', 'reports.status.ARCHIVED'],
    ['toString', 'neutral', 'reports.status.toString'],
  ])('%j has the tone %j and reads %j', (status, tone, text) => {
    expect(reportStatusTone(status)).toBe(tone);
    expect(reportStatusLabel(i18n.t, status)).toBe(text);
  });
});

describe('openExternal', () => {
  const allowed = `https://app.${cloudDomains.cloudWebPrimary}/session-report/s1`;
  let fake: FakePlatform | null = null;
  afterEach(() => {
    fake?.uninstall();
    fake = null;
    vi.restoreAllMocks();
  });
  const warnings = () => vi.spyOn(logger, 'warn').mockImplementation(() => undefined);

  it('opens an allowed URL through the platform opener by default', async () => {
    fake = installFakePlatform();
    const warn = warnings();
    await createOpenExternal().open(allowed);
    expect(fake.callsOf('opener.open_url')).toEqual([{ url: allowed }]);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each(['/session-report/s1', `http://app.${cloudDomains.cloudWebPrimary}/x`, 'https://evil.example/'])(
    'refuses %j with a warning and calls nothing',
    async (url) => {
      const warn = warnings();
      const opener = vi.fn(async () => undefined);
      await expect(createOpenExternal(opener).open(url)).resolves.toBeUndefined();
      expect(opener).not.toHaveBeenCalled();
      expect(warn.mock.calls).toEqual([['openExternal: refused a URL outside the allowed domains', { url }]]);
    },
  );

  it.each([
    [new Error('no browser'), 'Error: no browser'],
    ['Not allowed to open url', 'Not allowed to open url'],
  ])('turns a failing opener (%j) into one warning and never rejects', async (failure, text) => {
    const warn = warnings();
    const external = createOpenExternal(async () => {
      throw failure;
    });
    await expect(external.open(allowed)).resolves.toBeUndefined();
    expect(warn.mock.calls).toEqual([['openExternal: failed to open URL', { url: allowed, error: text }]]);
  });

  it('uses the opener set later, also when open is handed on detached', async () => {
    const external = createOpenExternal(async () => {
      throw new Error('first');
    });
    const opened: string[] = [];
    external.opener = async (url) => void opened.push(url);
    const { open } = external;
    await open(allowed);
    expect(opened).toEqual([allowed]);
  });
});
