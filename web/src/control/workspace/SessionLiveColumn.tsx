// The part of a hosted session's live column that chooses the microphone and
// edits the session: the picker moves a live capture through the session's
// lifecycle, and the edit panel starts from the session's loaded values, so
// it is made anew once they arrive.
import { observer } from 'mobx-react-lite';
import { useEffect, useState, type ReactNode } from 'react';
import { errorText, logger } from '../../foundation/logger';
import type { HostStore } from '../../foundation/stores/hostStore';
import type { SessionPipeline } from '../../live/lifecycle';
import {
  loadSessionEditSnapshot,
  submitSessionEdit,
  type SessionEdit,
  type SessionEditContext,
  type SessionEditResult,
  type SessionEditSnapshot,
} from '../../live/sessionEditor';
import { MicPicker } from './MicPicker';
import { SessionEditPanel, type ContextTemplateOption } from './SessionEditPanel';

export interface SessionLiveColumnProps {
  host: Pick<
    HostStore,
    'venueContextTemplates' | 'defaultContextTemplates' | 'contextProcessing' | 'processContextDocument'
  >;
  sessionId: string;
  lifecycle: Pick<SessionPipeline, 'switchInputDevice' | 'status'>;
  languages: readonly { code: string; name: string }[];
  loadEditState?: (sessionId: string) => Promise<SessionEditSnapshot | null>;
  applyEdit?: (context: SessionEditContext, edit: SessionEdit) => Promise<SessionEditResult>;
  /** Shown between the microphone picker and the edit panel. */
  children?: ReactNode;
}

const DEFAULT_DELAY_MS = 2000;

const templateOptions = (rows: readonly Record<string, unknown>[]): ContextTemplateOption[] =>
  rows.flatMap((row) =>
    typeof row.contextId === 'string'
      ? [{ contextId: row.contextId, name: typeof row.name === 'string' ? row.name : row.contextId }]
      : [],
  );

export const SessionLiveColumn = observer(function SessionLiveColumn({
  host,
  sessionId,
  lifecycle,
  languages,
  loadEditState = loadSessionEditSnapshot,
  applyEdit = submitSessionEdit,
  children,
}: SessionLiveColumnProps) {
  const [editState, setEditState] = useState<SessionEditSnapshot | null>(null);
  const [applying, setApplying] = useState(false);

  useEffect(() => {
    let current = true;
    setEditState(null);
    loadEditState(sessionId).then(
      (loaded) => {
        if (current) setEditState(loaded);
      },
      (error: unknown) => {
        logger.warn('SessionLiveColumn: loading the edit state failed', {
          sessionId,
          error: errorText(error),
        });
      },
    );
    return () => {
      current = false;
    };
  }, [sessionId, loadEditState]);

  const onApply = async (edit: SessionEdit): Promise<SessionEditResult> => {
    setApplying(true);
    try {
      return await applyEdit({ sessionId }, edit);
    } finally {
      setApplying(false);
    }
  };

  return (
    <div className="session-live-column" data-testid="session-live-column">
      <MicPicker onLiveSwitch={(deviceId) => lifecycle.switchInputDevice(deviceId)} />
      {children}
      <SessionEditPanel
        key={editState ? `loaded-${sessionId}` : `waiting-${sessionId}`}
        wifiNetworkName={editState?.wifiNetworkName ?? ''}
        wifiPassword={editState?.wifiPassword ?? ''}
        shareWifi={editState?.shareWifi ?? true}
        inputLanguage={editState?.inputLanguage ?? languages[0]?.code ?? ''}
        endpointDelayMs={editState?.endpointDelayMs ?? DEFAULT_DELAY_MS}
        sessionContextTemplateId={editState?.sessionContextTemplateId ?? null}
        sessionContextDefaultId={editState?.sessionContextDefaultId ?? null}
        languages={languages}
        busy={applying || lifecycle.status.busy}
        onApply={onApply}
        venueContextTemplates={templateOptions(host.venueContextTemplates)}
        defaultContextTemplates={templateOptions(host.defaultContextTemplates)}
        contextProcessing={host.contextProcessing}
        processContextDocument={(base64, name, type) => host.processContextDocument(base64, name, type)}
      />
    </div>
  );
});
