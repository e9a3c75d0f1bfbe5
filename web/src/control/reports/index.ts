export { ReportsView, REPORTS_PAGE_SIZE, type ReportsHost, type ReportsViewProps } from './ReportsView';
export {
  createOpenExternal,
  isAllowedExternalUrl,
  openExternal,
  sessionReportUrl,
  type ExternalOpener,
  type UrlOpener,
} from './externalLinks';
export { formatReportDuration, reportStatusLabel, reportStatusTone } from './reportFormat';
