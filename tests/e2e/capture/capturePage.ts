// The test page's script: one capture on the default microphone through the
// platform's own dependencies, its frames recorded for the test to read.
import {
  createCapture,
  defaultCaptureDeps,
  parseWorkletMessage,
  type CaptureGraph,
} from '../../../web/src/live/captureGraph';

export interface CapturedFrame {
  /** performance.now() at arrival. */
  at: number;
  bytes: number;
  samples: number;
  level: number;
  /** Largest absolute 16-bit sample of the frame. */
  peak: number;
}

export interface CaptureReport {
  frames: CapturedFrame[];
  /** Messages that were no frame, by kind. */
  others: string[];
  startedRate: number | null;
  contextState: string | null;
  /** performance.now() just before the recording was asked for. */
  requestedAt: number | null;
}

const frames: CapturedFrame[] = [];
const others: string[] = [];
let startedRate: number | null = null;
let context: AudioContext | null = null;
let graph: CaptureGraph | null = null;
let requestedAt: number | null = null;

const capture = {
  async start(): Promise<{ sampleRate: number; contextState: string }> {
    // A set of its own, so the context is ours to watch; closed soon after
    // the stop rather than kept for a next capture that never comes.
    const platform = defaultCaptureDeps();
    const deps = {
      ...platform,
      keepContextMs: 200,
      createAudioContext: () => {
        const made = platform.createAudioContext();
        context = made as unknown as AudioContext;
        return made;
      },
    };
    graph = await createCapture(deps, { deviceId: null });
    requestedAt = performance.now();
    await graph.start((data) => {
      const message = parseWorkletMessage(data);
      if (message?.kind === 'chunk') {
        const pcm = new Int16Array(message.buffer);
        let peak = 0;
        for (const sample of pcm) peak = Math.max(peak, Math.abs(sample));
        frames.push({
          at: performance.now(),
          bytes: message.buffer.byteLength,
          samples: message.samples,
          level: message.level,
          peak,
        });
      } else if (message?.kind === 'started') {
        startedRate = message.sampleRate;
      } else {
        others.push(message?.kind ?? 'unparsed');
      }
    });
    return {
      sampleRate: graph.sampleRate,
      contextState: context?.state ?? 'none',
    };
  },
  stop(): void {
    graph?.stop();
  },
  report(): CaptureReport {
    return {
      frames,
      others,
      startedRate,
      contextState: context?.state ?? null,
      requestedAt,
    };
  },
};

(window as unknown as { __capture: typeof capture }).__capture = capture;
