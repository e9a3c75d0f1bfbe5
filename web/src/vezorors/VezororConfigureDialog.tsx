// The configure dialog of one overlay. Every control writes its change through
// the overlays store at once; the store clamps and cleans, and the dialog
// shows the record it reads back.
import { observer } from 'mobx-react-lite';
import { useId, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Dialog, Field, Input, Select, Switch } from '../foundation/kit';
import type { AvailableLanguage } from './VezororAddControls';
import {
  isCaptionVezoror,
  obsSizePresetNames,
  obsSizePresets,
  placementPresets,
  positionFromPreset,
  type ObsSizePreset,
  type PlacementPreset,
  type VezororRecord,
} from './model';
import { overlaysStore, type VezororUpdatePatch } from './overlaysStore';
import './VezororConfigureDialog.css';

/** What the dialog needs of the overlays store. */
export interface ConfigureDialogStore {
  getById(vezororId: string): VezororRecord | undefined;
  update(vezororId: string, patch: VezororUpdatePatch): Promise<unknown>;
}

export interface VezororConfigureDialogProps {
  vezoror: VezororRecord;
  store?: ConfigureDialogStore;
  availableLanguages: readonly AvailableLanguage[];
  onClose: () => void;
}

export const FONT_SIZE_STEP = 2;
export const MAX_LINES_STEP = 1;
export const SUB_LABEL_SIZE_STEP = 2;

export const clearAfterSilenceChoices: readonly { ms: number; labelKey: string }[] = [
  { ms: 30_000, labelKey: 'vezoror.clearAfterSilenceOptions.30s' },
  { ms: 90_000, labelKey: 'vezoror.clearAfterSilenceOptions.90s' },
  { ms: 180_000, labelKey: 'vezoror.clearAfterSilenceOptions.3min' },
  { ms: 600_000, labelKey: 'vezoror.clearAfterSilenceOptions.10min' },
];

const CUSTOM_TEXT_TYPES: readonly string[] = ['custom-text', 'qr', 'viewer-count'];

const camelCase = (preset: string) =>
  preset.replace(/-([a-z])/g, (_, letter: string) => letter.toUpperCase());

/** The select's corner: a placement of its own ("custom") shows as bottom-left. */
const shownCorner = (preset: string): PlacementPreset =>
  (placementPresets as readonly string[]).includes(preset) ? (preset as PlacementPreset) : 'bottom-left';

// Empty text is no number; the model then takes the minimum.
const textNumber = (text: string) => (text.trim() === '' ? Number.NaN : Number(text));

interface StepperProps {
  label: string;
  decreaseLabel: string;
  increaseLabel: string;
  value: number;
  onStep: (direction: -1 | 1) => void;
  testId: string;
}

// Never disabled: at a limit the store leaves the value where it is.
function Stepper({ label, decreaseLabel, increaseLabel, value, onStep, testId }: StepperProps) {
  return (
    <Field label={label}>
      <div className="vezoror-list-controls__font-size" role="group" aria-label={label} data-testid={testId}>
        <Button variant="ghost" size="sm" aria-label={decreaseLabel} onClick={() => onStep(-1)}>
          {'\u2212'}
        </Button>
        <span data-testid={`${testId}-value`}>{value}</span>
        <Button variant="ghost" size="sm" aria-label={increaseLabel} onClick={() => onStep(1)}>
          +
        </Button>
      </div>
    </Field>
  );
}

interface SwatchProps {
  label: string;
  value: string;
  onPick: (color: string) => void;
}

function Swatch({ label, value, onPick }: SwatchProps) {
  const id = `vezoror-swatch-${useId()}`;
  return (
    <Field className="vezoror-list-controls__swatch" label={label} htmlFor={id}>
      <input id={id} type="color" value={value} onChange={(event) => onPick(event.target.value)} />
    </Field>
  );
}

interface DraftInputProps {
  label: string;
  caption?: ReactNode;
  stored: string;
  numeric?: boolean;
  onText: (text: string) => void;
}

// Shows what is typed while the field is being edited, so that the store's
// cleaning (trim, clamp) does not fight the keystrokes; the stored value is
// shown again once the field is left.
function DraftInput({ label, caption, stored, numeric = false, onText }: DraftInputProps) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <Field label={label} caption={caption}>
      <Input
        inputMode={numeric ? 'numeric' : undefined}
        value={draft ?? stored}
        onChange={(event) => {
          setDraft(event.target.value);
          onText(event.target.value);
        }}
        onBlur={() => setDraft(null)}
      />
    </Field>
  );
}

export const VezororConfigureDialog = observer(function VezororConfigureDialog({
  vezoror,
  store = overlaysStore,
  availableLanguages,
  onClose,
}: VezororConfigureDialogProps) {
  const { t } = useTranslation();
  const record = store.getById(vezoror.vezororId);
  if (!record) return null;

  const { vezororId, appearance, composition, geometry, obsSize } = record;
  const update = (patch: VezororUpdatePatch) => {
    // An overlay gone meanwhile is the store's to report.
    void store.update(vezororId, patch).catch(() => undefined);
  };
  const captions = isCaptionVezoror(record.type, composition);
  const captionLanguage = composition.languages[0] ?? record.language;
  const languageListed = availableLanguages.some((entry) => entry.code === captionLanguage);

  return (
    <Dialog
      className="vezoror-configure-dialog"
      size="lg"
      title={t('vezoror.configure')}
      closeLabel={t('vezoror.closeConfigure')}
      onClose={onClose}
    >
      <div className="vezoror-configure-dialog__fields" data-testid="vezoror-configure-fields">
        <Stepper
          label={t('vezoror.fontSize')}
          decreaseLabel={t('vezoror.fontSizeDecrease')}
          increaseLabel={t('vezoror.fontSizeIncrease')}
          value={appearance.fontSizePx}
          testId="vezoror-font-size"
          onStep={(direction) =>
            update({ appearance: { fontSizePx: appearance.fontSizePx + direction * FONT_SIZE_STEP } })
          }
        />
        {captions && (
          <>
            <Stepper
              label={t('vezoror.maxLines')}
              decreaseLabel={t('vezoror.maxLinesDecrease')}
              increaseLabel={t('vezoror.maxLinesIncrease')}
              value={appearance.maxLines}
              testId="vezoror-max-lines"
              onStep={(direction) =>
                update({ appearance: { maxLines: appearance.maxLines + direction * MAX_LINES_STEP } })
              }
            />
            <Field label={t('vezoror.clearAfterSilence')} caption={t('vezoror.clearAfterSilenceCaption')}>
              <Select
                value={String(appearance.clearAfterSilenceMs)}
                onChange={(event) =>
                  update({ appearance: { clearAfterSilenceMs: Number(event.target.value) } })
                }
              >
                {clearAfterSilenceChoices.map((choice) => (
                  <option key={choice.ms} value={String(choice.ms)}>
                    {t(choice.labelKey)}
                  </option>
                ))}
              </Select>
            </Field>
            <Field label={t('vezoror.subLabelText')} caption={t('vezoror.subLabelTextCaption')}>
              <Input
                value={appearance.subLabelText}
                onChange={(event) => update({ appearance: { subLabelText: event.target.value } })}
              />
            </Field>
            <Swatch
              label={t('vezoror.subLabelColor')}
              value={appearance.subLabelColor}
              onPick={(subLabelColor) => update({ appearance: { subLabelColor } })}
            />
            <Switch
              id="vezoror-sub-label-italic"
              label={t('vezoror.subLabelItalic')}
              checked={appearance.subLabelItalic}
              onCheckedChange={(subLabelItalic) => update({ appearance: { subLabelItalic } })}
            />
            <Stepper
              label={t('vezoror.subLabelFontSize')}
              decreaseLabel={t('vezoror.subLabelFontSizeDecrease')}
              increaseLabel={t('vezoror.subLabelFontSizeIncrease')}
              value={appearance.subLabelFontSizePx}
              testId="vezoror-sub-label-size"
              onStep={(direction) =>
                update({
                  appearance: {
                    subLabelFontSizePx: appearance.subLabelFontSizePx + direction * SUB_LABEL_SIZE_STEP,
                  },
                })
              }
            />
            <Switch
              id="vezoror-highlight-corrections"
              label={t('vezoror.highlightCorrections')}
              info={t('helpers.highlightCorrections')}
              checked={appearance.highlightCorrections}
              onCheckedChange={(highlightCorrections) => update({ appearance: { highlightCorrections } })}
            />
            <Switch
              id="vezoror-full-width-background"
              label={t('vezoror.fullWidthBackground')}
              info={t('helpers.fullWidthBackground')}
              checked={appearance.fullWidthBackground}
              onCheckedChange={(fullWidthBackground) => update({ appearance: { fullWidthBackground } })}
            />
          </>
        )}
        <Field label={t('vezoror.position')} info={t('helpers.vezororPosition')}>
          <Select
            value={shownCorner(record.position.preset)}
            onChange={(event) =>
              update({ position: positionFromPreset(event.target.value as PlacementPreset) })
            }
          >
            {placementPresets.map((preset) => (
              <option key={preset} value={preset}>
                {t(`vezoror.positions.${camelCase(preset)}`)}
              </option>
            ))}
          </Select>
        </Field>
        <Swatch
          label={t('vezoror.textColor')}
          value={appearance.textColor}
          onPick={(textColor) => update({ appearance: { textColor } })}
        />
        <Swatch
          label={t('vezoror.backgroundColor')}
          value={appearance.backgroundColor}
          onPick={(backgroundColor) => update({ appearance: { backgroundColor } })}
        />
        {captions && availableLanguages.length > 0 && (
          <Field
            className="vezoror-list-controls__languages"
            label={t('vezoror.captionLanguage')}
            caption={t('vezoror.captionLanguageCaption')}
          >
            <Select
              value={captionLanguage}
              onChange={(event) =>
                update({
                  language: event.target.value,
                  composition: { ...composition, languages: [event.target.value] },
                })
              }
            >
              {/* The overlay's language stays visible when the list does not hold it. */}
              {!languageListed && <option value={captionLanguage}>{captionLanguage}</option>}
              {availableLanguages.map((entry) => (
                <option key={entry.code} value={entry.code}>
                  {entry.name}
                </option>
              ))}
            </Select>
          </Field>
        )}
        {CUSTOM_TEXT_TYPES.includes(record.type) && (
          <DraftInput
            label={t('vezoror.types.customText')}
            caption={record.type === 'qr' ? t('vezoror.qrCaptionHint') : undefined}
            stored={composition.customText}
            onText={(customText) =>
              update({ language: record.language, composition: { ...composition, customText } })
            }
          />
        )}
        <DraftInput
          label={t('vezoror.width')}
          numeric
          stored={String(geometry.width)}
          onText={(text) => update({ geometry: { width: textNumber(text), height: geometry.height } })}
        />
        <DraftInput
          label={t('vezoror.height')}
          numeric
          stored={String(geometry.height)}
          onText={(text) => update({ geometry: { width: geometry.width, height: textNumber(text) } })}
        />
        <Field label={t('vezoror.obsSize')}>
          <Select
            value={obsSize.preset}
            onChange={(event) => {
              const preset = event.target.value as ObsSizePreset;
              update({
                obsSize:
                  preset === 'custom'
                    ? { preset, width: obsSize.width, height: obsSize.height }
                    : { preset, ...obsSizePresets[preset] },
              });
            }}
          >
            {obsSizePresetNames.map((preset) => (
              <option key={preset} value={preset}>
                {t(`vezoror.obsPresets.${preset}`)}
              </option>
            ))}
          </Select>
        </Field>
        {obsSize.preset === 'custom' && (
          <>
            <DraftInput
              label={t('vezoror.obsWidth')}
              numeric
              stored={String(obsSize.width)}
              onText={(text) =>
                update({ obsSize: { preset: 'custom', width: textNumber(text), height: obsSize.height } })
              }
            />
            <DraftInput
              label={t('vezoror.obsHeight')}
              numeric
              stored={String(obsSize.height)}
              onText={(text) =>
                update({ obsSize: { preset: 'custom', width: obsSize.width, height: textNumber(text) } })
              }
            />
          </>
        )}
      </div>
    </Dialog>
  );
});
