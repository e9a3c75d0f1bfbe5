// Which reports go out after the session and to which addresses. The
// addresses stay editable whatever the switches say; the hosting form's own
// validation refuses a malformed one.
import { useTranslation } from 'react-i18next';
import type { SessionFormDraft } from '../../foundation/cloud';
import { Field, Fieldset, Input, Switch } from '../../foundation/kit';
import type { SessionDraftPatch } from './SessionContextSection';

export interface SessionReportsSectionProps {
  draft: Pick<
    SessionFormDraft,
    'sendStats' | 'sendTranscription' | 'sendSummary' | 'statsEmail' | 'reportsEmail'
  >;
  update: (patch: SessionDraftPatch) => void;
}

export function SessionReportsSection({ draft, update }: SessionReportsSectionProps) {
  const { t } = useTranslation();
  return (
    <Fieldset legend={t('session.sectionReports')} columns={1} className="session-reports-section">
      <Switch
        label={t('session.sendStats')}
        checked={draft.sendStats}
        onCheckedChange={(sendStats) => update({ sendStats })}
      />
      <Switch
        label={t('session.sendTranscription')}
        checked={draft.sendTranscription}
        onCheckedChange={(sendTranscription) => update({ sendTranscription })}
      />
      <Switch
        label={t('session.sendSummary')}
        checked={draft.sendSummary}
        onCheckedChange={(sendSummary) => update({ sendSummary })}
      />
      <div className="ui-columns" data-columns="2">
        <Field label={t('session.statsEmail')}>
          <Input
            type="email"
            value={draft.statsEmail}
            onChange={(event) => update({ statsEmail: event.target.value })}
          />
        </Field>
        <Field label={t('session.reportsEmail')}>
          <Input
            type="email"
            value={draft.reportsEmail}
            onChange={(event) => update({ reportsEmail: event.target.value })}
          />
        </Field>
      </div>
    </Fieldset>
  );
}
