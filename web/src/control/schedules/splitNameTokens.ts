// The pieces of a session-name template as its field highlights them: every
// {word} or $word is a token, whether or not the name expansion knows it.

export interface NameSegment {
  text: string;
  isToken: boolean;
}

const NAME_TOKEN = /\{[A-Za-z]+\}|\$[A-Za-z]+/g;

export function splitNameTokens(text: string): NameSegment[] {
  const segments: NameSegment[] = [];
  let at = 0;
  for (const match of text.matchAll(NAME_TOKEN)) {
    const start = match.index;
    if (start > at) segments.push({ text: text.slice(at, start), isToken: false });
    segments.push({ text: match[0], isToken: true });
    at = start + match[0].length;
  }
  if (at < text.length) segments.push({ text: text.slice(at), isToken: false });
  return segments.length > 0 ? segments : [{ text: '', isToken: false }];
}
