import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { runInAction } from 'mobx';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18nSetup } from '../../foundation/i18n';
import { buildVezororRecord } from '../../vezorors/model';
import { ObsPublisher } from '../../vezorors/obsPublisher';
import { HostViewerWorkspace, type HostViewerWorkspaceProps } from './HostViewerWorkspace';

beforeAll(() => i18nSetup);
afterEach(cleanup);

function setup(props: Partial<HostViewerWorkspaceProps> = {}) {
  const host = {
    hostedSessions: [{ sessionId: 'hv', sessionName: 'Sunday live', sessionStatus: 'ACTIVE', venueId: 'v1' }],
    createdSession: null,
  };
  const addVezoror = vi.fn(async () => ({ vezororId: 'o1' }) as never);
  const onBack = vi.fn();
  const publisher = new ObsPublisher();
  runInAction(() => {
    publisher.running = true;
    publisher.port = 4984;
    publisher.localUrl = 'http://127.0.0.1:4984';
  });
  const overlays = [
    buildVezororRecord({ vezororId: 'o1', sessionId: 'hv', type: 'translation', language: 'de' }),
    buildVezororRecord({
      vezororId: 'o2',
      sessionId: 'hv',
      type: 'translation',
      language: 'es',
      composition: { languages: ['es', 'fr'] },
    }),
  ];
  render(
    <HostViewerWorkspace
      host={host as never}
      sessionId="hv"
      availableLanguages={[{ code: 'en', name: 'English' }]}
      onBack={onBack}
      orchestrator={{ addVezoror }}
      regions={{ environment: 'dev', currentRegionCode: 'au' }}
      user={{ profile: null }}
      publisher={publisher}
      overlays={{ listForSession: (id: string) => (id === 'hv' ? overlays : []) }}
      {...props}
    />,
  );
  return { addVezoror, onBack };
}

describe('HostViewerWorkspace', () => {
  it('shows Back, the badge, the session and one overlays panel that holds the streaming panel', () => {
    const { onBack } = setup();
    const section = screen.getByTestId('host-viewer-workspace');
    expect(section.className).toBe('session-workspace');
    const toolbar = within(section).getByRole('toolbar', { name: 'Session workspace toolbar' });
    expect(toolbar.classList.contains('session-workspace-toolbar')).toBe(true);
    expect(toolbar.textContent).toBe('BackHost viewer');
    expect(section.querySelector('.session-workspace-heading h2')?.textContent).toBe('Host viewer workspace');
    expect(section.querySelector('.session-workspace-heading p')?.textContent).toBe('Session: Sunday live');
    const panels = section.querySelectorAll('.session-workspace-panel');
    expect([...panels].map((panel) => panel.className.includes('session-workspace-panel--overlays'))).toEqual(
      [true],
    );
    expect(within(panels[0] as HTMLElement).getByTestId('vezoror-add-controls')).toBeTruthy();
    expect(within(section).queryByRole('button', { name: /Start Session|End session|Share/ })).toBeNull();
    fireEvent.click(within(toolbar).getByRole('button', { name: 'Back' }));
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it("adds an overlay for this session and lists the session's overlays under their languages", () => {
    const { addVezoror } = setup();
    fireEvent.click(screen.getByRole('button', { name: 'Add overlay' }));
    expect(addVezoror).toHaveBeenCalledWith('hv', 'en', 'translation', expect.any(Object));
    const rows = [...document.querySelectorAll('.obs-panel-overlay-item')].map((row) => [
      row.querySelector('.obs-panel-overlay-name')?.textContent,
      /\/vezoror\/(o\d)/.exec(row.textContent ?? '')?.[1],
    ]);
    expect(rows).toEqual([
      ['de', 'o1'],
      ['es, fr', 'o2'],
    ]);
  });
});
