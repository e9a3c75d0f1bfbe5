// The application entry of the control window and of overlay windows. It
// starts itself when loaded: the boot (control window only), the clock
// format, and the first render once the interface language is ready.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { loadSystemClockFormat } from '../foundation/clock';
import { i18nSetup } from '../foundation/i18n';
import { AppRoot } from './AppRoot';
import { bootstrap, isControlWindowQuery } from './bootstrap';

if (isControlWindowQuery(window.location.search)) void bootstrap();
void loadSystemClockFormat();
void i18nSetup.then(() => {
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
});
