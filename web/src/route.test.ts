// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { resolveRoute } from './route';

describe('resolveRoute', () => {
  it.each([
    ['/tab/t1', { tabId: 't1', vezororId: null }],
    ['//tab//t1/', { tabId: 't1', vezororId: null }],
    ['/tab/t1/vezoror/o1', { tabId: 't1', vezororId: 'o1' }],
    ['/tab/a%20b/vezoror/%E2%9C%93', { tabId: 'a b', vezororId: '✓' }],
    ['/tab/t%2Fx', { tabId: 't/x', vezororId: null }],
    ['/tab/abc/vezoror/x%2Fy', { tabId: 'abc', vezororId: 'x/y' }],
    ['/tab/abc/other/x', null],
    ['/', null],
    ['/index.html', null],
    ['/tab', null],
    ['/Tab/t1', null],
    ['/tab/t1/vezoror', null],
    ['/tab/t1/Vezoror/o1', null],
    ['/tab/t1/overlay/o1', null],
    ['/tab/t1/vezoror/o1/x', null],
    ['/tab/%E0%A4%A', null],
  ])('%s', (path, expected) => {
    expect(resolveRoute(path)).toEqual(expected);
  });
});
