// Four settings of a running or waiting session, each with its own small form
// and Save button: Wi-Fi shared with viewers, the spoken language, the
// endpoint delay and the transcription context. Every save is one edit handed
// to the session editor, whose answer shows as one of three texts. The values
// are taken from the inputs once; the workspace makes a new panel when the
// session's edit state arrives.
import { observer } from 'mobx-react-lite';
import { useEffect, useRef, useState, type ChangeEvent, type FormEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import {
  compactSessionContext,
  getContextField,
  setContextField,
  type ContextMode,
  type SessionContext,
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
} from '../../foundation/kit';
import type { SessionEdit, SessionEditResult } from '../../live/sessionEditor';
import {
  CONTEXT_DOCUMENT_ACCEPT,
  CONTEXT_GENERAL_FIELDS,
  CONTEXT_MODES,
  ENDPOINT_DELAY_CHOICES_MS,
  NormalisedInput,
  parseContextTerms,
  uploadContextDocument,
  type ProcessContextDocument,
} from '../createSession';
import './SessionEditPanel.css';

/** The name the service keeps for a context typed in or filled from a document. */
export const CUSTOM_CONTEXT_NAME = 'Custom context';

export type ContextEdit = Extract<SessionEdit, { kind: 'context' }>;

export interface ContextTemplateOption {
  contextId: string;
  name: string;
}

export interface SessionEditPanelProps {
  wifiNetworkName: string;
  wifiPassword: string;
  shareWifi: boolean;
  inputLanguage: string;
  endpointDelayMs: number;
  languages: readonly { code: string; name: string }[];
  busy: boolean;
  onApply: (edit: SessionEdit) => Promise<SessionEditResult>;
  sessionContextTemplateId?: string | null;
  sessionContextDefaultId?: string | null;
  venueContextTemplates?: readonly ContextTemplateOption[];
  defaultContextTemplates?: readonly ContextTemplateOption[];
  contextProcessing?: boolean;
  processContextDocument?: ProcessContextDocument;
}

/** The context edit of a mode: absent keys are not sent, null ones clear the session's value. */
export function contextEditFor(
  mode: ContextMode,
  templateId: string,
  defaultId: string,
  custom: SessionContext | null,
): ContextEdit {
  switch (mode) {
    case 'template':
      return { kind: 'context', sessionContextTemplateId: templateId || null, sessionContextDefaultId: null };
    case 'default':
      return { kind: 'context', sessionContextTemplateId: null, sessionContextDefaultId: defaultId || null };
    case 'custom': {
      // Fields typed in and emptied again leave a context with nothing in it, which is no context.
      const sessionContext = compactSessionContext(custom);
      return {
        kind: 'context',
        ...(sessionContext ? { sessionContext } : {}),
        sessionContextName: CUSTOM_CONTEXT_NAME,
        sessionContextTemplateId: null,
        sessionContextDefaultId: null,
      };
    }
    default:
      return {
        kind: 'context',
        sessionContextName: null,
        sessionContextTemplateId: null,
        sessionContextDefaultId: null,
      };
  }
}

export function failureTextKey(reason: string): string {
  if (reason === 'busy') return 'workspace.editSaveBusy';
  if (reason === 'terminated') return 'workspace.editSaveTerminated';
  return 'workspace.editSaveFailed';
}

const joinTerms = (terms: readonly string[] | undefined) => (terms ?? []).join(', ');

interface EditFormProps {
  name: string;
  onSave: () => void;
  children: ReactNode;
}

function EditForm({ name, onSave, children }: EditFormProps) {
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    onSave();
  };
  return (
    <form onKeyDown={formEnterHandler} onSubmit={submit} data-testid={`session-edit-${name}`} noValidate>
      {children}
    </form>
  );
}

interface TemplateFieldProps {
  label: string;
  placeholder: string;
  templates: readonly ContextTemplateOption[];
  value: string;
  onChange: (id: string) => void;
}

function TemplateField({ label, placeholder, templates, value, onChange }: TemplateFieldProps) {
  return (
    <Field label={label}>
      <Select value={value} onChange={(event) => onChange(event.target.value)}>
        <option value="">{placeholder}</option>
        {templates.map((template) => (
          <option key={template.contextId} value={template.contextId}>
            {template.name}
          </option>
        ))}
      </Select>
    </Field>
  );
}

export const SessionEditPanel = observer(function SessionEditPanel(props: SessionEditPanelProps) {
  const { t } = useTranslation();
  const {
    languages,
    busy,
    onApply,
    venueContextTemplates = [],
    defaultContextTemplates = [],
    contextProcessing = false,
    processContextDocument,
  } = props;
  // Taken once: the panel is made anew when the session's values arrive.
  const [wifiName, setWifiName] = useState(props.wifiNetworkName);
  const [wifiPassword, setWifiPassword] = useState(props.wifiPassword);
  const [shareWifi, setShareWifi] = useState(props.shareWifi);
  const [inputLanguage, setInputLanguage] = useState(props.inputLanguage);
  const [delay, setDelay] = useState(props.endpointDelayMs);
  const [mode, setMode] = useState<ContextMode>(() =>
    props.sessionContextTemplateId ? 'template' : props.sessionContextDefaultId ? 'default' : 'none',
  );
  const [templateId, setTemplateId] = useState(props.sessionContextTemplateId ?? '');
  const [defaultId, setDefaultId] = useState(props.sessionContextDefaultId ?? '');
  const [custom, setCustom] = useState<SessionContext | null>(null);
  // The panel never learns the session's own custom context, so an untouched
  // context form would send "no context" over whatever the session has.
  const [contextChanged, setContextChanged] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [uploadError, setUploadError] = useState('');

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const save = async (edit: SessionEdit) => {
    setFailure(null);
    let reason: string | null = null;
    try {
      const result = await onApply(edit);
      if (!result.ok) reason = result.reason;
    } catch {
      reason = 'failed';
    }
    if (alive.current) setFailure(reason);
  };

  const changeContext = (change: () => void) => {
    change();
    setContextChanged(true);
  };

  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    if (!processContextDocument) return;
    const outcome = await uploadContextDocument(event.target, processContextDocument);
    if (!alive.current) return;
    if (outcome.kind === 'error') setUploadError(t(outcome.errorKey));
    if (outcome.kind === 'context') {
      setUploadError('');
      changeContext(() => setCustom(outcome.context));
    }
  };

  const saveButton = (label: string) => (
    <Button type="submit" variant="secondary" size="md" disabled={busy}>
      {label}
    </Button>
  );

  return (
    <section
      className="session-edit-panel"
      aria-label={t('workspace.editSession')}
      data-testid="session-edit-panel"
    >
      <Fieldset legend={t('workspace.editSession')} columns={1}>
        {failure !== null && (
          <p role="alert" className="session-edit-panel__failure" data-testid="session-edit-failure">
            {t(failureTextKey(failure))}
          </p>
        )}
        <EditForm
          name="wifi"
          onSave={() => void save({ kind: 'wifi', wifiNetworkName: wifiName, wifiPassword, shareWifi })}
        >
          <Switch label={t('session.shareWifi')} checked={shareWifi} onCheckedChange={setShareWifi} />
          <Field label={t('session.wifiName')}>
            <div className="ui-field-control-row">
              <Input
                aria-label={t('session.wifiName')}
                value={wifiName}
                onChange={(event) => setWifiName(event.target.value)}
              />
              {saveButton(t('workspace.saveWifi'))}
            </div>
          </Field>
          <Field label={t('session.wifiPassword')}>
            <PasswordInput
              aria-label={t('session.wifiPassword')}
              value={wifiPassword}
              onChange={(event) => setWifiPassword(event.target.value)}
              revealLabel={t('session.showWifiPassword')}
              hideLabel={t('session.hideWifiPassword')}
            />
          </Field>
        </EditForm>
        <EditForm name="language" onSave={() => void save({ kind: 'language', inputLanguage })}>
          <Field label={t('session.language')}>
            <div className="ui-field-control-row">
              <Select value={inputLanguage} onChange={(event) => setInputLanguage(event.target.value)}>
                {languages.map((language) => (
                  <option key={language.code} value={language.code}>
                    {language.name}
                  </option>
                ))}
              </Select>
              {saveButton(t('workspace.saveLanguage'))}
            </div>
          </Field>
        </EditForm>
        <EditForm name="delay" onSave={() => void save({ kind: 'delay', endpointDelayMs: delay })}>
          <Field label={t('session.endpointDelay')} caption={t('helpers.endpointDelay')}>
            <div className="ui-field-control-row">
              <Select value={String(delay)} onChange={(event) => setDelay(Number(event.target.value))}>
                {ENDPOINT_DELAY_CHOICES_MS.map((ms) => (
                  <option key={ms} value={String(ms)}>
                    {ms}
                  </option>
                ))}
              </Select>
              {saveButton(t('workspace.saveDelay'))}
            </div>
          </Field>
        </EditForm>
        <EditForm
          name="context"
          onSave={() => {
            if (contextChanged) void save(contextEditFor(mode, templateId, defaultId, custom));
          }}
        >
          <Field label={t('session.contextMode')} caption={t('helpers.contextMode')}>
            <div className="ui-field-control-row">
              <Select
                value={mode}
                onChange={(event) => changeContext(() => setMode(event.target.value as ContextMode))}
              >
                {CONTEXT_MODES.map(({ mode: value, key }) => (
                  <option key={value} value={value}>
                    {t(key)}
                  </option>
                ))}
              </Select>
              {saveButton(t('workspace.saveContext'))}
            </div>
          </Field>
          {mode === 'template' && (
            <TemplateField
              label={t('session.contextTemplate')}
              placeholder={t('session.languagePlaceholder')}
              templates={venueContextTemplates}
              value={templateId}
              onChange={(id) => changeContext(() => setTemplateId(id))}
            />
          )}
          {mode === 'default' && (
            <TemplateField
              label={t('session.contextDefault')}
              placeholder={t('session.languagePlaceholder')}
              templates={defaultContextTemplates}
              value={defaultId}
              onChange={(id) => changeContext(() => setDefaultId(id))}
            />
          )}
          {mode === 'custom' && (
            <>
              <Field label={t('session.contextUpload')} caption={t('session.contextUploadHint')}>
                <Input
                  type="file"
                  aria-label={t('session.contextUpload')}
                  accept={CONTEXT_DOCUMENT_ACCEPT}
                  disabled={contextProcessing || !processContextDocument}
                  onChange={(event) => void onFile(event)}
                  data-testid="session-edit-upload"
                />
              </Field>
              {uploadError !== '' && (
                <p role="alert" className="session-edit-panel__upload-error">
                  {uploadError}
                </p>
              )}
              {contextProcessing && (
                <p className="session-edit-panel__processing">{t('session.contextProcessing')}</p>
              )}
              {CONTEXT_GENERAL_FIELDS.map(({ key, label }) => (
                <NormalisedInput
                  key={key}
                  label={t(label)}
                  stored={getContextField(custom, key)}
                  normalise={(typed) => typed.trim()}
                  onTyped={(typed) => changeContext(() => setCustom((c) => setContextField(c, key, typed)))}
                />
              ))}
              <NormalisedInput
                label={t('session.contextTerms')}
                stored={joinTerms(custom?.terms)}
                normalise={(typed) => joinTerms(parseContextTerms(typed))}
                onTyped={(typed) =>
                  changeContext(() => setCustom((c) => ({ ...c, terms: parseContextTerms(typed) })))
                }
              />
            </>
          )}
        </EditForm>
      </Fieldset>
    </section>
  );
});
