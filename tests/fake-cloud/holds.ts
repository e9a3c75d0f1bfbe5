// Held answers: a call that matches a hold is taken, recorded and then left
// waiting, for a time or until released, as a stalled network or service
// would leave it. The client sees nothing until the answer finally goes out.

export interface HoldOptions {
  /** How many calls the hold takes; 1 when absent, every call until released when null. */
  count?: number | null;
  /** How long each taken call waits; until `release` when absent. */
  ms?: number;
}

export interface HeldCall {
  name: string;
  since: number;
}

interface Rule {
  name: string;
  left: number;
  ms: number | undefined;
}

/** Every name, root fields and identity operations alike. */
export const ANY_CALL = '*';

export class Holds {
  private rules: Rule[] = [];
  private readonly waiting = new Map<HeldCall, () => void>();

  constructor(private readonly isKnown: (name: string) => boolean) {}

  add(name: string, options: HoldOptions = {}): void {
    if (name !== ANY_CALL && !this.isKnown(name)) throw new Error(`Unknown operation ${name}`);
    const count = options.count === undefined ? 1 : options.count;
    if (count !== null && (!Number.isInteger(count) || count < 1)) throw new Error(`Bad count ${count}`);
    const ms = options.ms;
    if (ms !== undefined && (!Number.isFinite(ms) || ms < 0)) throw new Error(`Bad hold ${ms}`);
    this.rules.push({ name, left: count ?? Number.POSITIVE_INFINITY, ms });
  }

  /** The wait for a call of that name, or null when no hold takes it. */
  take(name: string): Promise<void> | null {
    const rule = this.rules.find((r) => r.name === name || r.name === ANY_CALL);
    if (!rule) return null;
    rule.left -= 1;
    if (rule.left <= 0) this.rules = this.rules.filter((r) => r !== rule);
    const call: HeldCall = { name, since: Date.now() };
    return new Promise((resolve) => {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const answer = () => {
        if (timer !== undefined) clearTimeout(timer);
        this.waiting.delete(call);
        resolve();
      };
      this.waiting.set(call, answer);
      if (rule.ms !== undefined) timer = setTimeout(answer, rule.ms);
    });
  }

  /** Calls held right now, oldest first. */
  get held(): HeldCall[] {
    return [...this.waiting.keys()];
  }

  /** Drops every hold still to come and lets every held call be answered now; answers how many were held. */
  release(): number {
    this.rules = [];
    const held = [...this.waiting.values()];
    for (const answer of held) answer();
    return held.length;
  }
}
