// The application entry of the control window and of overlay windows. It
// starts itself when loaded: the boot (control window only), the clock
// format, and the first render once the interface language is ready.
import { loadSystemClockFormat } from '../foundation/clock';
import { mountWhenLanguageReady } from '../foundation/mount';
import { AppRoot } from './AppRoot';
import { bootstrap, isControlWindowQuery } from './bootstrap';

if (isControlWindowQuery(window.location.search)) void bootstrap();
void loadSystemClockFormat();
void mountWhenLanguageReady(<AppRoot />);
