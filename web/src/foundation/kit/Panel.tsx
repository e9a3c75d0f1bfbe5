import type { ReactNode } from 'react';
import { classNames } from '../theme';
import { useUniqueId } from './ids';

export interface PanelHeaderProps {
  title?: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
  id?: string;
  className?: string;
}

const present = (node: ReactNode) => node !== undefined && node !== null && node !== false && node !== '';

export function PanelHeader({ title, subtitle, actions, id, className }: PanelHeaderProps) {
  return (
    <header className={classNames('ui-panel-header', className)}>
      <div className="ui-panel-heading">
        <h2 className="ui-panel-title" id={id}>
          {title}
        </h2>
        {present(subtitle) && <p className="ui-panel-subtitle">{subtitle}</p>}
      </div>
      {present(actions) && <div className="ui-panel-actions">{actions}</div>}
    </header>
  );
}

export interface PanelProps {
  title?: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
  tone?: 'default' | 'live' | 'quiet';
  scroll?: boolean;
  padded?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Panel({
  title,
  subtitle,
  actions,
  tone = 'default',
  scroll = false,
  padded = true,
  className,
  children,
}: PanelProps) {
  const titleId = `panel-${useUniqueId()}`;
  const titled = present(title);
  return (
    <section
      className={classNames('ui-panel', className)}
      data-tone={tone}
      aria-labelledby={titled ? titleId : undefined}
    >
      {titled && <PanelHeader id={titleId} title={title} subtitle={subtitle} actions={actions} />}
      <div
        className={classNames('ui-panel-body', scroll && 'ui-panel-body--scroll')}
        data-padded={padded ? 'true' : 'false'}
      >
        {children}
      </div>
    </section>
  );
}
