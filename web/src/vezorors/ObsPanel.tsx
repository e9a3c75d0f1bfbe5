// The streaming panel: the overlay server's state and the addresses to enter
// in streaming software. It holds nothing; its host passes every value.
import { useTranslation } from 'react-i18next';
import { Copyable, Field, Select, StatusDot, Switch } from '../foundation/kit';
import { writeClipboardText } from '../platform/clipboard';
import type { BackgroundMode } from './obsPublisher';
import './ObsPanel.css';

export interface ObsPanelVezororUrl {
  vezororId: string;
  vezororName: string;
  url: string;
  width?: number | null;
  height?: number | null;
}

export interface ObsPanelProps {
  running: boolean;
  port: number;
  lanMode: boolean;
  lanUrl: string | null;
  compositeUrl: string;
  vezororUrls: readonly ObsPanelVezororUrl[];
  backgroundMode: BackgroundMode;
  error: string | null;
  onSetLanMode: (enabled: boolean) => unknown;
  onSetBackgroundMode: (mode: BackgroundMode) => unknown;
  copyToClipboard?: (text: string) => unknown;
}

/** The colour a keyed or solid background gets when it starts from transparent. */
export const DEFAULT_BACKGROUND_HEX = '00FF00';

const COMPOSITE_SIZE = { width: 1920, height: 1080 };
const VEZOROR_SIZE = { width: 1920, height: 280 };

type BackgroundKind = BackgroundMode['kind'];

const backgroundChoices: readonly { kind: BackgroundKind; labelKey: string }[] = [
  { kind: 'transparent', labelKey: 'obs.backgroundTransparent' },
  { kind: 'chroma', labelKey: 'obs.backgroundChroma' },
  { kind: 'solid', labelKey: 'obs.backgroundSolid' },
];

/** The mode for a chosen kind: chroma and solid keep the current colour, or start green. */
export function backgroundForKind(kind: BackgroundKind, current: BackgroundMode): BackgroundMode {
  if (kind === 'transparent') return { kind: 'transparent' };
  return { kind, hex: current.kind === 'transparent' ? DEFAULT_BACKGROUND_HEX : current.hex };
}

/** The current kind with a colour from a colour input ("#rrggbb"). */
export function backgroundWithColor(current: BackgroundMode, picked: string): BackgroundMode {
  const hex = picked.replace(/^#/, '').toUpperCase();
  if (current.kind === 'transparent') return current;
  return { kind: current.kind, hex };
}

const sizeOr = (value: number | null | undefined, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

export function ObsPanel({
  running,
  port,
  lanMode,
  lanUrl,
  compositeUrl,
  vezororUrls,
  backgroundMode,
  error,
  onSetLanMode,
  onSetBackgroundMode,
  copyToClipboard = writeClipboardText,
}: ObsPanelProps) {
  const { t } = useTranslation();
  const title = t('obs.panelTitle');

  // A failed clipboard write shows nothing.
  const copy = (value: string) => {
    try {
      void Promise.resolve(copyToClipboard(value)).catch(() => undefined);
    } catch {
      // as above
    }
  };
  const copyable = (value: string, label?: string) => (
    <Copyable
      label={label}
      value={value}
      copyButtonLabel={t('obs.copy')}
      copyAriaLabel={t('obs.copyUrl')}
      copyToClipboard={copy}
    />
  );

  return (
    <section className="obs-panel" aria-label={title} data-testid="obs-panel">
      <header className="obs-panel-header">
        <h3 className="obs-panel-title">{title}</h3>
        <span className="obs-panel-status" data-testid="obs-panel-status">
          {running ? (
            <StatusDot state="live" label={t('obs.statusRunning', { port })} />
          ) : (
            <StatusDot state="idle" label={t('obs.statusStopped')} />
          )}
        </span>
      </header>
      {error !== null && error !== '' && (
        <p className="obs-panel-error" role="alert" data-testid="obs-panel-error">
          {error}
        </p>
      )}
      {running && (
        <>
          <div className="obs-panel-section" data-testid="obs-panel-composite">
            {copyable(compositeUrl, t('obs.compositeUrl'))}
            <p className="obs-panel-hint">{t('obs.compositeSizeHint', COMPOSITE_SIZE)}</p>
          </div>
          {vezororUrls.length > 0 && (
            <div className="obs-panel-section" data-testid="obs-panel-vezorors">
              <h4 className="obs-panel-section-title">{t('obs.vezororUrls')}</h4>
              <ul className="obs-panel-overlay-list">
                {vezororUrls.map((entry) => (
                  <li
                    key={entry.vezororId}
                    className="obs-panel-overlay-item"
                    data-testid={`obs-panel-overlay-${entry.vezororId}`}
                  >
                    <span className="obs-panel-overlay-name">{entry.vezororName}</span>
                    {copyable(entry.url)}
                    <p className="obs-panel-hint">
                      {t('obs.vezororSizeHint', {
                        width: sizeOr(entry.width, VEZOROR_SIZE.width),
                        height: sizeOr(entry.height, VEZOROR_SIZE.height),
                      })}
                    </p>
                  </li>
                ))}
              </ul>
            </div>
          )}
          <div className="obs-panel-section" data-testid="obs-panel-background">
            <Field label={t('obs.backgroundLabel')}>
              <div className="ui-field-control-row">
                <Select
                  value={backgroundMode.kind}
                  onChange={(event) =>
                    onSetBackgroundMode(
                      backgroundForKind(event.target.value as BackgroundKind, backgroundMode),
                    )
                  }
                >
                  {backgroundChoices.map((choice) => (
                    <option key={choice.kind} value={choice.kind}>
                      {t(choice.labelKey)}
                    </option>
                  ))}
                </Select>
                {backgroundMode.kind !== 'transparent' && (
                  <input
                    type="color"
                    className="obs-panel-color-input"
                    aria-label={t('obs.backgroundColor')}
                    value={`#${backgroundMode.hex}`}
                    onChange={(event) =>
                      onSetBackgroundMode(backgroundWithColor(backgroundMode, event.target.value))
                    }
                  />
                )}
              </div>
            </Field>
            <p className="obs-panel-hint">{t('obs.backgroundHint')}</p>
          </div>
          <div className="obs-panel-section" data-testid="obs-panel-lan">
            <Switch
              label={t('obs.lanModeLabel')}
              info={t('helpers.lanMode')}
              checked={lanMode}
              onCheckedChange={(enabled) => onSetLanMode(enabled)}
            />
            {lanMode && (
              <>
                <div className="obs-panel-lan-warning" role="alert" data-testid="obs-panel-lan-warning">
                  <p>{t('obs.lanSecurityWarning')}</p>
                </div>
                {lanUrl !== null && lanUrl !== '' && copyable(lanUrl)}
              </>
            )}
          </div>
        </>
      )}
    </section>
  );
}
