// Sample arithmetic of the capture worklet, kept apart so the worklet module
// itself exports nothing and builds as a plain script.

/** A sample the audio server can take: non-finite values silenced, the rest clamped to −1…1. */
export function cleanSample(sample: number): number {
  if (!Number.isFinite(sample)) return 0;
  return sample < -1 ? -1 : sample > 1 ? 1 : sample;
}

/**
 * One clean sample as signed 16-bit PCM. The negative side has one step more
 * than the positive side, so each side gets its own scale and both ends reach
 * the limits exactly. `Math.round` sends halves toward +∞; rounding first
 * matters because storing into an Int16Array truncates.
 */
export function toInt16Sample(sample: number): number {
  return Math.round(sample < 0 ? sample * 0x8000 : sample * 0x7fff);
}
