// @vitest-environment node
// @vitest-environment node
// The lint rule that keeps imports running one way, tried on planted files.
import { ESLint } from 'eslint';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const WEB_ROOT = fileURLToPath(new URL('..', import.meta.url));
const eslint = new ESLint({ cwd: WEB_ROOT });

async function layerErrors(file: string, source: string): Promise<string[]> {
  const [result] = await eslint.lintText(`${source}\nexport const planted = x;\n`, {
    filePath: `${WEB_ROOT}/src/${file}`,
  });
  return result!.messages.filter((m) => m.ruleId === 'no-restricted-imports').map((m) => m.message);
}

describe('import layers', () => {
  it.each([
    ['platform/planted.ts', "import { x } from '../foundation/logger';", true],
    ['foundation/stores/planted.ts', "import { x } from '../../live/lifecycle';", true],
    ['foundation/planted.ts', "export { x } from '../vezorors/model';", true],
    ['live/planted.ts', "import { x } from '../control/selectionStore';", true],
    ['vezorors/planted.ts', "import x from '../app/AppRoot';", true],
    ['control/workspace/planted.ts', "import { x } from '../../app/bootstrap';", true],
    ['control/planted.ts', "import { x } from '../app';", true],
    ['control/planted.ts', "import { x } from '../live/lifecycle';", false],
    ['live/planted.ts', "import { x } from '../vezorors/orchestration';", false],
    ['app/planted.ts', "import { x } from '../control/ControlPanel';", false],
    ['foundation/planted.ts', "import { x } from '../platform/core';", false],
  ])(
    '%s: %s blocked: %s',
    async (file, source, blocked) => {
      const errors = await layerErrors(file, source);
      expect(errors.length > 0).toBe(blocked);
    },
    30_000,
  );
});
