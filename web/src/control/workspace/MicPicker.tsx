// The microphone that going live captures, with a level meter and a waveform
// of the chosen device, and, while the session is live, the move of the
// running capture to a newly chosen device. Its results all arrive late: the
// start sequence checks the picker is still there after every wait, a preview
// generation drops an older preview's messages and stops a capture made for
// it, and a switch generation keeps only the latest choice's answer.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Field, Select } from '../../foundation/kit';
import { errorText, logger } from '../../foundation/logger';
import {
  createCapture as defaultCreateCapture,
  defaultCaptureDeps,
  parseWorkletMessage,
  type CaptureDeps,
  type CaptureGraph,
} from '../../live/captureGraph';
import type { SwitchResult } from '../../live/lifecycleController';
import {
  defaultEnumerateDevices,
  findMicrophone,
  listMicrophones,
  persistSelected as defaultPersistSelected,
  readSelected as defaultReadSelected,
  type EnumerateDevices,
  type MicDevice,
} from '../../live/micAccess';
import './MicPicker.css';

/** The scope whose choice the session pipeline opens when it goes live. */
export const MIC_SCOPE = 'control';

export type MicPermission = 'granted' | 'denied' | 'prompt' | 'unknown';

export interface GrantStream {
  getTracks(): { stop(): void }[];
}

export interface MicPickerProps {
  enumerateDevices?: EnumerateDevices;
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<GrantStream>;
  /** Answers the function that removes the handler. */
  addDeviceChangeListener?: (handler: () => void) => () => void;
  queryMicPermission?: () => Promise<MicPermission>;
  persistSelected?: (scope: string, deviceId: string) => void;
  readSelected?: (scope: string) => string | null;
  createCapture?: (deps: CaptureDeps, options: { deviceId: string | null }) => Promise<CaptureGraph>;
  captureDeps?: CaptureDeps;
  /** Moves a live session's capture; absent when the session has no lifecycle controller. */
  onLiveSwitch?: (deviceId: string) => Promise<SwitchResult>;
}

const mediaDevices = (): MediaDevices | undefined =>
  typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;

async function defaultGetUserMedia(constraints: MediaStreamConstraints): Promise<GrantStream> {
  const devices = mediaDevices();
  if (typeof devices?.getUserMedia !== 'function') throw new Error('Media capture is unavailable');
  return devices.getUserMedia(constraints);
}

export function defaultAddDeviceChangeListener(handler: () => void): () => void {
  const devices = mediaDevices();
  if (typeof devices?.addEventListener !== 'function') return () => undefined;
  devices.addEventListener('devicechange', handler);
  return () => devices.removeEventListener('devicechange', handler);
}

// The web view may offer no permission interface, or refuse the name
// "microphone"; either way the device labels tell later.
export async function defaultQueryMicPermission(): Promise<MicPermission> {
  try {
    const permissions = typeof navigator === 'undefined' ? undefined : navigator.permissions;
    if (typeof permissions?.query !== 'function') return 'unknown';
    const status = await permissions.query({ name: 'microphone' as PermissionName });
    const state = status.state;
    return state === 'granted' || state === 'denied' || state === 'prompt' ? state : 'unknown';
  } catch {
    return 'unknown';
  }
}

/** The parts of a canvas the waveform uses. */
export interface WaveformCanvas {
  readonly width: number;
  readonly height: number;
  getContext(kind: '2d'): WaveformContext | null;
}

export interface WaveformContext {
  strokeStyle: unknown;
  lineWidth: number;
  clearRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  stroke(): void;
}

/** One PCM block across the canvas, at most one sample per column; silence is the middle line. */
export function drawWaveform(canvas: WaveformCanvas, buffer: ArrayBuffer): void {
  const context = canvas.getContext('2d');
  if (!context) return;
  const samples = new Int16Array(buffer, 0, Math.floor(buffer.byteLength / 2));
  const w = canvas.width;
  const h = canvas.height;
  const mid = h / 2;
  context.clearRect(0, 0, w, h);
  context.strokeStyle = '#22d3ee';
  context.lineWidth = 2;
  context.beginPath();
  const step = Math.max(1, Math.floor(samples.length / w));
  for (let x = 0; x < w; x += 1) {
    const s = samples[x * step] ?? 0;
    const y = mid - (s / 32768) * mid;
    if (x === 0) context.moveTo(x, y);
    else context.lineTo(x, y);
  }
  context.stroke();
}

const clampLevel = (value: number) => (Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0);

/** The fill's share of the bar for a level of 0 to 1. */
const levelWidth = (value: number) => `${value * 100}%`;

const allLabelled = (devices: readonly MicDevice[]) =>
  devices.length > 0 && devices.every((device) => device.label.trim() !== '');

export function MicPicker(props: MicPickerProps) {
  const { t } = useTranslation();
  const [devices, setDevices] = useState<MicDevice[]>([]);
  const [selectedId, setSelectedId] = useState('');
  const [permission, setPermission] = useState<MicPermission>('unknown');
  const [previewRestarts, setPreviewRestarts] = useState(0);
  const [switchFailed, setSwitchFailed] = useState(false);
  const [booting, setBooting] = useState(true);

  // Callbacks that outlive a render read the inputs of the latest one.
  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });
  const alive = useRef(true);
  const grantedByLabels = useRef(false);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  // The level changes with every PCM block, a dozen times a second: it is
  // written straight onto the meter, never through a render, so a block
  // costs the meter's own box and nothing of the page around it. The meter
  // is rendered at 0 and keeps what was written: a render does not touch
  // props that did not change. The fill's size is written as it is: written
  // as a custom property that the stylesheet's calc() read through var(),
  // every new level grew the web engine's memory, about 2 MiB a minute in
  // the live control window, and a level is new at nearly every block.
  const level = useRef(0);
  const meterBox = useRef<HTMLDivElement | null>(null);
  const meterFill = useRef<HTMLDivElement | null>(null);
  const showLevel = useCallback((value: number) => {
    level.current = value;
    meterBox.current?.setAttribute('aria-valuenow', String(value));
    meterFill.current?.style.setProperty('inline-size', levelWidth(value));
    // Laid out at once, like the live clock's tick: a change left waiting for
    // the next frame beside another box's costs a layout of the whole page.
    void meterFill.current?.offsetWidth;
  }, []);
  const lastGoodId = useRef('');
  const switchGeneration = useRef(0);
  const previewGeneration = useRef(0);
  const runningPreview = useRef<CaptureGraph | null>(null);

  const store = useCallback((deviceId: string) => {
    try {
      (latest.current.persistSelected ?? defaultPersistSelected)(MIC_SCOPE, deviceId);
    } catch (error) {
      logger.warn('MicPicker: storing the choice failed', { deviceId, error: errorText(error) });
    }
  }, []);

  // Shows the stored choice, else the first device; stores and switches nothing.
  const refresh = useCallback(async () => {
    let list: MicDevice[];
    try {
      list = await listMicrophones(latest.current.enumerateDevices ?? defaultEnumerateDevices);
    } catch (error) {
      logger.warn('MicPicker: listing microphones failed', { error: errorText(error) });
      return;
    }
    if (!alive.current) return;
    setDevices(list);
    if (allLabelled(list)) grantedByLabels.current = true;
    const stored = (latest.current.readSelected ?? defaultReadSelected)(MIC_SCOPE);
    const shown = findMicrophone(list, stored) ?? list[0] ?? null;
    const id = shown?.deviceId ?? '';
    setSelectedId(id);
    lastGoodId.current = id;
  }, []);

  useEffect(() => {
    alive.current = true;
    const onDeviceChange = () => {
      if (!alive.current) return;
      showLevel(0);
      setPreviewRestarts((count) => count + 1);
      if (grantedByLabels.current) void refresh();
    };
    const remove = (latest.current.addDeviceChangeListener ?? defaultAddDeviceChangeListener)(onDeviceChange);
    void (async () => {
      let state: MicPermission;
      try {
        state = await (latest.current.queryMicPermission ?? defaultQueryMicPermission)();
      } catch {
        state = 'unknown';
      }
      if (!alive.current) return;
      setPermission(state);
      grantedByLabels.current = state === 'granted';
      logger.info('MicPicker: permission check resolved', { state });
      // Without access no labels come, and reading the list would tell nothing.
      if (state !== 'denied') await refresh();
      if (!alive.current) return;
      logger.info('MicPicker: boot complete', { state, grantedByLabels: grantedByLabels.current });
      setBooting(false);
    })();
    return () => {
      alive.current = false;
      remove();
    };
  }, [refresh, showLevel]);

  const labelled = allLabelled(devices);
  const needsGrant =
    (devices.length > 0 && devices.some((device) => device.label.trim() === '')) ||
    (permission !== 'granted' && !labelled);

  const grant = async () => {
    try {
      const stream = await (latest.current.getUserMedia ?? defaultGetUserMedia)({ audio: true });
      // Only the grant is wanted; the microphone is released at once.
      for (const track of stream.getTracks()) track.stop();
    } catch (error) {
      logger.info('MicPicker: access not granted', { error: errorText(error) });
      return;
    }
    if (!alive.current) return;
    setPermission('granted');
    grantedByLabels.current = true;
    await refresh();
  };

  const { captureDeps, createCapture = defaultCreateCapture } = props;
  useEffect(() => {
    if (needsGrant || selectedId === '') return;
    const generation = ++previewGeneration.current;
    let cancelled = false;
    const stale = () => cancelled || previewGeneration.current !== generation;
    void (async () => {
      try {
        const capture = await createCapture(captureDeps ?? defaultCaptureDeps(), { deviceId: selectedId });
        if (stale()) {
          capture.stop();
          return;
        }
        runningPreview.current = capture;
        await capture.start((data) => {
          if (previewGeneration.current !== generation) return;
          const message = parseWorkletMessage(data);
          if (message === null) return;
          if (message.kind === 'chunk' || message.kind === 'level') showLevel(clampLevel(message.level));
          if (message.kind === 'chunk' && canvas.current) drawWaveform(canvas.current, message.buffer);
        });
        if (stale()) {
          capture.stop();
          if (runningPreview.current === capture) runningPreview.current = null;
        }
      } catch (error) {
        // A preview stopped while it opened fails by design; only a live one is worth a warning.
        if (!stale()) {
          logger.warn('MicPicker: preview capture failed', {
            deviceId: selectedId,
            error: errorText(error),
          });
        }
      }
    })();
    return () => {
      cancelled = true;
      previewGeneration.current += 1;
      runningPreview.current?.stop();
      runningPreview.current = null;
    };
  }, [needsGrant, selectedId, previewRestarts, captureDeps, createCapture, showLevel]);

  const choose = (deviceId: string) => {
    logger.info('MicPicker: device selected', { deviceId });
    setSelectedId(deviceId);
    store(deviceId);
    const onLiveSwitch = latest.current.onLiveSwitch;
    if (!onLiveSwitch) {
      lastGoodId.current = deviceId;
      return;
    }
    const generation = ++switchGeneration.current;
    const answered = (answer: SwitchResult) => {
      if (!alive.current || generation !== switchGeneration.current || answer === 'superseded') return;
      if (answer === 'failed') {
        const previous = lastGoodId.current;
        if (previous !== '') {
          setSelectedId(previous);
          store(previous);
        }
        setSwitchFailed(true);
        return;
      }
      lastGoodId.current = deviceId;
      setSwitchFailed(false);
    };
    // A switch that throws has moved nothing: the capture keeps the previous device.
    onLiveSwitch(deviceId).then(answered, (error: unknown) => {
      logger.warn('MicPicker: live switch failed', { deviceId, error: errorText(error) });
      answered('failed');
    });
  };

  const choosing = !booting && !needsGrant;
  return (
    <section className="mic-picker" data-testid="mic-picker">
      {booting ? null : needsGrant ? (
        <>
          <Button
            variant="secondary"
            type="button"
            onClick={() => void grant()}
            data-testid="mic-picker-grant"
          >
            {t('mic.grantAccess')}
          </Button>
          <p className="mic-picker-hint">{t('mic.grantHint')}</p>
        </>
      ) : (
        <Field label={t('mic.label')}>
          <Select
            value={selectedId}
            onChange={(event) => choose(event.target.value)}
            data-testid="mic-picker-select"
          >
            {devices.map((device) => (
              <option key={device.deviceId} value={device.deviceId}>
                {device.label || device.deviceId}
              </option>
            ))}
          </Select>
        </Field>
      )}
      {switchFailed && (
        <p className="mic-picker-hint" role="alert" data-testid="mic-picker-switch-failed">
          {t('mic.switchFailed')}
        </p>
      )}
      {choosing && (
        <div className="mic-picker-preview">
          <div
            ref={meterBox}
            className="mic-picker-meter"
            role="meter"
            aria-label={t('mic.levelMeter')}
            aria-valuemin={0}
            aria-valuemax={1}
            aria-valuenow={0}
            data-testid="mic-picker-meter"
          >
            <div ref={meterFill} className="mic-picker-meter-fill" style={{ inlineSize: levelWidth(0) }} />
          </div>
          <canvas
            ref={canvas}
            className="mic-picker-waveform"
            data-testid="mic-picker-waveform"
            width={240}
            height={60}
            role="img"
            aria-label={t('mic.waveform')}
          />
        </div>
      )}
    </section>
  );
}
