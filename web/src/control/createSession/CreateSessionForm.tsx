// The form in which the host prepares and creates one session at the venue
// the host store has selected: venue defaults, presets and the last draft,
// the sections of a session, and the creation itself with its follow-ups
// (venue Wi-Fi, last draft, microphone choice).
import { observer } from 'mobx-react-lite';
import { useEffect, useReducer, useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import {
  buildCreateSessionInput,
  copySessionDraft,
  defaultSessionDraft,
  initialSessionDraft,
  type SessionFormDraft,
} from '../../foundation/cloud';
import {
  Button,
  Field,
  Fieldset,
  formEnterHandler,
  Input,
  PasswordInput,
  Select,
  Switch,
  Toolbar,
} from '../../foundation/kit';
import { errorText, logger } from '../../foundation/logger';
import type { HostStore, Venue } from '../../foundation/stores';
import { persistSelected, type EnumerateDevices } from '../../live/micAccess';
import { expandNameTemplate } from './expandNameTemplate';
import { InputDeviceSelect } from './InputDeviceSelect';
import { readLastSessionDraft, saveLastSessionDraft } from './lastSessionDraft';
import { presetsStore as defaultPresetsStore, type PresetsStore } from './presetsStore';
import { SessionContextSection, type SessionDraftPatch } from './SessionContextSection';
import { SessionReportsSection } from './SessionReportsSection';
import './createSession.css';

export const ENDPOINT_DELAY_CHOICES_MS = [500, 1000, 1500, 2000, 2500, 3000] as const;

/** Going live reads the control window's microphone choice from here. */
const CONTROL_MIC_SCOPE = 'control';

export interface CreatedSessionInfo {
  sessionId: string;
  sessionName: string;
  venueId: string;
}

export type CreateSessionHost = Pick<
  HostStore,
  | 'selectedVenue'
  | 'createdSession'
  | 'createSessionLoading'
  | 'error'
  | 'transcribeLanguages'
  | 'venueContextTemplates'
  | 'defaultContextTemplates'
  | 'contextProcessing'
  | 'processContextDocument'
  | 'fetchTranscribeLanguages'
  | 'fetchContextTemplates'
  | 'createSession'
  | 'updateVenueWifi'
>;

export interface CreateSessionFormProps {
  host: CreateSessionHost;
  onCreated?: (session: CreatedSessionInfo) => void;
  /** Asked without a session id: whether this computer already hosts a session. */
  hostsAnotherSession?: () => boolean;
  presets?: PresetsStore;
  enumerateDevices?: EnumerateDevices;
  requestAccess?: () => Promise<boolean>;
  /** Stores the chosen microphone as the one going live uses. */
  persistMicrophone?: (scope: string, deviceId: string) => void;
}

/** The name that {venue} takes: the venue's name, else its display name, else its id. */
export function venueTagName(venue: Pick<Venue, 'venueId' | 'venueName' | 'displayName'>): string {
  return venue.venueName || venue.displayName || venue.venueId;
}

const never = () => false;

export const CreateSessionForm = observer(function CreateSessionForm({
  host,
  onCreated,
  hostsAnotherSession = never,
  presets = defaultPresetsStore,
  enumerateDevices,
  requestAccess,
  persistMicrophone = persistSelected,
}: CreateSessionFormProps) {
  const { t } = useTranslation();
  const venue = host.selectedVenue;
  const venueId = venue?.venueId ?? null;

  const [formVenueId, setFormVenueId] = useState(venueId);
  const [draft, setDraft] = useState<SessionFormDraft>(() => defaultSessionDraft(venue));
  const [presetId, setPresetId] = useState('');
  const [presetName, setPresetName] = useState('');
  const [error, setError] = useState('');
  const [updateVenueWifi, setUpdateVenueWifi] = useState(false);
  const [confirmedActive, setConfirmedActive] = useState(false);
  // The last draft lives in web storage, which nothing observes.
  const [, lastDraftSaved] = useReducer((n: number) => n + 1, 0);
  const submitting = useRef(false);

  // Another venue starts a fresh form; the preset name and the Wi-Fi flag stay.
  if (venueId !== formVenueId) {
    setFormVenueId(venueId);
    setDraft(defaultSessionDraft(venue));
    setPresetId('');
    setError('');
    setConfirmedActive(false);
  }

  useEffect(() => {
    void host.fetchTranscribeLanguages();
  }, [host]);

  // Keyed on the venue record: a record replaced by a Wi-Fi update fetches again.
  useEffect(() => {
    if (venue) void host.fetchContextTemplates(venue.venueId);
  }, [host, venue]);

  if (!venue) return null;

  const update = (patch: SessionDraftPatch) => setDraft((current) => ({ ...current, ...patch }));
  const venuePresets = presets.list(venue.venueId);
  const selectedPreset = presetId ? venuePresets.find((preset) => preset.id === presetId) : undefined;
  const lastDraft = readLastSessionDraft(venue.venueId);
  const activeCount = venue.activeSessionsCount ?? 0;
  const warningDue = activeCount > 0 && !confirmedActive;

  const choosePreset = (id: string) => {
    setPresetId(id);
    const preset = venuePresets.find((candidate) => candidate.id === id) ?? null;
    setDraft(initialSessionDraft({ preset, venue }));
  };

  const deletePreset = () => {
    if (selectedPreset) presets.remove(selectedPreset.id);
    setPresetId('');
    setDraft(defaultSessionDraft(venue));
  };

  const duplicateLast = () => {
    if (!lastDraft) return;
    setPresetId('');
    setDraft(copySessionDraft(lastDraft));
  };

  const savePreset = () => {
    const name = presetName.trim();
    if (name === '') return;
    presets.save({ name, venueId: venue.venueId, draft });
    setPresetName('');
  };

  const updatePreset = () => {
    if (selectedPreset) presets.update(selectedPreset.id, { draft });
  };

  const rememberMicrophone = (deviceId: string) => {
    if (deviceId === '') return;
    try {
      persistMicrophone(CONTROL_MIC_SCOPE, deviceId);
    } catch (reason) {
      logger.warn('CreateSessionForm: storing the microphone choice failed', { error: errorText(reason) });
    }
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    // The store's flag ends before the Wi-Fi update; the form's own guard
    // covers the whole submission, so a second Enter cannot create twice.
    if (warningDue || host.createSessionLoading || submitting.current) return;
    if (hostsAnotherSession()) {
      setError(t('session.anotherSessionRunning'));
      return;
    }
    const submitted: SessionFormDraft = {
      ...draft,
      sessionName: expandNameTemplate(draft.sessionName, new Date(), { venueName: venueTagName(venue) }),
    };
    const built = buildCreateSessionInput(submitted, venue);
    if ('error' in built) {
      setError(built.error);
      return;
    }
    submitting.current = true;
    try {
      const created = await host.createSession(built.input);
      if (!created) {
        setError(host.error || t('session.createFailed'));
        return;
      }
      if (updateVenueWifi) {
        // Its failure stays in the host store; the session exists regardless.
        await host.updateVenueWifi(venue.venueId, submitted.wifiNetworkName, submitted.wifiPassword);
      }
      saveLastSessionDraft(venue.venueId, submitted);
      lastDraftSaved();
      rememberMicrophone(submitted.inputDeviceId);
      setError('');
      onCreated?.({
        sessionId: created.sessionId,
        sessionName: created.sessionName,
        venueId: created.venueId,
      });
    } finally {
      submitting.current = false;
    }
  };

  return (
    <section className="session-form" data-testid="create-session-form">
      {host.createdSession && (
        <p data-testid="session-created">
          {t('session.created')}: {host.createdSession.sessionName}
        </p>
      )}
      {warningDue && (
        <div className="session-form-active-warning" role="alert" data-testid="active-session-warning">
          <p>{t('session.activeSessionWarning', { count: activeCount })}</p>
          <Button variant="secondary" onClick={() => setConfirmedActive(true)}>
            {t('session.activeSessionWarningConfirm')}
          </Button>
        </div>
      )}
      <form className="session-form-body" onKeyDown={formEnterHandler} onSubmit={submit}>
        <div className="session-form-section">
          <Field label={t('session.preset')} caption={t('session.presetCaption')}>
            <Select
              aria-label={t('session.preset')}
              value={selectedPreset ? selectedPreset.id : ''}
              onChange={(event) => choosePreset(event.target.value)}
              data-testid="session-preset-select"
            >
              <option value="">{t('session.presetNone')}</option>
              {venuePresets.map((preset) => (
                <option key={preset.id} value={preset.id}>
                  {preset.name}
                </option>
              ))}
            </Select>
          </Field>
          {selectedPreset && (
            <Button variant="ghost" onClick={deletePreset} data-testid="session-delete-preset">
              {t('session.deletePreset')}
            </Button>
          )}
          {lastDraft && (
            <Button variant="secondary" onClick={duplicateLast} data-testid="session-duplicate-last">
              {t('session.duplicateLast')}
            </Button>
          )}
        </div>

        <Fieldset legend={t('session.sectionDetails')} columns={2}>
          <Field label={t('session.name')} caption={t('session.nameCaption')} info={t('session.nameHelp')}>
            <Input
              value={draft.sessionName}
              maxLength={120}
              onChange={(event) => update({ sessionName: event.target.value })}
              data-testid="session-name"
            />
          </Field>
          <Field label={t('session.description')}>
            <Input
              value={draft.sessionDescription}
              onChange={(event) => update({ sessionDescription: event.target.value })}
            />
          </Field>
          <Field label={t('session.language')}>
            <Select
              value={draft.inputLanguage}
              onChange={(event) => update({ inputLanguage: event.target.value })}
              data-testid="session-language"
            >
              <option value="">{t('session.languagePlaceholder')}</option>
              {host.transcribeLanguages.map((language) => (
                <option key={language.code} value={language.code}>
                  {language.rtl ? `${language.name} (RTL)` : language.name}
                </option>
              ))}
            </Select>
          </Field>
          <InputDeviceSelect
            className="ui-span-full"
            value={draft.inputDeviceId}
            onChange={(inputDeviceId) => update({ inputDeviceId })}
            {...(enumerateDevices ? { enumerateDevices } : {})}
            {...(requestAccess ? { requestAccess } : {})}
          />
        </Fieldset>

        <SessionContextSection host={host} draft={draft} update={update} onError={setError} />

        <Fieldset legend={t('session.sectionWifi')} columns={1}>
          <Switch
            label={t('session.shareWifi')}
            checked={draft.shareWifi}
            onCheckedChange={(shareWifi) => update({ shareWifi })}
          />
          <div className="ui-columns" data-columns="2">
            <Field label={t('session.wifiName')}>
              <Input
                value={draft.wifiNetworkName}
                onChange={(event) => update({ wifiNetworkName: event.target.value })}
                data-testid="session-wifi-name"
              />
            </Field>
            <Field label={t('session.wifiPassword')}>
              <PasswordInput
                revealLabel={t('session.showWifiPassword')}
                hideLabel={t('session.hideWifiPassword')}
                value={draft.wifiPassword}
                onChange={(event) => update({ wifiPassword: event.target.value })}
                data-testid="session-wifi-password"
              />
            </Field>
          </div>
          <Switch
            label={t('session.updateVenueWifi')}
            checked={updateVenueWifi}
            onCheckedChange={setUpdateVenueWifi}
          />
        </Fieldset>

        <Fieldset legend={t('session.sectionCaptions')} columns={1}>
          <Field label={t('session.endpointDelay')} caption={t('helpers.endpointDelay')}>
            <Select
              value={String(draft.endpointDelayMs)}
              onChange={(event) => update({ endpointDelayMs: Number(event.target.value) })}
              data-testid="session-endpoint-delay"
            >
              {ENDPOINT_DELAY_CHOICES_MS.map((ms) => (
                <option key={ms} value={String(ms)}>
                  {ms}
                </option>
              ))}
            </Select>
          </Field>
        </Fieldset>

        <SessionReportsSection draft={draft} update={update} />

        <div className="session-form-section">
          <Field label={t('session.savePresetName')} caption={t('session.presetCaption')}>
            <Input
              value={presetName}
              onChange={(event) => setPresetName(event.target.value)}
              data-testid="session-preset-name"
            />
          </Field>
          <Toolbar label={t('session.actions')}>
            <Button variant="secondary" onClick={savePreset} data-testid="session-save-preset">
              {t('session.savePreset')}
            </Button>
            {selectedPreset && (
              <Button variant="secondary" onClick={updatePreset} data-testid="session-update-preset">
                {t('session.updatePreset')}
              </Button>
            )}
            <Button
              variant="primary"
              type="submit"
              disabled={host.createSessionLoading || warningDue}
              data-testid="session-submit"
            >
              {t('session.submit')}
            </Button>
          </Toolbar>
        </div>
      </form>
      {error !== '' && (
        <p className="session-form-error" role="alert" data-testid="session-form-error">
          {error}
        </p>
      )}
    </section>
  );
});
