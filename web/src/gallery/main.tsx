// Development-only page that shows every kit component in its states; the
// browser tests measure it and take its screenshot. Not part of the release build.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { i18nSetup } from '../foundation/i18n';
import { applyTheme } from '../foundation/theme';
import { Gallery } from './Gallery';

applyTheme();
void i18nSetup.then(() => {
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <Gallery />
    </StrictMode>,
  );
  document.body.dataset.galleryReady = 'true';
});
