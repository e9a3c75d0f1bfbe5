// The browser-source entry: loaded for /tab/ routes instead of the
// application, so streaming software never loads the control panel's code.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { loadSystemClockFormat } from '../foundation/clock';
import { i18nSetup } from '../foundation/i18n';
import { applyTheme } from '../foundation/theme';
import { ObsPage } from './ObsPage';
import './obsMain.css';

applyTheme();
void loadSystemClockFormat();
void i18nSetup.then(() => {
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <ObsPage />
    </StrictMode>,
  );
});
