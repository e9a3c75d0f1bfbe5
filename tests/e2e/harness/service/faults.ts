// What the soak plays: the kinds of fault, the caption languages and the
// surfaces they reach, which surfaces each fault may take down for a while,
// and the seeded schedule the faults come on.

export type FaultKind =
  | 'expire-tokens'
  | 'drop-sockets'
  | 'close-transport'
  | 'audio-disconnect'
  | 'kill-overlay-process'
  | 'reload-sources'
  | 'toggle-lan'
  | 'stall';

/**
 * A heartbeat held past the client's time limit: the beats are 30 s apart
 * and the limit is 20 s, so one such fault takes most of a minute of the run
 * and is played only in runs long enough to hold it beside the others.
 */
export const HEARTBEAT_EVERY_MS = 30_000;
export const CLOUD_CALL_LIMIT_MS = 20_000;
export const STALL_HOLD_MS = CLOUD_CALL_LIMIT_MS + 5_000;
export const STALL_MIN_SERVICE_MS = 5 * 60_000;

export const LANGUAGES = ['es', 'pt'] as const;
export type Language = (typeof LANGUAGES)[number];
export const WORDS: Record<Language, string> = { es: 'Demos gracias', pt: 'Damos graças' };
export const tokenOf = (language: Language, n: number) => `${language}${String(n).padStart(5, '0')}`;

// Caption surfaces: the overlay window of each language, its browser source,
// and the composite's layer of it.
export type Surface = `${'window' | 'source' | 'composite'}:${Language}`;
export const SURFACES: Surface[] = LANGUAGES.flatMap(
  (l) => [`window:${l}`, `source:${l}`, `composite:${l}`] as Surface[],
);

/** The surfaces a fault may take down for a while; on every other one no final may go missing. */
export const HITS: Record<FaultKind, Surface[]> = {
  'expire-tokens': [],
  'drop-sockets': SURFACES,
  'close-transport': [],
  'audio-disconnect': [],
  'kill-overlay-process': SURFACES.filter((s) => s.startsWith('window:')),
  'reload-sources': SURFACES.filter((s) => !s.startsWith('window:')),
  'toggle-lan': SURFACES.filter((s) => !s.startsWith('window:')),
  stall: [],
};

/** The seeded random numbers of the schedule (mulberry32). */
export function seeded(seed: number) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** The faults in a seeded order, each `repeats` times, at evenly spaced times with seeded jitter. */
export function faultSchedule(
  kinds: FaultKind[],
  repeats: number,
  seed: number,
  fromMs: number,
  toMs: number,
) {
  const random = seeded(seed);
  const list: FaultKind[] = [];
  for (let r = 0; r < repeats; r += 1) {
    const round = [...kinds];
    for (let i = round.length - 1; i > 0; i -= 1) {
      const j = Math.floor(random() * (i + 1));
      [round[i], round[j]] = [round[j]!, round[i]!];
    }
    list.push(...round);
  }
  const step = (toMs - fromMs) / list.length;
  return list.map((kind, i) => ({ kind, atMs: Math.round(fromMs + step * (i + 0.25 + random() * 0.5)) }));
}
