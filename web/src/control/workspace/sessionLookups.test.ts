// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  buildJoinUrl,
  currentUserScope,
  sessionDisplayName,
  sessionStatusOf,
  sessionVenueId,
  tallyAudienceLanguages,
} from './sessionLookups';

describe('buildJoinUrl', () => {
  it.each<[string, string | null, string, string]>([
    ['one trailing slash is dropped', 'https://v.test/', 'au', 'https://v.test/join/s-1?region=AU'],
    ['a double slash keeps one', 'https://v.test//', 'au', 'https://v.test//join/s-1?region=AU'],
    ['an empty base gives a rooted link', '', 'au', '/join/s-1?region=AU'],
    ['an absent base gives a rooted link', null, 'us', '/join/s-1?region=US'],
    ['a blank country adds no query', 'https://v.test', '   ', 'https://v.test/join/s-1'],
    ['"uk" travels upper case', 'https://v.test', ' uk ', 'https://v.test/join/s-1?region=UK'],
  ])('%s', (_what, base, country, expected) => {
    expect(buildJoinUrl(base, 's-1', country)).toBe(expected);
  });
});

describe('tallyAudienceLanguages', () => {
  it('counts in first-appearance order and takes the first flag any user has', () => {
    const users = [
      { selectedLanguage: 'fr', selectedLanguageFlag: null },
      { selectedLanguage: 'es', selectedLanguageFlag: '🇪🇸' },
      { selectedLanguage: 'fr', selectedLanguageFlag: '🇫🇷' },
    ];
    expect(tallyAudienceLanguages(users)).toEqual([
      { code: 'fr', flag: '🇫🇷', count: 2 },
      { code: 'es', flag: '🇪🇸', count: 1 },
    ]);
    expect(tallyAudienceLanguages([])).toEqual([]);
  });
});

describe('session lookups', () => {
  const host = {
    hostedSessions: [
      { sessionId: 'h1', sessionName: 'Morning', sessionStatus: 'ACTIVE', venueId: '' },
      { sessionId: 'h1', sessionName: 'Shadow', sessionStatus: 'CREATED', venueId: 'v9' },
    ],
    createdSession: {
      sessionId: 'h1',
      sessionName: 'Created',
      sessionStatus: 'CREATED',
      venueId: 'v2',
    },
  } as never;

  it.each<[string, string, string, string | null]>([
    ['h1', 'Morning', 'ACTIVE', 'v2'],
    ['missing', 'missing', 'UNKNOWN', null],
  ])('%s', (id, name, status, venue) => {
    expect([sessionDisplayName(host, id), sessionStatusOf(host, id), sessionVenueId(host, id)]).toEqual([
      name,
      status,
      venue,
    ]);
  });

  it('gives a scope only with a profile', () => {
    const region = { environment: 'prod', currentRegionCode: 'au' };
    expect(currentUserScope({ profile: { profile: null }, region })).toBeNull();
    expect(currentUserScope({ profile: { profile: { cognitoUsername: 'u1' } }, region })).toEqual({
      environment: 'prod',
      region: 'au',
      userId: 'u1',
    });
  });
});
