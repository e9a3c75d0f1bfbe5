// Every page renders its root the same way: in strict mode, and only once the
// interface language is ready, so no text flashes in the wrong language.
import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { i18nSetup } from './i18n';

export async function mountWhenLanguageReady(node: ReactNode): Promise<void> {
  await i18nSetup;
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(<StrictMode>{node}</StrictMode>);
}
