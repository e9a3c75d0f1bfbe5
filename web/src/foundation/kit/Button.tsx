import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from 'react';
import { classNames } from '../theme';

export interface SpinnerProps {
  label?: string;
  size?: 'sm' | 'md';
  className?: string;
}

export function Spinner({ label, size = 'sm', className }: SpinnerProps) {
  const labelled = label !== undefined && label !== '';
  return (
    <span
      className={classNames('ui-spinner', className)}
      data-testid="spinner"
      data-size={size}
      {...(labelled ? { role: 'status', 'aria-label': label } : { 'aria-hidden': true })}
    />
  );
}

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: 'sm' | 'md';
  loading?: boolean;
  iconOnly?: boolean;
  fullWidth?: boolean;
  icon?: ReactNode;
  endIcon?: ReactNode;
}

const flag = (on: boolean) => (on ? 'true' : undefined);

function hasContent(children: ReactNode): boolean {
  return children !== undefined && children !== null && children !== false && children !== '';
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  {
    variant = 'secondary',
    size = 'md',
    loading = false,
    iconOnly = false,
    fullWidth = false,
    icon,
    endIcon,
    type = 'button',
    disabled = false,
    className,
    children,
    ...rest
  },
  ref,
) {
  return (
    <button
      ref={ref}
      {...rest}
      type={type}
      className={classNames('ui-button', className)}
      data-variant={variant}
      data-size={size}
      data-loading={flag(loading)}
      data-icon-only={flag(iconOnly)}
      data-full-width={flag(fullWidth)}
      aria-busy={loading || undefined}
      disabled={disabled || loading}
    >
      {loading ? <Spinner /> : icon}
      {hasContent(children) && <span className="ui-button-label">{children}</span>}
      {endIcon}
    </button>
  );
});
