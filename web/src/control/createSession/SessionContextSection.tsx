// The transcription context of a session: none, a venue template, a system
// default, or a custom context typed in or filled from an uploaded document.
// Each mode's fields keep their values while another mode shows.
import { observer } from 'mobx-react-lite';
import { useState, type ChangeEvent } from 'react';
import { useTranslation } from 'react-i18next';
import {
  getContextField,
  setContextField,
  type ContextMode,
  type SessionContext,
  type SessionFormDraft,
} from '../../foundation/cloud';
import { Field, Fieldset, Input, Select } from '../../foundation/kit';
import type { HostStore } from '../../foundation/stores';
import { CONTEXT_DOCUMENT_ACCEPT, uploadContextDocument } from './contextDocument';
import './createSession.css';

export type SessionDraftPatch = Partial<SessionFormDraft>;

export type ContextSectionHost = Pick<
  HostStore,
  'venueContextTemplates' | 'defaultContextTemplates' | 'contextProcessing' | 'processContextDocument'
>;

export interface SessionContextSectionProps {
  host: ContextSectionHost;
  draft: SessionFormDraft;
  /** Merges the changed fields into the latest draft. */
  update: (patch: SessionDraftPatch) => void;
  /** A failure text for the hosting form; the empty text clears it. */
  onError: (text: string) => void;
}

/** The context modes in the order every context form offers them, with their labels. */
export const CONTEXT_MODES: readonly { mode: ContextMode; key: string }[] = [
  { mode: 'none', key: 'session.contextNone' },
  { mode: 'template', key: 'session.contextTemplate' },
  { mode: 'default', key: 'session.contextDefault' },
  { mode: 'custom', key: 'session.contextCustom' },
];

/** The general context fields, in form order, with their labels. */
export const CONTEXT_GENERAL_FIELDS = [
  { key: 'domain', label: 'session.contextDomain' },
  { key: 'topic', label: 'session.contextTopic' },
  { key: 'setting', label: 'session.contextSetting' },
  { key: 'speakers', label: 'session.contextSpeakers' },
] as const;

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function parseContextTerms(typed: string): string[] {
  return typed
    .split(',')
    .map((term) => term.trim())
    .filter((term) => term !== '');
}

const joinTerms = (terms: readonly string[] | undefined) => (terms ?? []).join(', ');

export interface NormalisedInputProps {
  label: string;
  stored: string;
  normalise: (typed: string) => string;
  onTyped: (typed: string) => void;
}

// The stored value is normalised (trimmed, split at commas), which would eat
// a blank or a comma the moment it is typed. The typed text stays on screen
// while it still means the stored value; anything else, such as a processed
// document, shows the stored value.
export function NormalisedInput({ label, stored, normalise, onTyped }: NormalisedInputProps) {
  const [typed, setTyped] = useState(stored);
  const shown = normalise(typed) === stored ? typed : stored;
  return (
    <Field label={label}>
      <Input
        aria-label={label}
        value={shown}
        onChange={(event) => {
          setTyped(event.target.value);
          onTyped(event.target.value);
        }}
      />
    </Field>
  );
}

interface TemplateSelectProps {
  label: string;
  placeholder: string;
  templates: readonly Record<string, unknown>[];
  value: string | undefined;
  onChange: (id: string) => void;
}

function TemplateSelect({ label, placeholder, templates, value, onChange }: TemplateSelectProps) {
  return (
    <Field label={label}>
      <Select aria-label={label} value={value ?? ''} onChange={(event) => onChange(event.target.value)}>
        <option value="">{placeholder}</option>
        {templates.map((template) => (
          <option key={text(template.contextId)} value={text(template.contextId)}>
            {text(template.name)}
          </option>
        ))}
      </Select>
    </Field>
  );
}

export const SessionContextSection = observer(function SessionContextSection({
  host,
  draft,
  update,
  onError,
}: SessionContextSectionProps) {
  const { t } = useTranslation();
  const context: SessionContext | null = draft.customContext;

  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const outcome = await uploadContextDocument(event.target, host.processContextDocument);
    if (outcome.kind === 'error') onError(t(outcome.errorKey));
    if (outcome.kind === 'context') {
      onError('');
      update({ customContext: outcome.context });
    }
  };

  return (
    <Fieldset legend={t('session.sectionContext')} columns={2} className="session-context-section">
      <Field label={t('session.contextMode')}>
        <Select
          aria-label={t('session.contextMode')}
          value={draft.contextMode}
          onChange={(event) => update({ contextMode: event.target.value as ContextMode })}
        >
          {CONTEXT_MODES.map(({ mode, key }) => (
            <option key={mode} value={mode}>
              {t(key)}
            </option>
          ))}
        </Select>
      </Field>
      {draft.contextMode === 'template' && (
        <TemplateSelect
          label={t('session.contextTemplate')}
          placeholder={t('session.languagePlaceholder')}
          templates={host.venueContextTemplates}
          value={draft.sessionContextTemplateId}
          onChange={(id) => update({ sessionContextTemplateId: id })}
        />
      )}
      {draft.contextMode === 'default' && (
        <TemplateSelect
          label={t('session.contextDefault')}
          placeholder={t('session.languagePlaceholder')}
          templates={host.defaultContextTemplates}
          value={draft.sessionContextDefaultId}
          onChange={(id) => update({ sessionContextDefaultId: id })}
        />
      )}
      {draft.contextMode === 'custom' && (
        <>
          <Field label={t('session.contextUpload')} caption={t('session.contextUploadHint')}>
            <Input
              type="file"
              aria-label={t('session.contextUpload')}
              accept={CONTEXT_DOCUMENT_ACCEPT}
              disabled={host.contextProcessing}
              onChange={onFile}
              data-testid="session-context-upload"
            />
          </Field>
          {host.contextProcessing && (
            <p className="session-context-processing" role="status">
              {t('session.contextProcessing')}
            </p>
          )}
          {CONTEXT_GENERAL_FIELDS.map(({ key, label }) => (
            <NormalisedInput
              key={key}
              label={t(label)}
              stored={getContextField(context, key)}
              normalise={(typed) => typed.trim()}
              onTyped={(typed) => update({ customContext: setContextField(context, key, typed) })}
            />
          ))}
          <NormalisedInput
            label={t('session.contextTerms')}
            stored={joinTerms(context?.terms)}
            normalise={(typed) => joinTerms(parseContextTerms(typed))}
            onTyped={(typed) => update({ customContext: { ...context, terms: parseContextTerms(typed) } })}
          />
          <Field label={t('session.contextText')}>
            <Input
              aria-label={t('session.contextText')}
              value={context?.text ?? ''}
              onChange={(event) => update({ customContext: { ...context, text: event.target.value } })}
            />
          </Field>
        </>
      )}
    </Fieldset>
  );
});
