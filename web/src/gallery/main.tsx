// Development-only page that shows every kit component in its states; the
// browser tests measure it and take its screenshot. Not part of the release build.
import { mountWhenLanguageReady } from '../foundation/mount';
import { applyTheme } from '../foundation/theme';
import { Gallery } from './Gallery';

applyTheme();
void mountWhenLanguageReady(<Gallery />).then(() => {
  document.body.dataset.galleryReady = 'true';
});
