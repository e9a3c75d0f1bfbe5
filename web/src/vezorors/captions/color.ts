// The caption box's background: its colour with the opacity setting applied.

const HEX3 = /^[0-9a-f]{3}$/i;
const HEX6 = /^[0-9a-f]{6}$/i;
const RGB = /^rgb\(\s*([0-9.]+)\s*,\s*([0-9.]+)\s*,\s*([0-9.]+)\s*\)$/i;

/** rgba() of a hex or rgb() colour with the percent (clamped to 0–100) as alpha; any other colour unchanged. */
export function colorWithOpacity(color: string, percent: number): string {
  const clamped = Number.isNaN(percent) ? 100 : Math.min(100, Math.max(0, percent));
  const alpha = String(clamped / 100);
  const trimmed = color.trim();
  const hex = trimmed.startsWith('#') ? trimmed.slice(1) : trimmed;
  const rgba = (r: string | number, g: string | number, b: string | number) =>
    `rgba(${r}, ${g}, ${b}, ${alpha})`;
  if (HEX3.test(hex)) {
    const [r, g, b] = [...hex].map((digit) => parseInt(digit + digit, 16));
    return rgba(r!, g!, b!);
  }
  if (HEX6.test(hex)) {
    return rgba(parseInt(hex.slice(0, 2), 16), parseInt(hex.slice(2, 4), 16), parseInt(hex.slice(4, 6), 16));
  }
  const numbers = RGB.exec(trimmed);
  if (numbers) return rgba(numbers[1]!, numbers[2]!, numbers[3]!);
  return color;
}
