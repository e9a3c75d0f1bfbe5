// Every subscription handler reads its operation's field from this: the
// client hands updates over either wrapped in `data` or bare.

type Row = Record<string, unknown>;

const isObject = (value: unknown): value is Row => typeof value === 'object' && value !== null;

export function readSubscriptionData(value: unknown): Row | null {
  if (!isObject(value)) return null;
  const inner = 'data' in value ? value.data : value;
  return isObject(inner) ? inner : null;
}
