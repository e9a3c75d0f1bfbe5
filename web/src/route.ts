export interface Route {
  tabId: string;
  vezororId: string | null;
}

function decode(piece: string): string | null {
  try {
    return decodeURIComponent(piece);
  } catch {
    return null;
  }
}

// The browser-source page and the entry script both read their route here,
// so the two can never disagree about what counts as a "/tab/" page.
export function resolveRoute(path: string): Route | null {
  const pieces = path.split('/').filter((piece) => piece !== '');
  if (pieces[0] !== 'tab') return null;
  if (pieces.length === 2) {
    const tabId = decode(pieces[1]!);
    return tabId === null ? null : { tabId, vezororId: null };
  }
  if (pieces.length === 4 && pieces[2] === 'vezoror') {
    const tabId = decode(pieces[1]!);
    const vezororId = decode(pieces[3]!);
    return tabId === null || vezororId === null ? null : { tabId, vezororId };
  }
  return null;
}
