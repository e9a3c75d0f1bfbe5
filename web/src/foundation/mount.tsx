// Every page renders its root the same way: in strict mode, and only once the
// interface language is ready, so no text flashes in the wrong language.
import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { i18nSetup } from './i18n';
import { logger } from './logger';

export async function mountWhenLanguageReady(node: ReactNode): Promise<void> {
  await i18nSetup;
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(<StrictMode>{node}</StrictMode>);
  reportFirstPaint(root);
}

// The page's root modules load lazily, so the first frame with something in
// it comes after the first commit; start-up is measured to that frame.
function reportFirstPaint(root: HTMLElement): void {
  const painted = () => requestAnimationFrame(() => setTimeout(() => logger.info('mount: first paint'), 0));
  if (root.childElementCount > 0) {
    painted();
    return;
  }
  const watch = new MutationObserver(() => {
    if (root.childElementCount === 0) return;
    watch.disconnect();
    painted();
  });
  watch.observe(root, { childList: true });
}
