// The page of one overlay window: transparent, showing the overlay named in
// its query. The caption stage is shared with the browser-source page.
import './VezororWindow.css';

export interface VezororQuery {
  vezororId: string;
  sessionId: string;
  language: string;
  type: string;
}

export function readVezororQuery(search: string): VezororQuery {
  const query = new URLSearchParams(search);
  return {
    vezororId: query.get('vezororId') ?? '',
    sessionId: query.get('sessionId') ?? '',
    language: query.get('language') ?? '',
    type: query.get('type') ?? '',
  };
}

export function VezororStage({ vezororId }: { vezororId: string | null }) {
  return <div className="vezoror-stage" data-vezoror-id={vezororId ?? ''} aria-live="polite" />;
}

export default function VezororWindow() {
  const settings = readVezororQuery(window.location.search);
  return (
    <div
      className="vezoror-window"
      data-session-id={settings.sessionId}
      data-language={settings.language}
      data-type={settings.type}
    >
      <VezororStage vezororId={settings.vezororId} />
    </div>
  );
}
