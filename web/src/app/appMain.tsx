// The application entry of the control window and of overlay windows. It
// starts itself when loaded: the boot (control window only), the clock
// format, and the first render once the interface language is ready. The
// boot is loaded only in the control window: it brings the live session's
// audio transport, which an overlay window must never load.
import { loadSystemClockFormat } from '../foundation/clock';
import { mountWhenLanguageReady } from '../foundation/mount';
import { markDrawingMode } from '../foundation/theme';
import { AppRoot } from './AppRoot';
import { isControlWindowQuery } from './windowKind';

markDrawingMode();
if (isControlWindowQuery(window.location.search))
  void import('./bootstrap').then(({ bootstrap }) => bootstrap());
void loadSystemClockFormat();
void mountWhenLanguageReady(<AppRoot />);
