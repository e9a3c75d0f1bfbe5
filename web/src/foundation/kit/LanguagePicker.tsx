import { useTranslation } from 'react-i18next';
import { classNames } from '../theme';
import { changeLanguage, currentLanguage, languagePart, supportedLanguages } from '../i18n';
import { Select } from './controls';
import { Field } from './Field';

export interface LanguagePickerProps {
  compact?: boolean;
}

export function LanguagePicker({ compact = false }: LanguagePickerProps) {
  const { t, i18n } = useTranslation('common');
  const value = languagePart(currentLanguage(i18n));
  const select = (
    <Select
      controlSize={compact ? 'sm' : 'md'}
      value={value}
      aria-label={t('language.label')}
      onChange={(event) => void changeLanguage(event.target.value, i18n)}
    >
      {supportedLanguages.map(({ code }) => (
        <option key={code} value={code}>
          {t(`languages.${code}`)}
        </option>
      ))}
    </Select>
  );
  if (compact) {
    return <div className={classNames('language-picker', 'language-picker--compact')}>{select}</div>;
  }
  return (
    <Field className="language-picker" label={t('language.label')}>
      {select}
    </Field>
  );
}
