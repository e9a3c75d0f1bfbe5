import {
  forwardRef,
  useState,
  type ChangeEvent,
  type InputHTMLAttributes,
  type ReactNode,
  type SelectHTMLAttributes,
  type TextareaHTMLAttributes,
} from 'react';
import { classNames, Icon } from '../theme';
import { FieldCaption, InfoPopover, useFieldControl, type FieldControlProps } from './Field';
import { useUniqueId } from './ids';

export type ControlSize = 'sm' | 'md';

export interface InputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'size'>, FieldControlProps {
  controlSize?: ControlSize;
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { controlSize = 'md', className, describedBy, invalid, id, ...rest },
  ref,
) {
  const control = useFieldControl({ id, describedBy, invalid });
  return (
    <input
      ref={ref}
      {...rest}
      {...control}
      className={classNames('ui-input', className)}
      data-size={controlSize}
    />
  );
});

export interface PasswordInputProps extends Omit<InputProps, 'type'> {
  revealLabel: string;
  hideLabel: string;
}

export const PasswordInput = forwardRef<HTMLInputElement, PasswordInputProps>(function PasswordInput(
  { revealLabel, hideLabel, className, ...rest },
  ref,
) {
  const [revealed, setRevealed] = useState(false);
  return (
    <span className={classNames('ui-password', className)}>
      <Input ref={ref} {...rest} type={revealed ? 'text' : 'password'} />
      <button
        type="button"
        className="ui-password-toggle"
        aria-label={revealed ? hideLabel : revealLabel}
        onClick={() => setRevealed((value) => !value)}
      >
        <Icon name={revealed ? 'eyeOff' : 'eye'} />
      </button>
    </span>
  );
});

export interface TextareaProps extends TextareaHTMLAttributes<HTMLTextAreaElement>, FieldControlProps {}

export const Textarea = forwardRef<HTMLTextAreaElement, TextareaProps>(function Textarea(
  { className, describedBy, invalid, id, rows = 3, ...rest },
  ref,
) {
  const control = useFieldControl({ id, describedBy, invalid });
  return (
    <textarea ref={ref} rows={rows} {...rest} {...control} className={classNames('ui-textarea', className)} />
  );
});

export interface SelectProps
  extends Omit<SelectHTMLAttributes<HTMLSelectElement>, 'size'>, FieldControlProps {
  controlSize?: ControlSize;
}

export const Select = forwardRef<HTMLSelectElement, SelectProps>(function Select(
  { controlSize = 'md', className, describedBy, invalid, id, children, ...rest },
  ref,
) {
  const control = useFieldControl({ id, describedBy, invalid });
  return (
    <span className="ui-select-shell" data-size={controlSize}>
      <select
        ref={ref}
        {...rest}
        {...control}
        className={classNames('ui-select', className)}
        data-size={controlSize}
      >
        {children}
      </select>
      <Icon name="chevronDown" className="ui-select-caret" />
    </span>
  );
});

export interface SwitchProps {
  label: ReactNode;
  checked: boolean;
  onCheckedChange?: (checked: boolean) => void;
  caption?: ReactNode;
  info?: ReactNode;
  disabled?: boolean;
  id?: string;
  className?: string;
}

export function Switch({
  label,
  checked,
  onCheckedChange,
  caption,
  info,
  disabled = false,
  id,
  className,
}: SwitchProps) {
  const generated = `switch-${useUniqueId()}`;
  const switchId = id ?? generated;
  const hasCaption = caption !== undefined && caption !== null && caption !== '';
  const captionId = hasCaption ? `${switchId}-caption` : undefined;
  return (
    <div className={classNames('ui-switch-field', className)}>
      <div className="ui-switch-row">
        <label className="ui-switch-label" htmlFor={switchId}>
          <input
            type="checkbox"
            className="ui-switch"
            id={switchId}
            checked={checked}
            disabled={disabled}
            aria-describedby={captionId}
            onChange={(event: ChangeEvent<HTMLInputElement>) => onCheckedChange?.(event.target.checked)}
          />
          <span className="ui-switch-track" aria-hidden="true">
            <span className="ui-switch-thumb" />
          </span>
          <span className="ui-switch-text">{label}</span>
        </label>
        {info !== undefined && info !== null && (
          <InfoPopover label={typeof label === 'string' ? label : ''} body={info} />
        )}
      </div>
      {captionId && <FieldCaption id={captionId} text={caption} />}
    </div>
  );
}
