import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakePlatform, type FakePlatform } from '../platform/fake';
import { createAudioPipeline } from './audioPipeline';
import { QuitProtection, setQuitProtection, type CommandInvoke } from './quitProtection';

/** An invoke that records every command and can be held or made to fail. */
function recordingInvoke() {
  const commands: boolean[] = [];
  const log: string[] = [];
  let failNext = 0;
  let gate: Promise<void> | null = null;
  const invoke: CommandInvoke = async (name, args) => {
    const value = args.protected as boolean;
    log.push(`start ${name} ${value}`);
    if (gate) await gate;
    if (failNext > 0) {
      failNext -= 1;
      log.push(`fail ${value}`);
      throw new Error('Command set_quit_protection failed');
    }
    commands.push(value);
    log.push(`end ${value}`);
  };
  return {
    invoke,
    commands,
    log,
    failOnce: () => (failNext += 1),
    hold() {
      let release!: () => void;
      gate = new Promise((resolve) => (release = resolve));
      return () => {
        gate = null;
        release();
      };
    },
  };
}

function transports(count: number, invoke: CommandInvoke) {
  const quitProtection = new QuitProtection();
  const made = Array.from({ length: count }, () =>
    createAudioPipeline({
      socketFactory: () => ({}) as never,
      getIdToken: async () => null,
      invoke,
      quitProtection,
    }),
  );
  return { quitProtection, transports: made };
}

let platform: FakePlatform | null = null;
afterEach(() => {
  platform?.uninstall();
  platform = null;
});

describe('quit protection across transports', () => {
  it('stays on while one transport owns and another captures, and goes off with one command', async () => {
    const native = recordingInvoke();
    const {
      quitProtection,
      transports: [owner, capturer],
    } = transports(2, native.invoke);
    await owner!.setHostOwnershipActive(true);
    await capturer!.setCaptureActive(true);
    await owner!.setHostOwnershipActive(false);
    expect(native.commands).toEqual([true]);
    await capturer!.setCaptureActive(false);
    expect(native.commands).toEqual([true, false]);
    expect(quitProtection.applied).toBe(false);
  });

  it('rejects the setter whose command failed, keeps the flag, and lets the next reconcile retry', async () => {
    const native = recordingInvoke();
    const {
      quitProtection,
      transports: [transport],
    } = transports(1, native.invoke);
    native.failOnce();
    await expect(transport!.setHostOwnershipActive(true)).rejects.toThrow(
      'Command set_quit_protection failed',
    );
    expect(transport!.hostOwnershipActive).toBe(true);
    expect(quitProtection.owning.has(transport!)).toBe(true);
    expect(quitProtection.applied).toBe(false);

    // Same value: the flag does not change, but the reconcile still runs and sends the pending change.
    await transport!.setHostOwnershipActive(true);
    expect(native.commands).toEqual([true]);
    expect(quitProtection.applied).toBe(true);
  });

  it('sends nothing when the wanted value is already applied', async () => {
    const native = recordingInvoke();
    const {
      transports: [transport],
    } = transports(1, native.invoke);
    await transport!.setHostOwnershipActive(false);
    await transport!.setCaptureActive(false);
    await transport!.setCaptureActive(true);
    await transport!.setCaptureActive(true);
    await transport!.setHostOwnershipActive(true);
    expect(native.log).toEqual(['start set_quit_protection true', 'end true']);
  });

  it('runs concurrent changes one after another, each deciding from the sets when it runs', async () => {
    const native = recordingInvoke();
    const {
      quitProtection,
      transports: [a, b],
    } = transports(2, native.invoke);
    const release = native.hold();
    const first = a!.setHostOwnershipActive(true);
    await vi.waitFor(() => expect(native.log).toEqual(['start set_quit_protection true']));
    // Queued while protection is wanted off for a moment, then on again.
    const queued = [a!.setHostOwnershipActive(false), b!.setCaptureActive(true)];
    release();
    await Promise.all([first, ...queued]);
    await b!.setCaptureActive(false);

    // Run in order, the queued steps find protection wanted and applied, and send nothing.
    expect(native.log).toEqual([
      'start set_quit_protection true',
      'end true',
      'start set_quit_protection false',
      'end false',
    ]);
    expect(quitProtection.applied).toBe(false);
  });
});

describe('setQuitProtection', () => {
  it('uses the framework command inside an application window', async () => {
    platform = installFakePlatform();
    await setQuitProtection(true);
    expect(platform.callsOf('set_quit_protection')).toEqual([{ protected: true }]);
  });

  it('does nothing outside the desktop application, and the step counts the value as applied', async () => {
    const quitProtection = new QuitProtection();
    quitProtection.capturing.add({});
    await expect(setQuitProtection(true)).resolves.toBeUndefined();
    await quitProtection.reconcile();
    expect(quitProtection.applied).toBe(true);
  });

  it('passes a refusal of the command on', async () => {
    platform = installFakePlatform();
    platform.fail('set_quit_protection', 'Command set_quit_protection not allowed by ACL');
    await expect(setQuitProtection(false)).rejects.toBe('Command set_quit_protection not allowed by ACL');
  });
});
