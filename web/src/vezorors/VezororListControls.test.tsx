import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { runInAction } from 'mobx';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../foundation/i18n';
import { logger } from '../foundation/logger';
import { AlertsStore } from '../foundation/stores';
import { LayoutsStore, type LayoutStorage } from './layoutsStore';
import { buildVezororRecord, type VezororRecordInput } from './model';
import type { AddVezororOptions, VezororOrchestrationApi } from './orchestration';
import { VezororsStore, type VezororUpdatePatch } from './overlaysStore';
import { VezororListControls } from './VezororListControls';

beforeAll(() => i18nSetup);
beforeEach(() => {
  vi.spyOn(logger, 'info').mockImplementation(() => undefined);
  vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

function memoryStorage(initial: unknown[] = []): LayoutStorage & { stored: unknown[] } {
  const storage = {
    stored: initial,
    load: () => JSON.parse(JSON.stringify(storage.stored)) as unknown[],
    persist: (list: readonly unknown[]) => {
      storage.stored = JSON.parse(JSON.stringify(list)) as unknown[];
    },
  };
  return storage;
}

interface SetUpOptions {
  overlays?: Partial<VezororRecordInput>[];
  venueId?: string | null;
  stored?: unknown[];
  failAdd?: string;
  unconfigured?: boolean;
  urls?: (id: string) => string;
}

/**
 * The real overlays and layouts stores over windows and storage that do
 * nothing; every outside call writes one line to `trail` in the order made.
 */
function setUp(options: SetUpOptions = {}) {
  const trail: string[] = [];
  const store = new VezororsStore({
    storage: { load: () => [], save: () => undefined },
    windowApi: {
      open: async () => undefined,
      close: async () => undefined,
      setClickThrough: async () => undefined,
      setSize: async () => undefined,
    },
    emitApi: { emitTo: async () => undefined },
    windowMoveListener: () => () => undefined,
    alerts: { push: () => undefined },
  });
  store.overlays = (options.overlays ?? [{ vezororId: 'o1' }]).map((input) =>
    buildVezororRecord({ sessionId: 's1', language: 'en', ...input }),
  );
  const seen = {
    listForSession: (id: string) => store.listForSession(id),
    getById: (id: string) => store.getById(id),
    update: vi.fn(async (id: string, patch: VezororUpdatePatch) => {
      trail.push(`update ${id} ${JSON.stringify(patch)}`);
      return store.update(id, patch);
    }),
    highlight: vi.fn(async (id: string) => void trail.push(`highlight ${id}`)),
    isWindowFailed: (id: string) => store.isWindowFailed(id),
  };
  const bridge = {
    startDemo: (id: string) => void trail.push(`startDemo ${id}`),
    stopDemo: (id: string) => void trail.push(`stopDemo ${id}`),
  };
  const orchestration: VezororOrchestrationApi = {
    addVezoror: vi.fn(
      async (sessionId: string, language: string, type?: string, opts?: AddVezororOptions) => {
        trail.push(`add ${opts?.vezororId} ${type} ${language}`);
        if (opts?.vezororId === options.failAdd) throw new Error(`cannot add ${opts?.vezororId}`);
        const vezororId = options.unconfigured ? 'unconfigured' : (opts?.vezororId ?? 'new');
        return { vezororId, sessionId, language };
      },
    ),
    removeVezoror: vi.fn(async (id: string, hint?: { sessionId?: string | null }) => {
      trail.push(`removeVezoror ${id} ${hint?.sessionId}`);
      throw new Error('cleanup incomplete');
    }),
    teardownSession: async () => undefined,
    resyncViewerDemand: async () => undefined,
    sessionActivated: async () => undefined,
  };
  const storage = memoryStorage(options.stored);
  const layouts = new LayoutsStore({ storage });
  const alerts = new AlertsStore();
  const copy = vi.fn((text: string) => void trail.push(`copy ${text}`));
  const urls = options.urls ?? ((id: string) => `http://127.0.0.1:4984/tab/T/vezoror/${id}`);
  render(
    <VezororListControls
      sessionId="s1"
      venueId={options.venueId === undefined ? 'v1' : options.venueId}
      store={seen}
      layouts={layouts}
      bridge={bridge}
      obs={{ urls: () => ({ composite: '', vezoror: urls }) }}
      orchestration={() => orchestration}
      alerts={alerts}
      copyToClipboard={copy}
    />,
  );
  return { trail, store, seen, layouts, storage, alerts, orchestration };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const nameBox = () => screen.getByTestId('vezoror-layout-name') as HTMLInputElement;
const select = () => screen.getByTestId('vezoror-layout-select') as HTMLSelectElement;
const row = (id: string) => within(screen.getByTestId(`vezoror-list-item-${id}`));

describe('VezororListControls layout presets', () => {
  it.each([
    // name typed, overlays, layout selected → save, apply, update, remove enabled
    ['nothing typed or chosen', '', true, false, [false, false, false, false]],
    ['a name of spaces', '   ', true, true, [false, true, false, true]],
    ['a name without overlays', 'Stage', false, true, [false, true, false, true]],
    ['a name and overlays', 'Stage', true, false, [true, false, false, false]],
    ['everything', 'Stage', true, true, [true, true, true, true]],
  ])('enables the buttons for %s', (_name, typed, withOverlays, chosen, enabled) => {
    setUp({
      overlays: withOverlays ? [{ vezororId: 'o1' }] : [],
      stored: [{ id: 'L1', name: 'Saved', venueId: 'v1', items: [] }],
    });
    fireEvent.change(nameBox(), { target: { value: typed } });
    if (chosen) fireEvent.change(select(), { target: { value: 'L1' } });
    const states = ['Save layout', 'Apply layout', 'Update layout', 'Remove layout'].map(
      (n) => !button(n).disabled,
    );
    expect(states).toEqual(enabled);
  });

  it('saves the session overlays, updates the chosen layout and removes it', () => {
    const { layouts, storage } = setUp({ overlays: [{ vezororId: 'o1' }, { vezororId: 'o2', type: 'qr' }] });
    fireEvent.change(nameBox(), { target: { value: '  Stage  ' } });
    fireEvent.click(button('Save layout'));
    expect(nameBox().value).toBe('');
    fireEvent.change(nameBox(), { target: { value: 'Stage' } });
    fireEvent.click(button('Save layout'));
    const options = [...select().options].map((option) => option.text);
    expect(options).toEqual(['No saved layout', 'Stage', 'Stage']);
    expect(layouts.layouts[0]?.items.map((item) => item.outputId)).toEqual(['o1', 'o2']);

    const first = layouts.layouts[0]!.id;
    fireEvent.change(select(), { target: { value: first } });
    fireEvent.change(nameBox(), { target: { value: ' Renamed ' } });
    fireEvent.click(button('Update layout'));
    expect(nameBox().value).toBe(' Renamed ');
    expect(layouts.layouts.map((layout) => layout.name)).toEqual(['Renamed', 'Stage']);

    fireEvent.click(button('Remove layout'));
    expect(select().value).toBe('');
    expect(storage.stored).toHaveLength(1);
  });

  it('asks for a venue first and shows the error paragraph when a stored layout was skipped', () => {
    setUp({ venueId: null, stored: [{ id: 'L1', venueId: 'v1', items: 'no' }] });
    expect(screen.getByRole('alert').textContent).toBe(
      'A saved overlay layout was skipped because it was incomplete or invalid.',
    );
    expect(screen.getByText('Choose a venue to save and reuse overlay layouts.')).toBeTruthy();
    expect(screen.queryByTestId('vezoror-layout-select')).toBeNull();
  });

  const threeItems = () => {
    const item = (outputId: string, language: string) => ({
      outputId,
      type: 'translation',
      language,
      appearance: { fontSizePx: 30 },
      position: { preset: 'top-left', x: 1, y: 2, verticalAnchor: 'top' },
      composition: { showCaptions: true, languages: [] },
    });
    return [
      { id: 'L1', name: 'Three', venueId: 'v1', items: [item('a', 'de'), item('b', ''), item('c', 'fr')] },
    ];
  };

  it('adds each item under its saved id, then puts back its appearance and position, one after another', async () => {
    const { trail, orchestration } = setUp({ overlays: [], stored: threeItems() });
    fireEvent.change(select(), { target: { value: 'L1' } });
    fireEvent.click(button('Apply layout'));
    await settle();
    const patch = JSON.stringify({
      appearance: { fontSizePx: 30 },
      position: { preset: 'top-left', x: 1, y: 2, verticalAnchor: 'top' },
    });
    expect(trail).toEqual([
      'add a translation de',
      `update a ${patch}`,
      'add b translation en',
      `update b ${patch}`,
      'add c translation fr',
      `update c ${patch}`,
    ]);
    expect(vi.mocked(orchestration.addVezoror).mock.calls[0]?.[3]).toMatchObject({
      vezororId: 'a',
      geometry: { width: 1280, height: 360 },
      obsSize: { preset: 'caption' },
      windowPosition: null,
    });
  });

  it('changes nothing when the orchestration is not set up yet', async () => {
    const { trail } = setUp({ overlays: [], stored: threeItems(), unconfigured: true });
    fireEvent.change(select(), { target: { value: 'L1' } });
    fireEvent.click(button('Apply layout'));
    await settle();
    expect(trail).toEqual(['add a translation de', 'add b translation en', 'add c translation fr']);
  });

  it('stops at a failing item, keeps the earlier overlay and tells the host once', async () => {
    const { trail, alerts, orchestration } = setUp({ overlays: [], stored: threeItems(), failAdd: 'b' });
    fireEvent.change(select(), { target: { value: 'L1' } });
    fireEvent.click(button('Apply layout'));
    await settle();
    expect(trail.filter((line) => line.startsWith('add'))).toEqual([
      'add a translation de',
      'add b translation en',
    ]);
    expect(orchestration.removeVezoror).not.toHaveBeenCalled();
    expect(alerts.items.map((item) => item.message)).toEqual(['cannot add b']);
    expect(logger.warn).toHaveBeenCalledWith('VezororListControls: applying layout failed', {
      layoutId: 'L1',
      sessionId: 's1',
      error: 'cannot add b',
    });
  });
});

describe('VezororListControls overlay rows', () => {
  it('shows each overlay with its languages and type, or the empty state', () => {
    setUp({
      overlays: [
        { vezororId: 'o1', language: 'pt', composition: { showCaptions: true, languages: ['pt', 'en'] } },
        { vezororId: 'o2', type: 'viewer-count' },
      ],
    });
    expect(row('o1').getByText('pt, en')).toBeTruthy();
    expect(row('o1').getByText('Captions')).toBeTruthy();
    expect(row('o2').getByText('People watching')).toBeTruthy();
    expect(
      screen.getByTestId('vezoror-list-item-o2').querySelector('.vezoror-list-controls__language'),
    ).toBeNull();
    cleanup();
    setUp({ overlays: [] });
    expect(screen.getByText('No overlays for this session yet.')).toBeTruthy();
  });

  it('marks the row of an overlay whose window was given up, as soon as it is', async () => {
    const { store } = setUp({ overlays: [{ vezororId: 'o1' }, { vezororId: 'o2' }] });
    const state = (id: string) => screen.getByTestId(`vezoror-list-item-${id}`).getAttribute('data-state');
    expect([state('o1'), state('o2')]).toEqual([null, null]);
    act(() => store.markWindowFailed('o2'));
    expect([state('o1'), state('o2')]).toEqual([null, 'window-failed']);
  });

  const lockedOff = { vezororId: 'o1', locked: false };
  const demoOn = { vezororId: 'o1', demo: true };
  it.each([
    ['Lock off', { vezororId: 'o1' }, 'Lock', ['update o1 {"locked":false}']],
    ['Demo on', { vezororId: 'o1' }, 'Demo', ['update o1 {"demo":true}', 'startDemo o1']],
    ['Demo off', demoOn, 'Demo', ['update o1 {"demo":false}', 'stopDemo o1']],
    ['Highlight', { vezororId: 'o1' }, 'Highlight', ['highlight o1']],
    [
      'Move around, locked',
      { vezororId: 'o1' },
      'Move around',
      ['highlight o1', 'update o1 {"locked":false}'],
    ],
    ['Move around, unlocked', lockedOff, 'Move around', ['highlight o1']],
    [
      'Copy OBS/vMix URL',
      { vezororId: 'o1' },
      'Copy OBS/vMix URL',
      ['copy http://127.0.0.1:4984/tab/T/vezoror/o1'],
    ],
    ['Remove', demoOn, 'Remove', ['stopDemo o1', 'removeVezoror o1 s1']],
  ])('%s calls in order', async (_name, overlay, control, expected) => {
    const { trail } = setUp({ overlays: [overlay] });
    const target = ['Lock', 'Demo'].includes(control)
      ? row('o1').getByRole('checkbox', { name: control })
      : row('o1').getByRole('button', { name: control });
    fireEvent.click(target);
    await settle();
    expect(trail).toEqual(expected);
  });

  it('copies an empty text while the server is stopped, logging only the overlay id', async () => {
    const { trail } = setUp({ urls: () => '' });
    fireEvent.click(button('Copy OBS/vMix URL'));
    await settle();
    expect(trail).toEqual(['copy ']);
    expect(logger.info).toHaveBeenCalledWith('VezororListControls: copied per-overlay OBS/vMix URL', {
      vezororId: 'o1',
    });
  });

  it('opens one configure dialog at a time and closes it when its overlay leaves', async () => {
    const { store } = setUp({ overlays: [{ vezororId: 'o1' }, { vezororId: 'o2' }] });
    const configure = (id: string) => row(id).getByRole('button', { name: 'Configure' });
    fireEvent.click(configure('o1'));
    expect(configure('o1').getAttribute('aria-expanded')).toBe('true');
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    fireEvent.click(configure('o2'));
    expect(configure('o1').getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(configure('o2'));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(configure('o1'));
    act(() =>
      runInAction(() => {
        store.overlays = store.overlays.filter((record) => record.vezororId !== 'o1');
      }),
    );
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
