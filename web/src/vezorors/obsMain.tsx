// The browser-source entry: loaded for /tab/ routes instead of the
// application, so streaming software never loads the control panel's code.
import { loadSystemClockFormat } from '../foundation/clock';
import { mountWhenLanguageReady } from '../foundation/mount';
import { applyTheme } from '../foundation/theme';
import { ObsBrowserSource } from './ObsBrowserSource';
import './obsMain.css';

applyTheme();
void loadSystemClockFormat();
void mountWhenLanguageReady(<ObsBrowserSource />);
