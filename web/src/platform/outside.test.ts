// @vitest-environment node
import { describe, expect, it } from 'vitest';

// Pages without a page global at all (workers, server-side tools) must still
// import the platform and get clear rejections.
describe('platform without a page global', () => {
  it('imports every module without throwing and reports no application window', async () => {
    const modules = await Promise.all([
      import('./core'),
      import('./event'),
      import('./window'),
      import('./webviewWindow'),
      import('./dpi'),
      import('./image'),
      import('./log'),
      import('./opener'),
      import('./index'),
    ]);
    const { isAppWindow, invoke } = modules[0];
    expect(isAppWindow()).toBe(false);
    await expect(invoke('app.version')).rejects.toMatch(/does not run in an application window/);
  });
});
