// @vitest-environment node
import { describe, expect, it } from 'vitest';
import englishTable from '../../locales/en/common.json';
import expectedKeys from './fixtures/english-keys.json';
import fixedTexts from './fixtures/fixed-english-texts.json';

type Table = { [key: string]: unknown };

function flatten(table: Table, prefix = ''): [string, unknown][] {
  return Object.entries(table).flatMap(([key, value]) =>
    typeof value === 'object' && value !== null && !Array.isArray(value)
      ? flatten(value as Table, `${prefix}${key}.`)
      : [[`${prefix}${key}`, value] as [string, unknown]],
  );
}

const table = englishTable as Table;
const entries = flatten(table);
const texts = new Map(entries);

const ALLOWED_PLACEHOLDERS = new Set(
  'email environment frontendUrl label count name url env version message connectionId port width height reason duration time minutes'.split(
    ' ',
  ),
);

// Keys whose texts take inserted values, with the names each takes.
const PLACEHOLDERS: Record<string, string[]> = {
  'auth.otpSubtitleEmail': ['email'],
  'environment.badgeAriaLabel': ['environment'],
  'hostGate.body': ['frontendUrl'],
  'helpers.moreAbout': ['label'],
  'shell.titleBarMessages': ['count'],
  'shell.sessionRunning': ['name'],
  'shell.sessionLoaded': ['name'],
  'shell.status.obsServer': ['url'],
  'shell.status.alerts': ['count'],
  'shell.rail.build': ['env', 'version'],
  'settings.keepScreenOnError': ['message'],
  'settings.version': ['version'],
  'workspace.connection': ['connectionId'],
  'session.activeSessionWarning': ['count'],
  'sessions.welcomeBack': ['name'],
  'sessions.takenOver': ['name'],
  'quit.liveSessions': ['count'],
  'obs.statusRunning': ['port'],
  'obs.compositeSizeHint': ['width', 'height'],
  'obs.vezororSizeHint': ['width', 'height'],
  'livePanel.disconnect': ['name'],
  'livePanel.disconnectConfirmBody': ['name'],
  'vezoror.viewerCountLabel': ['count'],
  'vezoror.viewerCountCustomLabel': ['count', 'label'],
  'schedules.alertStarted': ['name'],
  'schedules.alertSkipped': ['name', 'reason'],
  'reports.participants': ['count'],
  'reports.participants_other': ['count'],
  'reports.duration': ['duration'],
  'deadline.dialogBody': ['name', 'time'],
  'deadline.remaining': ['minutes'],
  'deadline.addMinutes': ['minutes'],
  'deadline.keepEndTime': ['time'],
  'deadline.startedAt': ['time'],
  'deadline.closesAt': ['time'],
  'deadline.ended': ['name'],
  'deadline.closeFailed': ['name', 'reason'],
  'deadline.extended': ['name', 'time'],
  'deadline.inMinutes': ['minutes'],
};

const SUB_OBJECTS = [
  'shell.nav',
  'shell.status',
  'shell.rail',
  'workspace.status',
  'livePanel.quality',
  'vezoror.types',
  'vezoror.obsPresets',
  'vezoror.positions',
  'vezoror.clearAfterSilenceOptions',
  'schedules.outcome',
  'reports.status',
];

function placeholdersOf(text: string): string[] {
  return [...text.matchAll(/\{\{\s*([^}]*?)\s*\}\}/g)].map((match) => match[1]!);
}

describe('English table structure', () => {
  it('has the 26 groups in order, each with its keys in order (445 in all)', () => {
    const groups = expectedKeys as [string, string[]][];
    expect(Object.keys(table)).toEqual(groups.map(([group]) => group));
    for (const [group, keys] of groups) {
      expect(
        flatten(table[group] as Table).map(([key]) => key),
        group,
      ).toEqual(keys);
    }
    expect(entries).toHaveLength(445);
  });

  it('has exactly the eleven sub-objects', () => {
    const nested = Object.entries(table).flatMap(([group, keys]) =>
      Object.entries(keys as Table)
        .filter(([, value]) => typeof value === 'object')
        .map(([key]) => `${group}.${key}`),
    );
    expect(nested).toEqual(SUB_OBJECTS);
  });

  it('holds only non-empty, trimmed texts', () => {
    for (const [key, text] of entries) {
      expect(typeof text, key).toBe('string');
      expect((text as string).length, key).toBeGreaterThan(0);
      expect((text as string).trim(), key).toBe(text);
    }
  });

  it('uses placeholders only from the allowed names, exactly where expected', () => {
    const found: Record<string, string[]> = {};
    for (const [key, text] of entries) {
      const names = placeholdersOf(text as string);
      for (const name of names) expect(ALLOWED_PLACEHOLDERS.has(name), `${key}: ${name}`).toBe(true);
      if (names.length > 0) found[key] = names;
    }
    expect(found).toEqual(PLACEHOLDERS);
  });

  it('has the single plural pair and no other plural forms', () => {
    const plural = entries.map(([key]) => key).filter((key) => /_(zero|one|two|few|many|other)$/.test(key));
    expect(plural).toEqual(['reports.participants_other']);
    expect(texts.has('reports.participants')).toBe(true);
  });

  it('carries every fixed text byte for byte', () => {
    const fixed = Object.entries(fixedTexts as Record<string, string>);
    expect(fixed.length).toBeGreaterThan(400);
    const mismatches = fixed.filter(([key, text]) => texts.get(key) !== text);
    expect(mismatches).toEqual([]);
  });
});
