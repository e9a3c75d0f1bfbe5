import { isAppWindow } from '../../platform/core';
import './tokens.css';

export { classNames } from './classNames';
export { Icon, iconPaths, type IconName, type IconProps } from './Icon';

export interface BrandPalette {
  accent: string;
  accentSoft: string;
  accentStrong: string;
  gold: string;
  goldSoft: string;
}

/** Indigo with rose gold. */
export const defaultBrandPalette: BrandPalette = {
  accent: '#6366f1',
  accentSoft: '#818cf8',
  accentStrong: '#4f46e5',
  gold: '#f43f5e',
  goldSoft: '#fb7185',
};

/** "#6366f1" -> "99 102 241"; three-digit colours are expanded first. */
export function toRgbTriple(hex: string): string {
  let digits = hex.replace('#', '');
  if (digits.length === 3) digits = [...digits].map((digit) => digit + digit).join('');
  const value = Number.parseInt(digits, 16);
  return `${(value >> 16) & 0xff} ${(value >> 8) & 0xff} ${value & 0xff}`;
}

/** Writes the palette onto the element's inline style (the document root unless given). */
export function applyTheme(palette: BrandPalette = defaultBrandPalette, element?: HTMLElement): void {
  const target = element ?? (typeof document === 'undefined' ? undefined : document.documentElement);
  if (!target) return;
  const properties: [string, string][] = [
    ['--color-brand', palette.accent],
    ['--color-brand-soft', palette.accentSoft],
    ['--color-brand-strong', palette.accentStrong],
    ['--color-gold', palette.gold],
    ['--color-gold-soft', palette.goldSoft],
    ['--color-brand-rgb', toRgbTriple(palette.accent)],
    ['--color-gold-rgb', toRgbTriple(palette.gold)],
    ['--color-accent-rgb', toRgbTriple(palette.gold)],
  ];
  for (const [name, value] of properties) target.style.setProperty(name, value);
}

/**
 * The application's windows draw without compositing, and there a backdrop
 * blur shows nothing: marked so, the stylesheet draws the glass surfaces a
 * little more opaque instead. Pages in a browser keep the blur.
 */
export function markDrawingMode(
  root: HTMLElement = document.documentElement,
  inAppWindow = isAppWindow(),
): void {
  if (inAppWindow) root.dataset.compositing = 'off';
}
