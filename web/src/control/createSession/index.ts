export { CreateSessionForm, ENDPOINT_DELAY_CHOICES_MS, venueTagName } from './CreateSessionForm';
export type { CreateSessionFormProps, CreateSessionHost, CreatedSessionInfo } from './CreateSessionForm';
export { expandNameTemplate, type NameTemplateContext } from './expandNameTemplate';
export {
  InputDeviceSelect,
  type InputDeviceFallback,
  type InputDeviceSelectProps,
} from './InputDeviceSelect';
export {
  CONTEXT_GENERAL_FIELDS,
  CONTEXT_MODES,
  NormalisedInput,
  SessionContextSection,
  parseContextTerms,
  type NormalisedInputProps,
  type ContextSectionHost,
  type SessionContextSectionProps,
  type SessionDraftPatch,
} from './SessionContextSection';
export { SessionReportsSection, type SessionReportsSectionProps } from './SessionReportsSection';
export {
  PresetsStore,
  presetsStore,
  PRESETS_STORAGE_KEY,
  blankPresetDraft,
  type PresetPatch,
  type PresetRecord,
  type PresetsStoreOptions,
  type SavePresetInput,
} from './presetsStore';
export {
  readLastSessionDraft,
  saveLastSessionDraft,
  lastSessionDraftKey,
  LAST_SESSION_DRAFT_PREFIX,
} from './lastSessionDraft';
export {
  CONTEXT_DOCUMENT_ACCEPT,
  CONTEXT_DOCUMENT_EXTENSIONS,
  CONTEXT_DOCUMENT_MAX_BYTES,
  bytesToBase64,
  contextDocumentExtension,
  isSupportedContextDocument,
  processContextFile,
  takePickedFile,
  uploadContextDocument,
  type ContextDocumentErrorKey,
  type ContextDocumentOutcome,
  type ProcessContextDocument,
} from './contextDocument';
export { type KeyValueStorage } from './storage';
