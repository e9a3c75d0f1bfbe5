// The control panel's frame: title bar with the session chip, language and
// messages; the navigation rail; the content; and the status strip.
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { WEB_UI_VERSION } from '../../foundation/constants';
import { Button, Chip, Icon, LanguagePicker, StatusDot } from '../../foundation/kit';
import type { AlertItem } from '../../foundation/stores/alertsStore';
import { NAVIGATION_ITEMS, type NavigationId } from './navigation';
import { TitleBar } from './TitleBar';
import type { WindowApi } from './windowApi';
import './AppShell.css';

export interface ShellSessionStatus {
  name: string;
  live: boolean;
}

export interface AppShellProps {
  activeView: NavigationId;
  onViewChange: (view: NavigationId) => void;
  environment: string;
  obsServerUrl: string;
  alertsCount: number;
  messages?: readonly AlertItem[];
  onDismissMessage?: (id: string) => void;
  sessionStatus: ShellSessionStatus | null;
  onOpenSession: () => void;
  windowApi?: WindowApi;
  children?: ReactNode;
}

export function AppShell({
  activeView,
  onViewChange,
  environment,
  obsServerUrl,
  alertsCount,
  messages = [],
  onDismissMessage,
  sessionStatus,
  onOpenSession,
  windowApi,
  children,
}: AppShellProps) {
  const { t } = useTranslation();
  const chip = sessionStatus ? (
    <Chip
      className="app-shell-session-chip"
      tone={sessionStatus.live ? 'live' : 'info'}
      onClick={onOpenSession}
    >
      <StatusDot
        state={sessionStatus.live ? 'live' : 'idle'}
        label={t(sessionStatus.live ? 'shell.sessionRunning' : 'shell.sessionLoaded', {
          name: sessionStatus.name,
        })}
      />
    </Chip>
  ) : null;
  return (
    <div className="app-shell" data-testid="app-shell">
      <header className="app-shell-header" role="banner">
        <TitleBar
          environment={environment}
          windowApi={windowApi}
          centerSlot={chip}
          endSlot={
            <>
              <LanguagePicker compact />
              <MessagesControl count={alertsCount} messages={messages} onDismiss={onDismissMessage} />
            </>
          }
        />
      </header>
      <div className="app-shell-body">
        <nav className="app-shell-rail" aria-label={t('shell.primarySections')}>
          <ul className="app-shell-rail-list">
            {NAVIGATION_ITEMS.map((item) => {
              const label = t(item.labelKey);
              return (
                <li key={item.id}>
                  <button
                    type="button"
                    className="app-shell-rail-button"
                    data-testid={`app-shell-nav-${item.id}`}
                    aria-label={label}
                    title={label}
                    aria-current={item.id === activeView ? 'page' : undefined}
                    onClick={() => onViewChange(item.id)}
                  >
                    <Icon name={item.icon} />
                    <span className="app-shell-rail-label">{label}</span>
                  </button>
                </li>
              );
            })}
          </ul>
          <p className="app-shell-rail-footer">
            {t('shell.rail.build', { env: environment, version: WEB_UI_VERSION })}
          </p>
        </nav>
        <main className="app-shell-content">
          <div className="app-shell-content-inner">{children}</div>
        </main>
      </div>
      <footer className="app-shell-status" role="contentinfo" aria-label={t('shell.status.ariaLabel')}>
        <span className="app-shell-status-obs" data-testid="app-shell-status-obs">
          {t('shell.status.obsServer', { url: obsServerUrl })}
        </span>
        <span aria-live="polite" data-testid="app-shell-status-alerts">
          {t('shell.status.alerts', { count: alertsCount })}
        </span>
      </footer>
    </div>
  );
}

interface MessagesControlProps {
  count: number;
  messages: readonly AlertItem[];
  onDismiss: ((id: string) => void) | undefined;
}

// The panel closes only through the bell: alerts arrive while the host works
// elsewhere in the window, and a click or key there must not hide them.
function MessagesControl({ count, messages, onDismiss }: MessagesControlProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  return (
    <div className="app-shell-messages">
      <button
        type="button"
        className="app-shell-bell"
        data-testid="app-shell-bell"
        aria-expanded={open}
        aria-label={t('shell.titleBarMessages', { count })}
        onClick={() => setOpen((was) => !was)}
      >
        <Icon name="bell" />
        <span className="app-shell-bell-count" data-testid="app-shell-bell-count">
          {count}
        </span>
      </button>
      {open ? (
        <div
          className="app-shell-messages-panel"
          data-testid="app-shell-messages-panel"
          role="dialog"
          aria-label={t('messages.title')}
        >
          {messages.length === 0 ? (
            <p>{t('messages.empty')}</p>
          ) : (
            <ul>
              {messages.map((message) => (
                <li key={message.id} data-testid="app-shell-message">
                  <span>{message.message}</span>
                  {onDismiss ? (
                    <Button variant="ghost" size="sm" onClick={() => onDismiss(message.id)}>
                      {t('messages.dismiss')}
                    </Button>
                  ) : null}
                </li>
              ))}
            </ul>
          )}
        </div>
      ) : null}
    </div>
  );
}
