// The "New overlay" form. It keeps only its own form state; the host turns
// the chosen values into an overlay and a window.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Field, Fieldset, Input, Select, Toolbar } from '../foundation/kit';
import {
  addableVezororTypes,
  buildComposition,
  defaultCompositionForType,
  defaultGeometry,
  isCaptionVezoror,
  normalizeObsSize,
  obsSizePresetNames,
  obsSizePresets,
  vezororGeometryBounds,
  vezororTypeLabelKey,
  type ObsSize,
  type ObsSizePreset,
  type VezororComposition,
  type VezororGeometry,
} from './model';
import './VezororAddControls.css';

export interface AvailableLanguage {
  code: string;
  name: string;
}

export interface VezororAddOptions {
  composition: VezororComposition;
  geometry: VezororGeometry;
  obsSize: ObsSize;
}

export interface VezororAddControlsProps {
  availableLanguages: readonly AvailableLanguage[];
  /** May answer the promise of the add; its failure was handled where it happened. */
  onAdd: (language: string, type: string, options: VezororAddOptions) => unknown;
}

const FALLBACK_LANGUAGE = 'en';
const CUSTOM_TEXT_TYPES: readonly string[] = ['custom-text', 'qr', 'viewer-count'];
const INITIAL_OBS_TEXTS = { width: '1280', height: '360' };

export const takesCustomText = (type: string) => CUSTOM_TEXT_TYPES.includes(type);

interface TypeDefaults {
  width: string;
  height: string;
  preset: ObsSizePreset;
}

function typeDefaults(type: string, language: string): TypeDefaults {
  const composition = defaultCompositionForType(type, language);
  const geometry = defaultGeometry(composition);
  return {
    width: String(geometry.width),
    height: String(geometry.height),
    preset: normalizeObsSize(undefined, composition).preset,
  };
}

// Empty, zero and what is no number give the default window size.
function windowSide(text: string, fallback: number): number {
  const number = text.trim() === '' ? Number.NaN : Number(text);
  return Number.isFinite(number) && number !== 0 ? number : fallback;
}

export function buildAddOptions(
  type: string,
  language: string,
  form: {
    customText: string;
    windowWidth: string;
    windowHeight: string;
    preset: ObsSizePreset;
    obsWidth: string;
    obsHeight: string;
  },
): VezororAddOptions {
  const composition = takesCustomText(type)
    ? buildComposition(type, language, { customText: form.customText })
    : defaultCompositionForType(type, language);
  const geometry = {
    width: windowSide(form.windowWidth, vezororGeometryBounds.defaultWidth),
    height: windowSide(form.windowHeight, vezororGeometryBounds.defaultHeight),
  };
  const obsSize: ObsSize =
    form.preset === 'custom'
      ? // The model reads the texts: rounded, clamped, the minimum when empty or no number.
        normalizeObsSize({
          preset: 'custom',
          width: form.obsWidth as unknown as number,
          height: form.obsHeight as unknown as number,
        })
      : { preset: form.preset, ...obsSizePresets[form.preset] };
  return { composition, geometry, obsSize };
}

export function VezororAddControls({ availableLanguages, onAdd }: VezororAddControlsProps) {
  const { t } = useTranslation();
  const firstCode = availableLanguages[0]?.code ?? null;
  const [type, setType] = useState<string>('translation');
  // Taken once: languages that arrive later do not change the choice.
  const [captionLanguage, setCaptionLanguage] = useState(() => firstCode ?? FALLBACK_LANGUAGE);
  const [customText, setCustomText] = useState('');
  const [sizes, setSizes] = useState(() => ({
    key: `${type}\n${firstCode}`,
    ...typeDefaults(type, firstCode ?? FALLBACK_LANGUAGE),
  }));
  const [obsTexts, setObsTexts] = useState(INITIAL_OBS_TEXTS);

  // The window size and preset go back to the type's defaults when the type
  // or the first available language changes; set while rendering so that no
  // frame shows the old values.
  const sizesKey = `${type}\n${firstCode}`;
  let current = sizes;
  if (sizes.key !== sizesKey) {
    current = { key: sizesKey, ...typeDefaults(type, firstCode ?? FALLBACK_LANGUAGE) };
    setSizes(current);
  }

  const asksLanguage = isCaptionVezoror(type);
  const language = asksLanguage ? captionLanguage : (firstCode ?? FALLBACK_LANGUAGE);
  const languageListed = availableLanguages.some((entry) => entry.code === captionLanguage);

  const add = () => {
    const options = buildAddOptions(type, language, {
      customText,
      windowWidth: current.width,
      windowHeight: current.height,
      preset: current.preset,
      obsWidth: obsTexts.width,
      obsHeight: obsTexts.height,
    });
    // The orchestration logs and rolls back a failed add; the form shows nothing.
    try {
      void Promise.resolve(onAdd(language, type, options)).catch(() => undefined);
    } catch {
      // as above
    }
  };

  const numeric = (label: string, value: string, onChange: (text: string) => void) => (
    <Field label={label}>
      <Input inputMode="numeric" value={value} onChange={(event) => onChange(event.target.value)} />
    </Field>
  );

  return (
    <Fieldset legend={t('vezoror.addSectionTitle')} columns={1}>
      <div className="vezoror-add-controls" data-testid="vezoror-add-controls">
        <Field label={t('vezoror.type')} caption={t('vezoror.typeCaption')}>
          <Select value={type} onChange={(event) => setType(event.target.value)}>
            {addableVezororTypes.map((option) => (
              <option key={option} value={option}>
                {t(vezororTypeLabelKey(option))}
              </option>
            ))}
          </Select>
        </Field>
        {asksLanguage && (
          <Field label={t('vezoror.captionLanguage')} caption={t('vezoror.captionLanguageCaption')}>
            <Select value={captionLanguage} onChange={(event) => setCaptionLanguage(event.target.value)}>
              {/* The kept choice stays visible when the list does not hold it. */}
              {!languageListed && <option value={captionLanguage}>{captionLanguage}</option>}
              {availableLanguages.map((entry) => (
                <option key={entry.code} value={entry.code}>
                  {entry.name}
                </option>
              ))}
            </Select>
          </Field>
        )}
        {takesCustomText(type) && (
          <Field
            label={t('vezoror.types.customText')}
            caption={type === 'qr' ? t('vezoror.qrCaptionHint') : undefined}
          >
            <Input value={customText} onChange={(event) => setCustomText(event.target.value)} />
          </Field>
        )}
        <div className="vezoror-add-controls__size" data-testid="vezoror-add-controls-size">
          <Field label={t('vezoror.obsSize')} caption={t('vezoror.obsSizeCaption')}>
            <Select
              value={current.preset}
              onChange={(event) => setSizes({ ...current, preset: event.target.value as ObsSizePreset })}
            >
              {obsSizePresetNames.map((preset) => (
                <option key={preset} value={preset}>
                  {t(`vezoror.obsPresets.${preset}`)}
                </option>
              ))}
            </Select>
          </Field>
          {current.preset === 'custom' && (
            <>
              {numeric(t('vezoror.width'), current.width, (width) => setSizes({ ...current, width }))}
              {numeric(t('vezoror.height'), current.height, (height) => setSizes({ ...current, height }))}
              {numeric(t('vezoror.obsWidth'), obsTexts.width, (width) => setObsTexts({ ...obsTexts, width }))}
              {numeric(t('vezoror.obsHeight'), obsTexts.height, (height) =>
                setObsTexts({ ...obsTexts, height }),
              )}
            </>
          )}
        </div>
        <Toolbar label={t('workspace.addVezoror')}>
          <Button variant="primary" size="md" disabled={asksLanguage && captionLanguage === ''} onClick={add}>
            {t('workspace.addVezoror')}
          </Button>
        </Toolbar>
      </div>
    </Fieldset>
  );
}
