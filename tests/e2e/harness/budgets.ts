// Gzip KiB of JavaScript a page may load before it shows anything. React,
// its DOM renderer, MobX and i18next with the English table are most of it;
// the rest is the caption renderer and, in an overlay window, the window
// bridge.
export const START_BUDGET_KIB = {
  browserSource: 128,
  overlayWindow: 130,
} as const;
