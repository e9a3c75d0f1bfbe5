// The overlays of the open session with their per-overlay actions, and above
// them the saved layouts: save the session's overlays, apply, update or remove.
import { observer } from 'mobx-react-lite';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, EmptyState, Field, Fieldset, Icon, Input, Select, Switch, Toolbar } from '../foundation/kit';
import { errorMessage, logger } from '../foundation/logger';
import { alertsStore } from '../foundation/stores';
import { writeClipboardText } from '../platform/clipboard';
import type { AvailableLanguage } from './VezororAddControls';
import { VezororConfigureDialog } from './VezororConfigureDialog';
import { layoutsStore, type LayoutItem, type LayoutScope, type LayoutsStore } from './layoutsStore';
import { isCaptionVezoror, vezororTypeLabelKey, type VezororRecord } from './model';
import { obsPublisher, type ObsUrls } from './obsPublisher';
import {
  getVezororOrchestration,
  UNCONFIGURED_VEZOROR_ID,
  type VezororOrchestrationApi,
} from './orchestration';
import { overlaysStore, type VezororUpdatePatch } from './overlaysStore';
import { translationBridge } from './translationBridge';
import './VezororListControls.css';

/** What the controls need of the overlays store. */
export interface ListControlsStore {
  listForSession(sessionId: string): VezororRecord[];
  getById(vezororId: string): VezororRecord | undefined;
  update(vezororId: string, patch: VezororUpdatePatch): Promise<unknown>;
  highlight(vezororId: string): Promise<void>;
  /** True for an overlay whose window the store gave up on. */
  isWindowFailed?(vezororId: string): boolean;
}

export interface ListControlsBridge {
  startDemo(vezororId: string): void;
  stopDemo(vezororId: string): void;
}

export interface ListControlsAlerts {
  push(message: string): void;
}

export interface VezororListControlsProps {
  sessionId: string;
  venueId?: string | null;
  scope?: LayoutScope | null;
  availableLanguages?: readonly AvailableLanguage[];
  store?: ListControlsStore;
  layouts?: LayoutsStore;
  bridge?: ListControlsBridge;
  obs?: { urls(): ObsUrls };
  orchestration?: () => VezororOrchestrationApi;
  alerts?: ListControlsAlerts;
  copyToClipboard?: (text: string) => unknown;
  onAddFromLayout?: (item: LayoutItem) => Promise<unknown>;
  onRemove?: (vezororId: string) => unknown;
}

const NO_LANGUAGES: readonly AvailableLanguage[] = [];

/** Adds one saved item to the session under its saved id, then puts back its appearance and position. */
export function layoutItemAdder(
  sessionId: string,
  store: Pick<ListControlsStore, 'update'>,
  orchestration: () => VezororOrchestrationApi = getVezororOrchestration,
) {
  return async (item: LayoutItem): Promise<void> => {
    const added = await orchestration().addVezoror(sessionId, item.language || 'en', item.type, {
      vezororId: item.outputId,
      appearance: item.appearance,
      position: item.position,
      composition: item.composition,
      geometry: item.geometry,
      obsSize: item.obsSize,
      windowPosition: item.windowPosition,
    });
    if (added.vezororId === UNCONFIGURED_VEZOROR_ID) return;
    await store.update(added.vezororId, { appearance: item.appearance, position: item.position });
  };
}

// Failures of these calls are logged where they happen; the list shows nothing.
function settle(run: () => unknown): void {
  try {
    void Promise.resolve(run()).catch(() => undefined);
  } catch {
    // as above
  }
}

function languageText(record: VezororRecord): string {
  const languages =
    record.composition.languages.length > 0 ? record.composition.languages : [record.language];
  return languages.join(', ');
}

export const VezororListControls = observer(function VezororListControls({
  sessionId,
  venueId,
  scope,
  availableLanguages = NO_LANGUAGES,
  store = overlaysStore,
  layouts = layoutsStore,
  bridge = translationBridge,
  obs = obsPublisher,
  orchestration = getVezororOrchestration,
  alerts = alertsStore,
  copyToClipboard = writeClipboardText,
  onAddFromLayout,
  onRemove,
}: VezororListControlsProps) {
  const { t } = useTranslation();
  const [configuring, setConfiguring] = useState<string | null>(null);
  const [layoutName, setLayoutName] = useState('');
  const [selectedLayout, setSelectedLayout] = useState('');

  useEffect(() => {
    layouts.hydrate();
  }, [layouts]);

  const overlays = store.listForSession(sessionId);
  const hasOverlays = overlays.length > 0;
  const trimmedName = layoutName.trim();
  const venue = venueId ?? '';
  const savedLayouts = venue === '' ? [] : layouts.list(venue, scope);
  const configured = configuring === null ? undefined : overlays.find((o) => o.vezororId === configuring);

  const saveLayout = () => {
    if (venue === '' || trimmedName === '') return;
    layouts.save({ name: trimmedName, venueId: venue, scope, overlays });
    setLayoutName('');
  };

  const applyLayout = async () => {
    const layoutId = selectedLayout;
    const adder = onAddFromLayout ?? layoutItemAdder(sessionId, store, orchestration);
    try {
      await layouts.apply(layoutId, sessionId, adder, scope);
    } catch (failure) {
      // The overlays made before the failing item stay; the host learns why the rest is missing.
      const message = errorMessage(failure);
      logger.warn('VezororListControls: applying layout failed', { layoutId, sessionId, error: message });
      alerts.push(message);
    }
  };

  const updateLayout = () => {
    layouts.update(selectedLayout, { name: trimmedName, overlays });
  };

  const removeLayout = () => {
    layouts.remove(selectedLayout);
    setSelectedLayout('');
  };

  const setDemo = async (vezororId: string, demo: boolean) => {
    await store.update(vezororId, { demo });
    if (demo) bridge.startDemo(vezororId);
    else bridge.stopDemo(vezororId);
  };

  const moveAround = (record: VezororRecord) => {
    settle(() => store.highlight(record.vezororId));
    if (record.locked) settle(() => store.update(record.vezororId, { locked: false }));
  };

  const copyUrl = (vezororId: string) => {
    const url = obs.urls().vezoror(vezororId);
    logger.info('VezororListControls: copied per-overlay OBS/vMix URL', { vezororId });
    settle(() => copyToClipboard(url));
  };

  const remove = (vezororId: string) => {
    bridge.stopDemo(vezororId);
    settle(() => (onRemove ? onRemove(vezororId) : orchestration().removeVezoror(vezororId, { sessionId })));
  };

  return (
    <section
      className="vezoror-list-controls"
      data-testid="vezoror-list-controls"
      aria-label={t('vezoror.listLabel')}
    >
      {layouts.hydrateError !== null && (
        <p className="vezoror-list-controls__error" role="alert" data-testid="vezoror-list-controls-error">
          {t('vezoror.layoutMalformed')}
        </p>
      )}
      <Fieldset legend={t('vezoror.layoutsSectionTitle')} columns={1}>
        {venue === '' ? (
          <p className="vezoror-list-controls__layouts-help" data-testid="vezoror-list-controls-layouts-help">
            {t('vezoror.layoutNeedsVenue')}
          </p>
        ) : (
          <div className="vezoror-list-controls__layouts" data-testid="vezoror-list-controls-layouts">
            <p
              className="vezoror-list-controls__layouts-help"
              data-testid="vezoror-list-controls-layouts-help"
            >
              {t('vezoror.layoutHelp')}
            </p>
            <Field label={t('vezoror.layoutName')} caption={t('vezoror.layoutNameCaption')}>
              <div className="ui-field-control-row">
                <Input
                  value={layoutName}
                  data-testid="vezoror-layout-name"
                  onChange={(event) => setLayoutName(event.target.value)}
                />
                <Button
                  variant="secondary"
                  size="sm"
                  disabled={trimmedName === '' || !hasOverlays}
                  onClick={saveLayout}
                >
                  {t('vezoror.saveLayout')}
                </Button>
              </div>
            </Field>
            <Field label={t('vezoror.savedLayout')}>
              <div className="ui-field-control-row">
                <Select
                  value={selectedLayout}
                  data-testid="vezoror-layout-select"
                  onChange={(event) => setSelectedLayout(event.target.value)}
                >
                  <option value="">{t('vezoror.layoutNone')}</option>
                  {savedLayouts.map((layout) => (
                    <option key={layout.id} value={layout.id}>
                      {layout.name}
                    </option>
                  ))}
                </Select>
                <Toolbar label={t('vezoror.applyLayout')}>
                  <Button
                    variant="secondary"
                    size="sm"
                    disabled={selectedLayout === ''}
                    onClick={() => void applyLayout()}
                  >
                    {t('vezoror.applyLayout')}
                  </Button>
                  <Button
                    variant="secondary"
                    size="sm"
                    disabled={selectedLayout === '' || trimmedName === '' || !hasOverlays}
                    onClick={updateLayout}
                  >
                    {t('vezoror.updateLayout')}
                  </Button>
                  <Button variant="ghost" size="sm" disabled={selectedLayout === ''} onClick={removeLayout}>
                    {t('vezoror.removeLayout')}
                  </Button>
                </Toolbar>
              </div>
            </Field>
          </div>
        )}
      </Fieldset>
      <Fieldset legend={t('vezoror.activeSectionTitle')} columns={1}>
        {!hasOverlays ? (
          <EmptyState
            title={t('vezoror.listLabel')}
            body={t('vezoror.empty')}
            icon={<Icon name="vezoror" />}
          />
        ) : (
          <ul className="vezoror-list-controls__list" data-testid="vezoror-list-controls-list">
            {overlays.map((record) => {
              const id = record.vezororId;
              const ghost = (label: string, onClick: () => void, expanded?: boolean) => (
                <Button
                  variant="ghost"
                  size="sm"
                  aria-label={label}
                  aria-expanded={expanded}
                  onClick={onClick}
                >
                  {label}
                </Button>
              );
              return (
                <li
                  key={id}
                  className="vezoror-list-controls__item"
                  data-testid={`vezoror-list-item-${id}`}
                  data-state={store.isWindowFailed?.(id) ? 'window-failed' : undefined}
                >
                  <div className="vezoror-list-controls__row">
                    {isCaptionVezoror(record.type, record.composition) && (
                      <span className="vezoror-list-controls__language">{languageText(record)}</span>
                    )}
                    <span className="vezoror-list-controls__type">{t(vezororTypeLabelKey(record.type))}</span>
                    <div className="vezoror-list-controls__toggles">
                      <Switch
                        id={`vezoror-lock-${id}`}
                        label={t('vezoror.lock')}
                        checked={record.locked}
                        onCheckedChange={(locked) => settle(() => store.update(id, { locked }))}
                      />
                      <Switch
                        id={`vezoror-demo-${id}`}
                        label={t('vezoror.demo')}
                        checked={record.demo}
                        onCheckedChange={(demo) => settle(() => setDemo(id, demo))}
                      />
                    </div>
                    {ghost(t('vezoror.highlight'), () => settle(() => store.highlight(id)))}
                    {ghost(t('vezoror.moveAround'), () => moveAround(record))}
                    {ghost(
                      t('vezoror.configure'),
                      () => setConfiguring((open) => (open === id ? null : id)),
                      configuring === id,
                    )}
                    {ghost(t('vezoror.copyObsUrl'), () => copyUrl(id))}
                    {ghost(t('vezoror.remove'), () => remove(id))}
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </Fieldset>
      {configured && (
        <VezororConfigureDialog
          vezoror={configured}
          store={store}
          availableLanguages={availableLanguages}
          onClose={() => setConfiguring(null)}
        />
      )}
    </section>
  );
});
