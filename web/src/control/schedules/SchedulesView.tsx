// The host's weekly schedules on this computer: a form that saves a new one,
// and the saved ones with their switches, an immediate firing and their runs.
import { observer } from 'mobx-react-lite';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { formatDateTime, weekdayLabel } from '../../foundation/clock';
import { defaultSessionDraft, type SessionFormDraft } from '../../foundation/cloud';
import {
  Badge,
  Button,
  EmptyState,
  Field,
  Fieldset,
  formEnterHandler,
  Icon,
  Input,
  Panel,
  Select,
  Switch,
  Toolbar,
  type Tone,
} from '../../foundation/kit';
import { errorMessage, errorText, logger } from '../../foundation/logger';
import { alertsStore, type AlertsStore } from '../../foundation/stores/alertsStore';
import type { HostStore, Venue } from '../../foundation/stores/hostStore';
import { anotherSessionMessage } from '../../live/lifecycle';
import type { EnumerateDevices } from '../../live/micAccess';
import { layoutsStore as windowLayouts, type LayoutsStore } from '../../vezorors/layoutsStore';
import {
  InputDeviceSelect,
  SessionContextSection,
  SessionReportsSection,
  type SessionDraftPatch,
} from '../createSession';
import {
  fireSchedule,
  scheduleFiringDeps,
  type ScheduledSession,
  type ScheduleFireResult,
} from './fireSchedule';
import {
  computerTimeZone,
  failureReason,
  type ScheduleOutcome,
  type ScheduleRecord,
  type ScheduleRun,
} from './schedules';
import { schedulesStore as windowSchedules, type SchedulesStore } from './schedulesStore';
import { TemplateTextInput } from './TemplateTextInput';
import './schedulesView.css';

export type { ScheduledSession } from './fireSchedule';

export interface SchedulesViewProps {
  host: HostStore;
  environment: string;
  region: string;
  userId: string;
  /** True while this computer holds host ownership of a session. */
  hostsAnotherSession?: () => boolean;
  onBack?: () => void;
  onCreated?: (session: ScheduledSession) => void;
  enumerateDevices?: EnumerateDevices;
  schedules?: SchedulesStore;
  layouts?: Pick<LayoutsStore, 'hydrate' | 'list'>;
  /** Where a message goes that must outlive this screen. */
  alerts?: Pick<AlertsStore, 'push'>;
}

export const WEEKDAY_CODES = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'] as const;
export const DEFAULT_NAME_TEMPLATE = '{day} {date}';
export const DEFAULT_SCHEDULE_NAME = 'Scheduled session';

const FIRING_FAILED = 'Firing the schedule failed';

const OUTCOME_TONE: Record<ScheduleOutcome, Tone> = { started: 'success', skipped: 'warn', error: 'danger' };

/** Hour and minute of a 24-hour "HH:MM" text; null unless both are there. */
export function parseClockTime(text: string): { hour: number; minute: number } | null {
  const parts = text.split(':');
  if (parts.length < 2) return null;
  const [hour, minute] = parts.map((part) => part.trim());
  if (!hour || !minute || !/^\d+$/.test(hour) || !/^\d+$/.test(minute)) return null;
  return { hour: Number(hour), minute: Number(minute) };
}

function firstVenue(host: HostStore): Venue | null {
  return host.selectedVenue ?? host.venues[0] ?? null;
}

const venueLabel = (venue: Venue) => venue.displayName || venue.venueName || venue.venueId;
const never = () => false;

function OutcomeBadge({ outcome }: { outcome: ScheduleOutcome }) {
  const { t } = useTranslation();
  return <Badge tone={OUTCOME_TONE[outcome] ?? 'neutral'}>{t(`schedules.outcome.${outcome}`)}</Badge>;
}

export const SchedulesView = observer(function SchedulesView({
  host,
  environment,
  region,
  userId,
  hostsAnotherSession = never,
  onBack,
  onCreated,
  enumerateDevices,
  schedules = windowSchedules,
  layouts = windowLayouts,
  alerts = alertsStore,
}: SchedulesViewProps) {
  const { t, i18n } = useTranslation();
  const [nameTemplate, setNameTemplate] = useState(DEFAULT_NAME_TEMPLATE);
  const [weekday, setWeekday] = useState<string>('SUN');
  const [startTime, setStartTime] = useState('10:00');
  const [endTime, setEndTime] = useState('');
  const [venueId, setVenueId] = useState(() => firstVenue(host)?.venueId ?? '');
  const [draftVenueId, setDraftVenueId] = useState(venueId);
  const [draft, setDraft] = useState<SessionFormDraft>(() => defaultSessionDraft(firstVenue(host)));
  const [layoutId, setLayoutId] = useState('');
  const [autoStart, setAutoStart] = useState(true);
  const [message, setMessage] = useState('');
  const [openId, setOpenId] = useState<string | null>(null);

  // The choice follows the venue list: one that left it gives way to the
  // selected venue, else the first.
  const venues = host.venues;
  if (venues.length > 0 && !venues.some((venue) => venue.venueId === venueId)) {
    setVenueId(firstVenue(host)?.venueId ?? '');
  }
  const venue = venues.find((each) => each.venueId === venueId) ?? null;

  // Another venue starts from its defaults; what the schedule is called and
  // when it runs stay. A layout belongs to one venue, so its choice goes too.
  if (venueId !== draftVenueId) {
    setDraftVenueId(venueId);
    setDraft(defaultSessionDraft(venue));
    setLayoutId('');
  }

  useEffect(() => {
    if (host.transcribeLanguages.length === 0) void host.fetchTranscribeLanguages();
    layouts.hydrate();
    // Once on entry only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (venueId !== '') void host.fetchContextTemplates(venueId);
  }, [host, venueId]);

  const update = (patch: SessionDraftPatch) => setDraft((current) => ({ ...current, ...patch }));
  const rows = userId === '' ? [] : schedules.list(environment, region, userId);
  const venueLayouts = venueId === '' ? [] : layouts.list(venueId, { environment, region, userId });

  /** Store writes throw when the storage refuses them; the host is told. */
  const storageFailure = useRef('');
  const write = (change: () => void): boolean => {
    try {
      change();
      return true;
    } catch (reason) {
      logger.warn('SchedulesView: storing schedules failed', { error: errorText(reason) });
      storageFailure.current = errorMessage(reason);
      setMessage(storageFailure.current);
      return false;
    }
  };

  const save = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const start = parseClockTime(startTime);
    if (userId === '' || venueId === '' || start === null) return;
    const end = endTime === '' ? null : parseClockTime(endTime);
    const record: ScheduleRecord = {
      id: crypto.randomUUID(),
      environment,
      region,
      userId,
      name: nameTemplate.trim() || DEFAULT_SCHEDULE_NAME,
      venueId,
      weekday,
      hour: start.hour,
      minute: start.minute,
      ...(end ? { endHour: end.hour, endMinute: end.minute } : {}),
      timeZone: computerTimeZone(),
      nameTemplate,
      draft,
      enabled: true,
      autoStart,
      ...(layoutId !== '' ? { vezororLayoutId: layoutId } : {}),
    };
    if (write(() => schedules.upsert(record))) setMessage('');
  };

  const fireNow = async (record: ScheduleRecord) => {
    let result: ScheduleFireResult;
    try {
      const deps = scheduleFiringDeps({
        host,
        hasLocalSession: hostsAnotherSession,
        ...(enumerateDevices ? { enumerateDevices } : {}),
      });
      result = await fireSchedule(record, deps, new Date());
    } catch (reason) {
      // A firing is meant to answer with an outcome; one that throws still
      // goes into the history, so the host sees that it was tried.
      result = { outcome: 'error', reason: failureReason(reason, FIRING_FAILED) };
    }
    const run: ScheduleRun = {
      firedAt: Date.now(),
      outcome: result.outcome,
      ...(result.reason ? { reason: result.reason } : {}),
      ...(result.session ? { sessionId: result.session.sessionId } : {}),
    };
    // A run that cannot be stored leaves its storage error as the message.
    const stored = write(() => schedules.recordRun(record.id, run));
    if (result.outcome !== 'started' || !result.session) {
      if (!stored) return;
      setMessage(
        result.reason === anotherSessionMessage
          ? t('session.anotherSessionRunning')
          : result.reason || t('session.createFailed'),
      );
      return;
    }
    // The session exists at the service whether or not its run was stored,
    // so it opens all the same.
    if (stored) setMessage('');
    const { sessionId, sessionName, venueId: createdVenueId } = result.session;
    if (record.autoStart === false || !onCreated) return;
    // Opening it leaves this screen, and its message with it; the storage
    // error goes where the host still sees it.
    if (!stored) alerts.push(storageFailure.current);
    onCreated({ sessionId, sessionName, venueId: createdVenueId });
  };

  return (
    <section className="schedules-view" data-testid="schedules-view">
      <Panel
        title={t('schedules.title')}
        subtitle={t('schedules.subtitle')}
        actions={
          onBack ? (
            <Button type="button" variant="secondary" size="md" onClick={onBack}>
              {t('settings.backToSessions')}
            </Button>
          ) : undefined
        }
      >
        <p>{t('schedules.help')}</p>
        <form className="session-form-body" onKeyDown={formEnterHandler} onSubmit={save}>
          <Fieldset legend={t('schedules.sectionWhen')} columns={1}>
            <Field label={t('schedules.name')} caption={t('session.nameCaption')}>
              <TemplateTextInput
                value={nameTemplate}
                onChange={(event) => setNameTemplate(event.target.value)}
                data-testid="schedule-name"
              />
            </Field>
            <div className="ui-columns" data-columns="3">
              <Field label={t('schedules.weekday')}>
                <Select value={weekday} onChange={(event) => setWeekday(event.target.value)}>
                  {WEEKDAY_CODES.map((code, index) => (
                    <option key={code} value={code}>
                      {weekdayLabel(index, i18n.language)}
                    </option>
                  ))}
                </Select>
              </Field>
              <Field label={t('schedules.time')}>
                <Input type="time" value={startTime} onChange={(event) => setStartTime(event.target.value)} />
              </Field>
              <Field label={t('schedules.endTime')} caption={t('schedules.endTimeCaption')}>
                <Input type="time" value={endTime} onChange={(event) => setEndTime(event.target.value)} />
              </Field>
            </div>
            <Field label={t('schedules.venue')}>
              <Select value={venueId} onChange={(event) => setVenueId(event.target.value)}>
                {venues.map((each) => (
                  <option key={each.venueId} value={each.venueId}>
                    {venueLabel(each)}
                  </option>
                ))}
              </Select>
            </Field>
          </Fieldset>

          <Fieldset legend={t('session.sectionDetails')} columns={1}>
            <Field label={t('session.language')}>
              <Select
                aria-label={t('session.language')}
                value={draft.inputLanguage}
                onChange={(event) => update({ inputLanguage: event.target.value })}
              >
                <option value="">{t('session.languagePlaceholder')}</option>
                {host.transcribeLanguages.map((language) => (
                  <option key={language.code} value={language.code}>
                    {language.name}
                  </option>
                ))}
              </Select>
            </Field>
            <InputDeviceSelect
              value={draft.inputDeviceId ?? ''}
              onChange={(inputDeviceId) => update({ inputDeviceId })}
              fallback={{
                enabled: draft.inputDeviceFallback !== false,
                onChange: (inputDeviceFallback) => update({ inputDeviceFallback }),
              }}
              {...(enumerateDevices ? { enumerateDevices } : {})}
            />
          </Fieldset>

          <SessionContextSection host={host} draft={draft} update={update} onError={setMessage} />
          <SessionReportsSection draft={draft} update={update} />

          <Fieldset legend={t('schedules.sectionOnStart')} columns={1}>
            <Field label={t('schedules.vezororLayout')} caption={t('schedules.vezororLayoutCaption')}>
              <Select value={layoutId} onChange={(event) => setLayoutId(event.target.value)}>
                <option value="">{t('vezoror.layoutNone')}</option>
                {venueLayouts.map((layout) => (
                  <option key={layout.id} value={layout.id}>
                    {layout.name}
                  </option>
                ))}
              </Select>
            </Field>
            <Switch
              label={t('schedules.autoStart')}
              caption={t('schedules.autoStartCaption')}
              checked={autoStart}
              onCheckedChange={setAutoStart}
            />
          </Fieldset>

          <Toolbar label={t('session.actions')}>
            <Button type="submit" variant="primary">
              {t('schedules.save')}
            </Button>
          </Toolbar>
        </form>

        {message !== '' && <p role="alert">{message}</p>}

        {rows.length === 0 ? (
          <EmptyState
            title={t('schedules.title')}
            body={t('schedules.empty')}
            icon={<Icon name="schedules" />}
          />
        ) : (
          <ul className="ui-list">
            {rows.map((record) => {
              const runs = Array.isArray(record.runHistory) ? [...record.runHistory].reverse() : [];
              const open = openId === record.id;
              return (
                <li key={record.id} className="ui-list-row">
                  <div className="ui-list-title">
                    <button
                      type="button"
                      className="ui-list-toggle"
                      aria-expanded={open}
                      onClick={() => setOpenId(open ? null : record.id)}
                    >
                      {record.name}
                      <Icon name="chevronDown" />
                    </button>
                  </div>
                  <div className="ui-list-meta">{runs[0] && <OutcomeBadge outcome={runs[0].outcome} />}</div>
                  <div className="ui-list-actions">
                    <Switch
                      label={t('schedules.enabled')}
                      checked={record.enabled !== false}
                      onCheckedChange={(enabled) => write(() => schedules.upsert({ ...record, enabled }))}
                    />
                    <Switch
                      label={t('schedules.autoStart')}
                      checked={record.autoStart !== false}
                      onCheckedChange={(on) => write(() => schedules.upsert({ ...record, autoStart: on }))}
                    />
                    <Button type="button" variant="secondary" size="sm" onClick={() => void fireNow(record)}>
                      {t('schedules.startNow')}
                    </Button>
                    <Button
                      type="button"
                      variant="ghost"
                      size="sm"
                      onClick={() => write(() => schedules.remove(record.id))}
                    >
                      {t('schedules.remove')}
                    </Button>
                  </div>
                  {open && (
                    <div className="ui-span-full">
                      {runs.length === 0 ? (
                        <p className="schedules-view-history-empty">{t('schedules.noRuns')}</p>
                      ) : (
                        <ul className="schedules-view-history" data-testid={`schedule-history-${record.id}`}>
                          {runs.map((run, index) => (
                            <li key={`${run.firedAt}-${index}`}>
                              <OutcomeBadge outcome={run.outcome} />
                              <span>{formatDateTime(run.firedAt)}</span>
                              {run.reason ? <span>{run.reason}</span> : null}
                              {run.sessionId ? <span>{run.sessionId}</span> : null}
                            </li>
                          ))}
                        </ul>
                      )}
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </Panel>
    </section>
  );
});
