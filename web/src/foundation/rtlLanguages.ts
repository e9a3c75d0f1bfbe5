// Which of the service's transcription languages are written right to left.
// The host store feeds its language list in; the overlay model reads it from
// here, so pages that build overlay records never load the host store (and
// with it the cloud client libraries).

export interface RtlFlaggedLanguage {
  code: string;
  rtl?: boolean | null;
}

export type TranscribeLanguageSource = () => readonly RtlFlaggedLanguage[];

const noLanguages: TranscribeLanguageSource = () => [];
let source: TranscribeLanguageSource = noLanguages;

/** Installs the list's source; the returned function removes it again, if it is still the one installed. */
export function feedTranscribeLanguages(next: TranscribeLanguageSource): () => void {
  source = next;
  return () => {
    if (source === next) source = noLanguages;
  };
}

/** The codes flagged right to left, in the list's order, read from the source at this moment. */
export function rtlTranscribeLanguageCodes(): string[] {
  return source()
    .filter((language) => language.rtl === true && typeof language.code === 'string')
    .map((language) => language.code);
}
