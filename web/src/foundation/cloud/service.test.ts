// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { operationDocuments, type OperationName } from './operations.generated';
import {
  API_KEY_PATTERN,
  COGNITO_CLIENT_ID_PATTERN,
  COGNITO_POOL_ID_PATTERN,
  REGION_CODES,
  SIGN_IN_CLIENT_METADATA,
  audioSocketUrl,
  joinLink,
  operationAuthMode,
  realtimeUrl,
  reportLink,
} from './service';

describe('service links', () => {
  it.each([
    ['https://view.example', 's1', 'au', 'https://view.example/join/s1?region=AU'],
    ['https://view.example/', 's1', 'uk', 'https://view.example/join/s1?region=UK'],
    ['https://view.example//', 's1', 'br', 'https://view.example//join/s1?region=BR'],
    ['https://view.example', 's1', '', 'https://view.example/join/s1'],
    ['https://view.example', 's1', '   ', 'https://view.example/join/s1'],
    ['https://view.example', 's1', undefined, 'https://view.example/join/s1'],
    ['', 's1', 'us', '/join/s1?region=US'],
  ])('join link of %j + %j in %j', (base, id, country, expected) => {
    expect(joinLink(base, id, country)).toBe(expected);
  });

  it.each([
    ['https://view.example', 'https://view.example/session-report/s9'],
    ['https://view.example/', 'https://view.example/session-report/s9'],
    ['', '/session-report/s9'],
  ])('report link of %j', (base, expected) => {
    expect(reportLink(base, 's9')).toBe(expected);
  });

  it.each([
    ['https://audio.example', 'https://audio.example/audio'],
    ['https://audio.example/', 'https://audio.example/audio'],
    ['https://audio.example//', 'https://audio.example//audio'],
    ['', '/audio'],
  ])('audio socket of %j', (base, expected) => {
    expect(audioSocketUrl(base)).toBe(expected);
  });

  it.each([
    ['https://api.example/graphql', 'wss://api.example/graphql/realtime'],
    ['http://127.0.0.1:4000/graphql', 'wss://127.0.0.1:4000/graphql/realtime'],
  ])('realtime endpoint of %j', (url, expected) => {
    expect(realtimeUrl(url)).toBe(expected);
  });
});

describe('service sign-in and authorization', () => {
  it('names the four regions and the custom flow metadata', () => {
    expect(REGION_CODES).toEqual(['ap-southeast-2', 'sa-east-1', 'eu-west-2', 'us-west-2']);
    expect(SIGN_IN_CLIENT_METADATA).toEqual({ origin: 'parlino-overlay', appName: 'Parlino' });
  });

  it.each([
    [
      COGNITO_POOL_ID_PATTERN,
      'eu-west-2_AbCdE1234',
      ['eu-west-2_short', 'euwest2_AbCdE1234', 'eu-west-2_AbCdE12345'],
    ],
    [COGNITO_CLIENT_ID_PATTERN, 'abcdefghijklmnopqrstuvwxyz', ['ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abc']],
    [
      API_KEY_PATTERN,
      'da2-abcdefghijklmnopqrstuvwxyz',
      ['da2abcdefghijklmnopqrstuvwxyz', 'da-abcdefghijklmnopqrstuvwxyz'],
    ],
  ])('identifier form %s', (pattern, good, bad) => {
    expect(pattern.test(good)).toBe(true);
    for (const b of bad) expect(pattern.test(b)).toBe(false);
  });

  it('sends only CheckUserExists with the API key', () => {
    const apiKeyOps = (Object.keys(operationDocuments) as OperationName[]).filter(
      (n) => operationAuthMode(n) === 'apiKey',
    );
    expect(apiKeyOps).toEqual(['CheckUserExists']);
    expect(operationAuthMode('GetMyProfile')).toBe('userPool');
  });
});
