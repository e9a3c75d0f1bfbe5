// One stack of open modals per page. Only the top modal is live: everything
// else directly under the body is made inert, and the document-wide key
// handler sends Escape and Tab to the top entry only.

export interface ModalEntry {
  backdrop: HTMLElement;
  close: () => void;
}

const FOCUSABLE = [
  'a[href]',
  'button:not(:disabled)',
  'input:not([type="hidden"]):not(:disabled)',
  'select:not(:disabled)',
  'textarea:not(:disabled)',
  '[contenteditable="true"]',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

/** The elements Tab may move to inside `root`, in document order. */
export function focusableWithin(root: HTMLElement): HTMLElement[] {
  // Walk every element rather than trust a selector list's result order.
  return [...root.querySelectorAll<HTMLElement>('*')].filter(
    (element) => element.matches(FOCUSABLE) && element.closest('[hidden], [inert]') === null,
  );
}

export class ModalStack {
  readonly entries: ModalEntry[] = [];
  /** Only what the stack itself made inert; anything inert before is never touched. */
  readonly madeInert = new Set<Element>();

  constructor(
    private readonly doc: Document | undefined = typeof document === 'undefined' ? undefined : document,
  ) {}

  push(entry: ModalEntry): void {
    this.entries.push(entry);
    if (this.entries.length === 1) this.doc?.addEventListener('keydown', this.onKeyDown);
    this.recompute();
  }

  remove(entry: ModalEntry): void {
    const index = this.entries.indexOf(entry);
    if (index >= 0) this.entries.splice(index, 1);
    if (this.entries.length === 0) this.doc?.removeEventListener('keydown', this.onKeyDown);
    this.recompute();
  }

  get top(): ModalEntry | undefined {
    return this.entries[this.entries.length - 1];
  }

  recompute(): void {
    const body = this.doc?.body;
    const top = this.top;
    const wanted = new Set<Element>();
    if (body && top) for (const child of body.children) if (child !== top.backdrop) wanted.add(child);
    for (const element of [...this.madeInert]) {
      if (!wanted.has(element)) {
        element.removeAttribute('inert');
        this.madeInert.delete(element);
      }
    }
    for (const element of wanted) {
      if (!element.hasAttribute('inert')) {
        element.setAttribute('inert', '');
        this.madeInert.add(element);
      }
    }
  }

  private readonly onKeyDown = (event: KeyboardEvent): void => {
    const top = this.top;
    if (!top) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      top.close();
      return;
    }
    if (event.key !== 'Tab') return;
    event.preventDefault();
    const candidates = focusableWithin(top.backdrop);
    if (candidates.length === 0) return;
    const current = candidates.indexOf(this.doc?.activeElement as HTMLElement);
    const last = candidates.length - 1;
    const next = event.shiftKey
      ? current <= 0
        ? last
        : current - 1
      : current < 0 || current === last
        ? 0
        : current + 1;
    candidates[next]?.focus();
  };
}

export const modalStack = new ModalStack();
