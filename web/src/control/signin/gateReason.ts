// Whether a signed-in account may use the control panel.

export type GateReason = 'beta' | 'not-host' | 'no-venues' | 'ok';

export interface GateFlags {
  canHost?: boolean | null;
  betaAccess?: boolean | null;
}

export function gateReason(flags: GateFlags, venueCount: number, environment: string): GateReason {
  // Before the hosting right: in a beta environment everyone without access sees the beta text.
  if (environment === 'beta' && flags.betaAccess !== true) return 'beta';
  if (flags.canHost === true) return venueCount < 1 ? 'no-venues' : 'ok';
  return 'not-host';
}
