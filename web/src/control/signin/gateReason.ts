// Who may use the control panel: hosts with at least one venue, and in a
// beta environment only accounts with beta access.

export type GateReason = 'beta' | 'not-host' | 'no-venues' | 'ok';

export interface GateFlags {
  canHost?: boolean | null;
  betaAccess?: boolean | null;
}

export function gateReason(
  flags: GateFlags | null | undefined,
  venueCount: number,
  environment: string,
): GateReason {
  // Checked before the hosting right: in a beta environment an account
  // without beta access sees the beta text whatever else it may do.
  if (environment === 'beta' && flags?.betaAccess !== true) return 'beta';
  if (flags?.canHost === true) return venueCount < 1 ? 'no-venues' : 'ok';
  return 'not-host';
}
