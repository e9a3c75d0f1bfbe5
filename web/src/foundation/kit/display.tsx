import type { HTMLAttributes, ReactNode } from 'react';
import { classNames } from '../theme';
import { Button } from './Button';

export interface CopyableProps {
  label?: ReactNode;
  value: string;
  copyButtonLabel: ReactNode;
  copyAriaLabel: string;
  copyToClipboard: (value: string) => void;
  className?: string;
}

export function Copyable({
  label,
  value,
  copyButtonLabel,
  copyAriaLabel,
  copyToClipboard,
  className,
}: CopyableProps) {
  return (
    <div className={classNames('ui-copyable', className)}>
      {label !== undefined && label !== null && label !== '' && (
        <h4 className="ui-copyable-label">{label}</h4>
      )}
      <div className="ui-copyable-row">
        <code className="ui-copyable-value">{value}</code>
        <Button variant="ghost" size="sm" aria-label={copyAriaLabel} onClick={() => copyToClipboard(value)}>
          {copyButtonLabel}
        </Button>
      </div>
    </div>
  );
}

export type Tone = 'neutral' | 'brand' | 'live' | 'warn' | 'danger' | 'success' | 'info';

export interface BadgeProps {
  tone?: Tone;
  icon?: ReactNode;
  uppercase?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Badge({ tone = 'neutral', icon, uppercase = false, className, children }: BadgeProps) {
  return (
    <span className={classNames('ui-badge', uppercase && 'ui-badge--uppercase', className)} data-tone={tone}>
      {icon}
      {children}
    </span>
  );
}

export interface StatusDotProps {
  state: string;
  label: ReactNode;
  className?: string;
}

export function StatusDot({ state, label, className }: StatusDotProps) {
  return (
    <span className={classNames('ui-status', className)}>
      <span className="ui-status-dot" data-testid="status-dot" data-state={state} aria-hidden="true" />
      <span className="ui-status-label">{label}</span>
    </span>
  );
}

export interface ChipProps extends Omit<HTMLAttributes<HTMLElement>, 'onClick'> {
  tone?: Tone;
  onClick?: () => void;
  pressed?: boolean;
  icon?: ReactNode;
}

export function Chip({ tone = 'neutral', onClick, pressed, icon, className, children, ...rest }: ChipProps) {
  if (onClick) {
    return (
      <button
        {...rest}
        type="button"
        className={classNames('ui-chip', className)}
        data-tone={tone}
        aria-pressed={pressed}
        onClick={onClick}
      >
        {icon}
        {children}
      </button>
    );
  }
  return (
    <span {...rest} className={classNames('ui-chip', 'ui-chip--static', className)} data-tone={tone}>
      {icon}
      {children}
    </span>
  );
}

export interface ToolbarProps {
  label: string;
  wrap?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Toolbar({ label, wrap = true, className, children }: ToolbarProps) {
  return (
    <div
      className={classNames('ui-toolbar', wrap && 'ui-toolbar--wrap', className)}
      role="toolbar"
      aria-label={label}
    >
      {children}
    </div>
  );
}

export interface EmptyStateProps {
  title: ReactNode;
  body?: ReactNode;
  icon?: ReactNode;
  action?: ReactNode;
  className?: string;
}

export function EmptyState({ title, body, icon, action, className }: EmptyStateProps) {
  return (
    <div className={classNames('empty-state', className)}>
      {icon !== undefined && icon !== null && <span className="empty-state-icon">{icon}</span>}
      <h3>{title}</h3>
      {body !== undefined && body !== null && body !== '' && <p>{body}</p>}
      {action !== undefined && action !== null && <div className="empty-state-action">{action}</div>}
    </div>
  );
}
