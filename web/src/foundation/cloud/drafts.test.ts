// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  buildCreateSessionInput,
  cleanSessionContext,
  compactSessionContext,
  copySessionDraft,
  defaultSessionDraft,
  draftFromPreset,
  getContextField,
  initialSessionDraft,
  setContextField,
  type SessionFormDraft,
} from './drafts';

const venue = { venueId: 'v1', email: 'host@example.org', wifiNetworkName: 'Hall', wifiPassword: 'pw' };

function inputOf(result: ReturnType<typeof buildCreateSessionInput>): Record<string, unknown> {
  if (!('input' in result)) throw new Error(`unexpected error: ${result.error}`);
  return result.input as unknown as Record<string, unknown>;
}

function draft(over: Partial<SessionFormDraft> = {}): SessionFormDraft {
  return { ...defaultSessionDraft(venue), sessionName: 'Sunday', inputLanguage: 'en', ...over };
}

describe('session drafts', () => {
  it('defaults from a venue, and without one', () => {
    expect(defaultSessionDraft(venue)).toEqual({
      sessionName: '',
      sessionDescription: '',
      inputLanguage: '',
      sendTranscription: false,
      sendSummary: false,
      reportsEmail: 'host@example.org',
      sendStats: true,
      statsEmail: 'host@example.org',
      wifiNetworkName: 'Hall',
      wifiPassword: 'pw',
      shareWifi: true,
      expectedStartAt: '',
      expectedEndAt: '',
      contextMode: 'none',
      customContext: null,
      endpointDelayMs: 2000,
      inputDeviceId: '',
    });
    const bare = defaultSessionDraft({ venueId: 'v', email: null });
    expect([bare.reportsEmail, bare.statsEmail, bare.wifiNetworkName, bare.wifiPassword]).toEqual([
      '',
      '',
      '',
      '',
    ]);
  });

  it.each([
    ['Sunday', 'Sunday (copy)'],
    ['Sunday (copy)', 'Sunday (copy)'],
    ['', ' (copy)'],
  ])('copies %j as %j with empty schedule times and extra fields kept', (name, expected) => {
    const copy = copySessionDraft(
      draft({
        sessionName: name,
        expectedStartAt: '10:00',
        expectedEndAt: '11:00',
        inputDeviceFallback: 'x',
      }),
    );
    expect(copy.sessionName).toBe(expected);
    expect([copy.expectedStartAt, copy.expectedEndAt]).toEqual(['', '']);
    expect(copy.inputDeviceFallback).toBe('x');
    expect(copy.wifiNetworkName).toBe('Hall');
  });

  it('builds drafts from presets, the last draft or the venue', () => {
    const preset = {
      id: 'p',
      name: 'P',
      venueId: 'v1',
      draft: { sessionName: 'Preset', expectedStartAt: '9' },
    };
    expect(draftFromPreset(preset)).toEqual({ ...defaultSessionDraft(), sessionName: 'Preset' });
    expect(initialSessionDraft({ preset, last: draft(), venue }).sessionName).toBe('Preset');
    expect(initialSessionDraft({ last: draft(), venue }).sessionName).toBe('Sunday (copy)');
    expect(initialSessionDraft({ venue })).toEqual(defaultSessionDraft(venue));
    expect(initialSessionDraft({})).toEqual(defaultSessionDraft());
  });
});

describe('buildCreateSessionInput', () => {
  it.each<[string, Partial<SessionFormDraft>, string]>([
    ['blank name', { sessionName: '   ' }, 'Session name is required'],
    ['121 units', { sessionName: 'a'.repeat(121) }, 'Session name must be 120 characters or fewer'],
    // Sixty-one astral characters are 122 UTF-16 units.
    ['astral name', { sessionName: '😀'.repeat(61) }, 'Session name must be 120 characters or fewer'],
    ['no language', { inputLanguage: '' }, 'Choose a source language'],
    ['transcript without e-mail', { sendTranscription: true, reportsEmail: ' ' }, 'Email is required'],
    ['summary without e-mail', { sendSummary: true, reportsEmail: '' }, 'Email is required'],
    ['stats without e-mail', { sendStats: true, statsEmail: '  ' }, 'Email is required'],
    ['name checked before language', { sessionName: '', inputLanguage: '' }, 'Session name is required'],
  ])('%s fails', (_label, over, error) => {
    expect(buildCreateSessionInput(draft(over), venue)).toEqual({ error });
  });

  it('passes a 120-unit name after trimming', () => {
    const name = 'a'.repeat(120);
    expect(buildCreateSessionInput(draft({ sessionName: `  ${name}  ` }), venue)).toMatchObject({
      input: { sessionName: name },
    });
  });

  it('builds the input in order with only the fields that apply', () => {
    const result = buildCreateSessionInput(
      draft({
        sessionName: ' Sunday ',
        sessionDescription: ' Morning ',
        sendSummary: true,
        reportsEmail: ' r@example.org ',
        statsEmail: ' s@example.org ',
        wifiNetworkName: ' Hall ',
        wifiPassword: ' secret ',
        shareWifi: true,
        expectedStartAt: '10:00',
        inputDeviceId: 'mic',
        inputDeviceFallback: 'x',
      }),
      venue,
    );
    expect(result).toEqual({
      input: {
        venueId: 'v1',
        sessionName: 'Sunday',
        inputLanguage: 'en',
        sendTranscription: false,
        sendSummary: true,
        sendStats: true,
        shareWifi: true,
        sessionDescription: 'Morning',
        reportsEmail: 'r@example.org',
        statsEmail: 's@example.org',
        wifiNetworkName: 'Hall',
        wifiPassword: ' secret ',
      },
    });
    expect(Object.keys(inputOf(result))).toEqual([
      'venueId',
      'sessionName',
      'inputLanguage',
      'sendTranscription',
      'sendSummary',
      'sendStats',
      'shareWifi',
      'sessionDescription',
      'reportsEmail',
      'statsEmail',
      'wifiNetworkName',
      'wifiPassword',
    ]);
  });

  it.each<[string, Partial<SessionFormDraft>, Record<string, unknown>]>([
    ['delay 2000 left out', { endpointDelayMs: 2000 }, {}],
    ['delay 1500 sent', { endpointDelayMs: 1500 }, { endpointDelayMs: 1500 }],
    ['delay 3000 sent', { endpointDelayMs: 3000 }, { endpointDelayMs: 3000 }],
    [
      'password without a Wi-Fi name',
      { wifiNetworkName: '  ', wifiPassword: 'pw', shareWifi: true },
      { shareWifi: false, wifiPassword: 'pw' },
    ],
    [
      'stats e-mail dropped while stats are off',
      { sendStats: false, statsEmail: 's@x' },
      { sendStats: false },
    ],
    [
      'reports e-mail sent whatever the switches say',
      { sendStats: false, reportsEmail: 'r@x' },
      { sendStats: false, reportsEmail: 'r@x' },
    ],
  ])('%s', (_label, over, expected) => {
    const base = { sendStats: true, statsEmail: '', reportsEmail: '', wifiNetworkName: '', wifiPassword: '' };
    const input = inputOf(buildCreateSessionInput(draft({ ...base, sendStats: false, ...over }), venue));
    for (const [key, value] of Object.entries(expected)) expect(input[key]).toEqual(value);
    if (!('endpointDelayMs' in expected)) expect(input).not.toHaveProperty('endpointDelayMs');
    if (!('wifiPassword' in expected)) expect(input).not.toHaveProperty('wifiPassword');
  });

  const ctx = { general: [{ key: 'topic', value: 'Faith' }], terms: ['Amen'] };
  it.each<[string, Partial<SessionFormDraft>, Record<string, unknown> | null]>([
    [
      'custom',
      { contextMode: 'custom', customContext: { ...ctx, text: '' } },
      { sessionContext: ctx, sessionContextName: 'Custom context' },
    ],
    [
      'custom with nothing left',
      { contextMode: 'custom', customContext: { general: [], text: '', terms: [] } },
      { sessionContextName: 'Custom context' },
    ],
    ['custom without a context', { contextMode: 'custom', customContext: null }, null],
    [
      'template',
      { contextMode: 'template', sessionContextTemplateId: 't1', customContext: ctx },
      { sessionContextTemplateId: 't1', sessionContext: ctx },
    ],
    ['template without an id', { contextMode: 'template', customContext: ctx }, null],
    [
      'default',
      { contextMode: 'default', sessionContextDefaultId: 'd1', customContext: null },
      { sessionContextDefaultId: 'd1' },
    ],
    ['none', { contextMode: 'none', customContext: ctx, sessionContextTemplateId: 't1' }, null],
  ])('context mode %s', (_label, over, expected) => {
    const input = inputOf(buildCreateSessionInput(draft({ sendStats: false, ...over }), venue));
    const contextFields = Object.fromEntries(
      Object.entries(input).filter(([k]) => k.startsWith('sessionContext')),
    );
    expect(contextFields).toEqual(expected ?? {});
  });
});

describe('session context helpers', () => {
  it.each([
    [undefined, undefined],
    [null, undefined],
    [{}, undefined],
    [{ general: [], text: '', terms: [], translationTerms: [] }, undefined],
    [{ text: 'x', terms: [] }, { text: 'x' }],
    // Entries inside the lists are not examined.
    [{ general: [{ key: '', value: '' }] }, { general: [{ key: '', value: '' }] }],
  ])('compacts %j to %j', (input, expected) => {
    expect(compactSessionContext(input)).toEqual(expected);
  });

  it('cleans incomplete entries and keeps missing parts missing', () => {
    expect(
      cleanSessionContext({
        general: [
          { key: 'topic', value: 'A' },
          { key: '', value: 'B' },
          { key: 'c', value: '' },
        ],
        text: '',
        terms: ['x', ''],
        translationTerms: [
          { source: 'a', target: 'b' },
          { source: 'a', target: '' },
        ],
      }),
    ).toEqual({
      general: [{ key: 'topic', value: 'A' }],
      text: '',
      terms: ['x'],
      translationTerms: [{ source: 'a', target: 'b' }],
    });
    expect(cleanSessionContext({ text: 't' })).toEqual({ text: 't' });
  });

  it.each([
    [undefined, 'topic', ''],
    [{ general: [{ key: 'topic', value: 'Faith' }] }, 'topic', 'Faith'],
    [{ general: [{ key: 'topic', value: 'Faith' }] }, 'domain', ''],
  ])('reads field %#', (context, key, expected) => {
    expect(getContextField(context, key)).toBe(expected);
  });

  it.each([
    [undefined, 'topic', ' Faith ', { general: [{ key: 'topic', value: 'Faith' }] }],
    [
      {
        general: [
          { key: 'topic', value: 'A' },
          { key: 'domain', value: 'B' },
        ],
        text: 't',
      },
      'topic',
      'C',
      {
        general: [
          { key: 'domain', value: 'B' },
          { key: 'topic', value: 'C' },
        ],
        text: 't',
      },
    ],
    [{ general: [{ key: 'topic', value: 'A' }], terms: ['x'] }, 'topic', '  ', { terms: ['x'] }],
    [null, 'topic', '', {}],
  ])('writes field %#', (context, key, value, expected) => {
    const before = JSON.stringify(context);
    expect(setContextField(context, key, value)).toEqual(expected);
    expect(JSON.stringify(context)).toBe(before);
  });
});
