import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../../foundation/i18n';
import { deferred, flush } from '../../foundation/stores/testing';
import type { LifecycleStatus } from '../../live/lifecycle';
import type { SessionEditResult, SessionEditSnapshot } from '../../live/sessionEditor';
import { SessionLiveColumn } from './SessionLiveColumn';

beforeAll(() => i18nSetup);
afterEach(cleanup);

const loaded: SessionEditSnapshot = {
  sessionId: 's1',
  connectionId: 'c1',
  sessionStatus: 'ACTIVE',
  wasRecording: false,
  inputLanguage: 'es',
  endpointDelayMs: 1000,
  wifiNetworkName: 'HallNet',
  wifiPassword: 'pw',
  shareWifi: false,
  expectedStartAt: null,
  expectedEndAt: null,
  sessionContextTemplateId: 'tpl-1',
  sessionContextDefaultId: null,
};

describe('SessionLiveColumn', () => {
  it('starts the edit panel from the loaded values and keeps it busy while an edit runs', async () => {
    const state = deferred<SessionEditSnapshot | null>();
    const answer = deferred<SessionEditResult>();
    const applyEdit = vi.fn(() => answer.promise);
    render(
      <SessionLiveColumn
        host={{
          venueContextTemplates: [{ contextId: 'tpl-1', name: 'Sunday sermon' }, { name: 'no id' }],
          defaultContextTemplates: [],
          contextProcessing: false,
          processContextDocument: async () => null,
        }}
        sessionId="s1"
        lifecycle={{ status: { busy: false } as LifecycleStatus, switchInputDevice: async () => 'not-live' }}
        languages={[
          { code: 'en', name: 'English' },
          { code: 'es', name: 'Spanish' },
        ]}
        loadEditState={() => state.promise}
        applyEdit={applyEdit}
      />,
    );
    const wifiName = () => screen.getByRole<HTMLInputElement>('textbox', { name: 'Wi-Fi name' }).value;
    const combo = (name: string) => screen.getByRole<HTMLSelectElement>('combobox', { name }).value;
    expect([
      wifiName(),
      combo('Source language'),
      combo('Endpoint delay'),
      combo('Transcription context'),
    ]).toEqual(['', 'en', '2000', 'none']);
    await act(async () => state.resolve(loaded));
    expect([
      wifiName(),
      combo('Source language'),
      combo('Endpoint delay'),
      combo('Transcription context'),
    ]).toEqual(['HallNet', 'es', '1000', 'template']);
    expect(
      Array.from(
        screen.getByRole<HTMLSelectElement>('combobox', { name: 'Venue template' }).options,
        (o) => o.text,
      ),
    ).toEqual(['Choose a language', 'Sunday sermon']);

    const save = () => screen.getByRole<HTMLButtonElement>('button', { name: 'Save delay' });
    await act(async () => fireEvent.click(save()));
    expect(applyEdit).toHaveBeenCalledWith({ sessionId: 's1' }, { kind: 'delay', endpointDelayMs: 1000 });
    expect(save().disabled).toBe(true);
    await act(async () => answer.resolve({ ok: true }));
    await act(() => flush());
    expect(save().disabled).toBe(false);
  });
});
