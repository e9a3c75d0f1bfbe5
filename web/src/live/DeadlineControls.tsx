// Setting, extending and being warned about a session's deadline.
import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { formatClockTime } from '../foundation/clock';
import { Button, Dialog, Field, Fieldset, Input, useNow } from '../foundation/kit';
import {
  isValidExtension,
  MAX_EXTENSION_MINUTES,
  MINUTE_MS,
  PRESET_MINUTES,
  remainingMinutes,
  type DeadlineRecord,
} from './deadlines';
import { occurrenceEnd } from './wallClock';
import './DeadlineControls.css';

const REDRAW_MS = 1000;

/** The minutes typed, when they make a valid extension. */
function typedMinutes(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const minutes = Number(trimmed);
  return isValidExtension(minutes) ? minutes : null;
}

function systemTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

export interface MinutesPickerProps {
  onPick: (minutes: number) => void;
  presetLabel: (minutes: number) => string;
  submitLabel: string;
}

export function MinutesPicker({ onPick, presetLabel, submitLabel }: MinutesPickerProps) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const minutes = typedMinutes(text);
  const onSubmit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (minutes === null) return;
    onPick(minutes);
    setText('');
  };
  return (
    <div className="minutes-picker">
      <div className="minutes-picker__presets">
        {PRESET_MINUTES.map((preset) => (
          <Button key={preset} type="button" size="sm" variant="secondary" onClick={() => onPick(preset)}>
            {presetLabel(preset)}
          </Button>
        ))}
      </div>
      <form onSubmit={onSubmit}>
        <Field label={t('deadline.customMinutes')}>
          <div className="ui-field-control-row">
            <Input
              type="number"
              inputMode="numeric"
              min={1}
              max={MAX_EXTENSION_MINUTES}
              step={1}
              value={text}
              onChange={(event) => setText(event.target.value)}
            />
            <Button type="submit" size="md" variant="secondary" disabled={minutes === null}>
              {submitLabel}
            </Button>
          </div>
        </Field>
      </form>
    </div>
  );
}

export interface DeadlineSetterProps {
  /** The chosen instant, in milliseconds since the Unix epoch. */
  onSet: (endsAt: number) => void;
}

export function DeadlineSetter({ onSet }: DeadlineSetterProps) {
  const { t } = useTranslation();
  const [time, setTime] = useState('');
  const onSubmit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const [hour, minute] = time.split(':').map(Number);
    if (!Number.isInteger(hour) || !Number.isInteger(minute)) return;
    onSet(occurrenceEnd(Date.now(), hour as number, minute as number, systemTimeZone()));
    setTime('');
  };
  return (
    <div className="minutes-picker">
      <MinutesPicker
        onPick={(minutes) => onSet(Date.now() + minutes * MINUTE_MS)}
        presetLabel={(minutes) => t('deadline.inMinutes', { minutes })}
        submitLabel={t('deadline.turnOffIn')}
      />
      <form onSubmit={onSubmit}>
        <Field label={t('deadline.atTime')}>
          <div className="ui-field-control-row">
            <Input type="time" value={time} onChange={(event) => setTime(event.target.value)} />
            <Button type="submit" size="md" variant="secondary" disabled={time === ''}>
              {t('deadline.turnOffAt')}
            </Button>
          </div>
        </Field>
      </form>
    </div>
  );
}

export interface DeadlineExtenderProps {
  onExtend: (minutes: number) => void;
}

export function DeadlineExtender({ onExtend }: DeadlineExtenderProps) {
  const { t } = useTranslation();
  return (
    <MinutesPicker
      onPick={onExtend}
      presetLabel={(minutes) => t('deadline.addMinutes', { minutes })}
      submitLabel={t('deadline.addTime')}
    />
  );
}

export interface DeadlinePanelProps {
  deadline: DeadlineRecord | null | undefined;
  onSet: (endsAt: number) => void;
  onExtend: (minutes: number) => void;
  onCancel: () => void;
}

export function DeadlinePanel({ deadline, onSet, onExtend, onCancel }: DeadlinePanelProps) {
  const { t } = useTranslation();
  if (!deadline) {
    return (
      <Fieldset legend={t('deadline.autoTurnOffTitle')} columns={1}>
        <p>{t('deadline.autoTurnOffHelp')}</p>
        <DeadlineSetter onSet={onSet} />
      </Fieldset>
    );
  }
  return <RunningDeadline deadline={deadline} onExtend={onExtend} onCancel={onCancel} />;
}

function RunningDeadline({
  deadline,
  onExtend,
  onCancel,
}: {
  deadline: DeadlineRecord;
  onExtend: (minutes: number) => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  const now = useNow(REDRAW_MS);
  const legend =
    deadline.scheduleId !== undefined ? t('deadline.panelTitle') : t('deadline.autoTurnOffTitle');
  return (
    <Fieldset legend={legend} columns={1}>
      {deadline.startsAt !== undefined ? (
        <p>{t('deadline.startedAt', { time: formatClockTime(deadline.startsAt) })}</p>
      ) : null}
      <p>
        {t('deadline.closesAt', { time: formatClockTime(deadline.endsAt) })}
        {' · '}
        {t('deadline.remaining', { minutes: remainingMinutes(deadline, now) })}
      </p>
      <p>{t('deadline.needMoreTime')}</p>
      <DeadlineExtender onExtend={onExtend} />
      <Button size="sm" variant="ghost" onClick={onCancel}>
        {t('deadline.cancelAutoTurnOff')}
      </Button>
    </Fieldset>
  );
}

export interface DeadlineWarningDialogProps {
  deadline: DeadlineRecord;
  onExtend: (minutes: number) => void;
  onDismiss: () => void;
}

export function DeadlineWarningDialog({ deadline, onExtend, onDismiss }: DeadlineWarningDialogProps) {
  const { t } = useTranslation();
  const now = useNow(REDRAW_MS);
  const time = formatClockTime(deadline.endsAt);
  return (
    <Dialog
      title={t('deadline.dialogTitle')}
      onClose={onDismiss}
      className="deadline-warning-dialog"
      actions={
        <Button variant="secondary" onClick={onDismiss}>
          {t('deadline.keepEndTime', { time })}
        </Button>
      }
    >
      <p>{t('deadline.dialogBody', { name: deadline.sessionName, time })}</p>
      <p>
        <strong>{t('deadline.remaining', { minutes: remainingMinutes(deadline, now) })}</strong>
      </p>
      <DeadlineExtender onExtend={onExtend} />
    </Dialog>
  );
}
