// Report links of the viewer web app, and the one way the control panel opens
// a web address in the system browser: only addresses on the service's two web
// domains get through, with the same pattern the native opener enforces.
import { openUrlRegExp } from '../../config';
import { errorText, logger } from '../../foundation/logger';

/** The report page of a session; relative (and so refused by the opener) without an app address. */
export function sessionReportUrl(frontendUrl: string | null | undefined, sessionId: string): string {
  let base = frontendUrl ?? '';
  if (base.endsWith('/')) base = base.slice(0, -1);
  return `${base}/session-report/${sessionId}`;
}

/** True for an https address on a subdomain of one of the service's web domains. */
export function isAllowedExternalUrl(url: string): boolean {
  return typeof url === 'string' && openUrlRegExp.test(url);
}

export type UrlOpener = (url: string) => Promise<void>;

export interface ExternalOpener {
  opener: UrlOpener;
  open(url: string): Promise<void>;
}

// The platform module is fetched only when a link is first opened.
const platformOpener: UrlOpener = async (url) => {
  const { openUrl } = await import('../../platform/opener');
  await openUrl(url);
};

export function createOpenExternal(opener: UrlOpener = platformOpener): ExternalOpener {
  const self: ExternalOpener = {
    opener,
    // Never rejects and shows the host nothing: a refused or failed link only
    // leaves a warning. Bound to its object, so it can be handed on detached.
    async open(url: string): Promise<void> {
      if (!isAllowedExternalUrl(url)) {
        logger.warn('openExternal: refused a URL outside the allowed domains', { url });
        return;
      }
      try {
        await self.opener(url);
      } catch (error) {
        logger.warn('openExternal: failed to open URL', { url, error: errorText(error) });
      }
    },
  };
  return self;
}

/** The control window's opener. */
export const openExternal: ExternalOpener = createOpenExternal();
