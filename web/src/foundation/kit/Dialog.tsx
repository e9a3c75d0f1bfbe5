import {
  useEffect,
  useLayoutEffect,
  useRef,
  type KeyboardEventHandler,
  type ReactNode,
  type RefObject,
} from 'react';
import { createPortal } from 'react-dom';
import { classNames } from '../theme';
import { Button } from './Button';
import { useLatest, useUniqueId } from './ids';
import { modalStack, type ModalEntry } from './modalStack';

export interface ModalProps {
  onClose: () => void;
  className?: string;
  children?: ReactNode;
}

export function Modal({ onClose, className, children }: ModalProps) {
  const backdrop = useRef<HTMLDivElement>(null);
  const latestClose = useLatest(onClose);
  useLayoutEffect(() => {
    const element = backdrop.current;
    if (!element) return undefined;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const entry: ModalEntry = { backdrop: element, close: () => latestClose.current() };
    modalStack.push(entry);
    return () => {
      modalStack.remove(entry);
      if (opener && opener.isConnected) opener.focus({ preventScroll: true });
    };
  }, [latestClose]);
  return createPortal(
    <div ref={backdrop} className={classNames('ui-modal-backdrop', className)}>
      {children}
    </div>,
    document.body,
  );
}

export interface DialogProps {
  title: ReactNode;
  subtitle?: ReactNode;
  onClose: () => void;
  closeLabel?: ReactNode;
  headerActions?: ReactNode;
  actions?: ReactNode;
  size?: 'sm' | 'md' | 'lg';
  initialFocusRef?: RefObject<HTMLElement | null>;
  onKeyDown?: KeyboardEventHandler<HTMLDivElement>;
  className?: string;
  children?: ReactNode;
}

const present = (node: ReactNode) => node !== undefined && node !== null && node !== false && node !== '';

export function Dialog({
  title,
  subtitle,
  onClose,
  closeLabel,
  headerActions,
  actions,
  size = 'sm',
  initialFocusRef,
  onKeyDown,
  className,
  children,
}: DialogProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = `dialog-${useUniqueId()}`;
  useEffect(() => {
    const target = initialFocusRef?.current ?? dialog.current;
    target?.focus({ preventScroll: true });
  }, [initialFocusRef]);
  return (
    <Modal onClose={onClose}>
      <div
        ref={dialog}
        className={classNames('ui-dialog', className)}
        data-size={size}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="ui-dialog-header">
          <div className="ui-dialog-heading">
            <h2 className="ui-dialog-title" id={titleId}>
              {title}
            </h2>
            {present(subtitle) && <p className="ui-dialog-subtitle">{subtitle}</p>}
          </div>
          {(present(headerActions) || present(closeLabel)) && (
            <div className="ui-dialog-header-actions">
              {headerActions}
              {present(closeLabel) && (
                <Button variant="ghost" size="sm" onClick={onClose}>
                  {closeLabel}
                </Button>
              )}
            </div>
          )}
        </header>
        {present(children) && <div className="ui-dialog-body">{children}</div>}
        {present(actions) && <div className="ui-dialog-actions">{actions}</div>}
      </div>
    </Modal>
  );
}
