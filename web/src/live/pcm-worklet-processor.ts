// The capture worklet. It runs on the audio rendering thread, where neither the
// DOM nor `self` exists; it talks to the page only through its port. Idle, it
// reports the input level every frame's worth of samples; recording, it sends
// frames of 16-bit PCM with their level instead.
import { AUDIO_WORKLET_PROCESSOR_NAME } from '../foundation/constants';
import { cleanSample, toInt16Sample } from './pcmConversion';

// The audio worklet scope's own globals; the DOM library does not declare them.
declare const sampleRate: number;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}
declare function registerProcessor(name: string, processor: new () => AudioWorkletProcessor): void;

const FRAME_SAMPLES = 4096;

class AudioProcessorWorklet extends AudioWorkletProcessor {
  private isRecording = false;
  private readonly targetBufferSize = FRAME_SAMPLES;
  // Allocated once: the render callback must not allocate per sample.
  private readonly audioBuffer = new Float32Array(FRAME_SAMPLES);
  private bufferIndex = 0;
  private levelSumAbs = 0;
  private levelCount = 0;

  constructor() {
    super();
    this.port.onmessage = (event: MessageEvent) => this.receive(event.data);
  }

  private receive(data: unknown): void {
    const type = typeof data === 'object' && data !== null ? (data as { type?: unknown }).type : undefined;
    if (type === 'start-recording') {
      // A frame or level window in progress is dropped, so the first frame is whole.
      this.isRecording = true;
      this.bufferIndex = 0;
      this.levelSumAbs = 0;
      this.levelCount = 0;
      this.port.postMessage({ type: 'recording-started', sampleRate });
    } else if (type === 'stop-recording') {
      this.isRecording = false;
      this.sendFrame();
      this.port.postMessage({ type: 'recording-stopped' });
    }
  }

  process(inputs: Float32Array[][]): boolean {
    const channel = inputs[0]?.[0];
    if (channel === undefined || channel.length === 0) return true;
    // The first channel only: a stereo microphone's right channel is not mixed in.
    for (let i = 0; i < channel.length; i++) {
      const sample = cleanSample(channel[i] as number);
      this.levelSumAbs += Math.abs(sample);
      this.levelCount += 1;
      if (this.isRecording) {
        this.audioBuffer[this.bufferIndex] = sample;
        this.bufferIndex += 1;
      }
      if (this.levelCount >= this.targetBufferSize) {
        if (this.isRecording) {
          this.sendFrame();
        } else {
          this.port.postMessage({ type: 'level', level: this.levelSumAbs / this.levelCount });
          this.levelSumAbs = 0;
          this.levelCount = 0;
        }
      }
    }
    return true;
  }

  private sendFrame(): void {
    const samples = this.bufferIndex;
    if (samples === 0) return;
    const pcm = new Int16Array(samples);
    for (let i = 0; i < samples; i++) pcm[i] = toInt16Sample(this.audioBuffer[i] as number);
    const level = this.levelCount === 0 ? 0 : this.levelSumAbs / this.levelCount;
    // Transferred, not copied: the page owns the bytes from here on.
    this.port.postMessage({ type: 'audio-data', buffer: pcm.buffer, samples, level }, [pcm.buffer]);
    this.bufferIndex = 0;
    this.levelSumAbs = 0;
    this.levelCount = 0;
  }
}

registerProcessor(AUDIO_WORKLET_PROCESSOR_NAME, AudioProcessorWorklet);
