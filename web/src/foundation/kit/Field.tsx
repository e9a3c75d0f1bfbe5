import { createContext, useContext, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { classNames, Icon } from '../theme';
import { useUniqueId } from './ids';

export interface FieldContextValue {
  id?: string;
  describedBy?: string;
  invalid?: boolean;
}

export const FieldContext = createContext<FieldContextValue>({});

export interface FieldControlProps {
  id?: string;
  describedBy?: string;
  invalid?: boolean;
}

/** The id, description and invalid flag a control renders; its own properties win over the field's. */
export function useFieldControl(own: FieldControlProps) {
  const field = useContext(FieldContext);
  const invalid = own.invalid ?? field.invalid ?? false;
  const describedBy = own.describedBy ?? field.describedBy;
  return {
    id: own.id ?? field.id,
    'aria-describedby': describedBy || undefined,
    'aria-invalid': invalid ? ('true' as const) : undefined,
  };
}

export interface FieldCaptionProps {
  text?: ReactNode;
  id?: string;
}

export function FieldCaption({ text, id }: FieldCaptionProps) {
  return (
    <p className="field-caption" id={id}>
      {text}
    </p>
  );
}

export interface InfoPopoverProps {
  label: string;
  body: ReactNode;
}

export function InfoPopover({ label, body }: InfoPopoverProps) {
  const { t } = useTranslation('common');
  const [open, setOpen] = useState(false);
  const noteId = `info-${useUniqueId()}`;
  const onKeyDown = (event: KeyboardEvent<HTMLSpanElement>) => {
    if (event.key === 'Escape' && open) {
      event.stopPropagation();
      setOpen(false);
    }
  };
  return (
    <span className="info-popover" onKeyDown={onKeyDown}>
      <button
        type="button"
        className="info-popover-trigger"
        aria-label={t('helpers.moreAbout', { label })}
        aria-expanded={open}
        aria-controls={open ? noteId : undefined}
        onClick={() => setOpen((value) => !value)}
      >
        <Icon name="info" />
      </button>
      {open && (
        <span className="info-popover-body" role="note" id={noteId}>
          {body}
        </span>
      )}
    </span>
  );
}

export interface FieldProps {
  label: ReactNode;
  caption?: ReactNode;
  info?: ReactNode;
  error?: ReactNode;
  required?: boolean;
  htmlFor?: string;
  className?: string;
  children?: ReactNode;
}

function present(node: ReactNode): boolean {
  return node !== undefined && node !== null && node !== false && node !== '';
}

export function Field({
  label,
  caption,
  info,
  error,
  required = false,
  htmlFor,
  className,
  children,
}: FieldProps) {
  const generated = `field-${useUniqueId()}`;
  const id = htmlFor ?? generated;
  const captionId = present(caption) ? `${id}-caption` : undefined;
  const errorId = present(error) ? `${id}-error` : undefined;
  const describedBy = [captionId, errorId].filter(Boolean).join(' ') || undefined;
  return (
    <div className={classNames('ui-field', className)}>
      <div className="ui-field-label-row">
        <label className="ui-field-label" htmlFor={id}>
          {label}
          {required && (
            <span className="ui-field-required" aria-hidden="true">
              *
            </span>
          )}
        </label>
        {present(info) && <InfoPopover label={typeof label === 'string' ? label : ''} body={info} />}
      </div>
      <FieldContext.Provider value={{ id, describedBy, invalid: present(error) }}>
        {children}
      </FieldContext.Provider>
      {captionId && <FieldCaption id={captionId} text={caption} />}
      {errorId && (
        <p className="ui-field-error" id={errorId} role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export interface FieldsetProps {
  legend: ReactNode;
  description?: ReactNode;
  columns?: 1 | 2 | 3;
  className?: string;
  children?: ReactNode;
}

export function Fieldset({ legend, description, columns = 2, className, children }: FieldsetProps) {
  return (
    <fieldset className={classNames('ui-fieldset', className)}>
      <legend className="ui-fieldset-legend">{legend}</legend>
      {present(description) && <p className="ui-fieldset-description">{description}</p>}
      <div className="ui-fieldset-body" data-columns={columns}>
        {children}
      </div>
    </fieldset>
  );
}
