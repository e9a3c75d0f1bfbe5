// Which microphones there are, which one to capture, and the host's stored
// choice. Device ids may change between runs, so a device is also known by a
// stable id built from what survives: its group, else its label.

export interface MicDevice {
  /** "default" for the platform's default-device entry. */
  deviceId: string;
  stableId: string;
  /** Empty until microphone access has been granted. */
  label: string;
  /** May be empty. */
  groupId: string;
}

/** The fields of a listed media device that are read. */
export interface MediaDeviceEntry {
  deviceId: string;
  kind: string;
  label: string;
  groupId: string;
}

export type EnumerateDevices = () => Promise<readonly MediaDeviceEntry[]>;

export type MicChoice = { device: MicDevice; usedFallback: boolean } | { error: string };

export const MIC_NOT_AVAILABLE = 'The selected microphone is not available';
export const MIC_NO_DEFAULT = 'The selected microphone is unavailable and no default microphone was found';
export const MIC_NONE = 'No microphone is available on this device';

const STORAGE_PREFIX = 'parlino.hostMic.';

export function micStableId(device: Pick<MediaDeviceEntry, 'deviceId' | 'label' | 'groupId'>): string {
  if (device.deviceId === 'default') return 'default';
  if (device.groupId) return `group:${device.groupId}`;
  const label = device.label.trim();
  if (label) return `label:${label.toLowerCase()}`;
  return `device:${device.deviceId}`;
}

export async function defaultEnumerateDevices(): Promise<readonly MediaDeviceEntry[]> {
  const devices = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
  if (typeof devices?.enumerateDevices !== 'function') return [];
  return devices.enumerateDevices();
}

export async function listMicrophones(enumerateDevices: EnumerateDevices): Promise<MicDevice[]> {
  const entries = await enumerateDevices();
  return entries
    .filter((entry) => entry.kind === 'audioinput')
    .map((entry) => ({
      deviceId: entry.deviceId,
      stableId: micStableId(entry),
      label: entry.label,
      groupId: entry.groupId,
    }));
}

/** Labels come only with access; asks for it once when a label is missing and lists again if granted. */
export async function listMicrophonesWithLabels(options: {
  enumerateDevices: EnumerateDevices;
  requestPermission?: () => Promise<boolean>;
}): Promise<MicDevice[]> {
  const first = await listMicrophones(options.enumerateDevices);
  if (!options.requestPermission || first.every((device) => device.label.trim() !== '')) return first;
  return (await options.requestPermission()) ? listMicrophones(options.enumerateDevices) : first;
}

export function findMicrophone(list: readonly MicDevice[], id: string | null | undefined): MicDevice | null {
  if (!id) return null;
  return (
    list.find((device) => device.deviceId === id) ?? list.find((device) => device.stableId === id) ?? null
  );
}

export function defaultMicrophone(list: readonly MicDevice[]): MicDevice | undefined {
  return list.find((device) => device.deviceId === 'default' || device.stableId === 'default') ?? list[0];
}

export function chooseMicrophone(
  list: readonly MicDevice[],
  wantedId: string | null,
  options: { allowFallback?: boolean } = {},
): MicChoice {
  const allowFallback = options.allowFallback ?? true;
  if (wantedId) {
    const found = findMicrophone(list, wantedId);
    if (found) return { device: found, usedFallback: false };
    if (!allowFallback) return { error: MIC_NOT_AVAILABLE };
  }
  const fallback = defaultMicrophone(list);
  if (fallback) return { device: fallback, usedFallback: true };
  return { error: wantedId ? MIC_NO_DEFAULT : MIC_NONE };
}

/** A storage failure passes to the caller. */
export function persistSelected(scope: string, deviceId: string): void {
  localStorage.setItem(STORAGE_PREFIX + scope, deviceId);
}

export function readSelected(scope: string): string | null {
  return localStorage.getItem(STORAGE_PREFIX + scope);
}

export async function requestMicrophoneAccess(): Promise<boolean> {
  const devices = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
  if (typeof devices?.getUserMedia !== 'function') return false;
  try {
    const stream = await devices.getUserMedia({ audio: true });
    // Only the grant is wanted; the microphone is released at once.
    for (const track of stream.getTracks()) track.stop();
    return true;
  } catch {
    return false;
  }
}
