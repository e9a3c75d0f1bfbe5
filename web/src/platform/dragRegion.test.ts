import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DRAG_REGION_ATTRIBUTE, NO_DRAG_ATTRIBUTE, dragRegionOf, installDragRegions } from './dragRegion';
import { installFakePlatform, type FakePlatform } from './fake';

let stop: (() => void) | null = null;
let fake: FakePlatform | null = null;
beforeEach(() => {
  document.body.innerHTML = `
    <header id="bar" ${DRAG_REGION_ATTRIBUTE}>
      <span id="title">Parlino Vezoror</span>
      <div id="chip" ${NO_DRAG_ATTRIBUTE}><span id="chip-text">session</span></div>
      <button id="close"><svg><path id="icon"></path></svg></button>
      <select id="language"><option>en</option></select>
      <a id="link" href="#x">help</a>
    </header>
    <main id="content"><p id="text">body</p></main>`;
});
afterEach(() => {
  stop?.();
  stop = null;
  fake?.uninstall();
  fake = null;
});

function press(id: string, { button = 0, move = true, buttons = 1 } = {}) {
  const target = document.getElementById(id)!;
  target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button, buttons }));
  if (move) target.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, buttons }));
  target.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, button }));
}

describe('drag regions', () => {
  const cases: [string, string, Parameters<typeof press>[1], boolean][] = [
    ['press-and-move on the region', 'bar', {}, true],
    ['press-and-move on plain text inside it', 'title', {}, true],
    ['a press that does not move (a click)', 'title', { move: false }, false],
    ['the secondary button', 'title', { button: 2, buttons: 2 }, false],
    ['a move after the button came up', 'title', { buttons: 0 }, false],
    ['inside a no-drag element', 'chip-text', {}, false],
    ['on an icon inside a button', 'icon', {}, false],
    ['on a select', 'language', {}, false],
    ['on a link', 'link', {}, false],
    ['outside every region', 'text', {}, false],
  ];
  it.each(cases)('%s: drag %s', (_what, id, options, drags) => {
    const startDragging = vi.fn(() => Promise.resolve());
    stop = installDragRegions({ startDragging });
    press(id, options);
    expect(startDragging).toHaveBeenCalledTimes(drags ? 1 : 0);
  });

  it('starts one drag per press, and none once stopped', async () => {
    let finish = () => {};
    const startDragging = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    stop = installDragRegions({ startDragging });
    const title = document.getElementById('title')!;
    title.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, buttons: 1 }));
    title.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, buttons: 1 }));
    title.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, buttons: 1 }));
    // A press while the drag is still running starts none.
    press('title');
    expect(startDragging).toHaveBeenCalledTimes(1);
    finish();
    await Promise.resolve();
    await Promise.resolve();
    press('title');
    expect(startDragging).toHaveBeenCalledTimes(2);
    stop();
    stop = null;
    press('title');
    expect(startDragging).toHaveBeenCalledTimes(2);
  });

  it('follows a press on a strip when the pointer leaves the strip with its first move', () => {
    const startDragging = vi.fn(() => Promise.resolve());
    const bar = document.getElementById('bar')!;
    stop = installDragRegions({ target: bar, startDragging });
    const elsewhere = document.getElementById('text')!;
    // A press elsewhere that moves over the strip is no drag.
    elsewhere.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, buttons: 1 }));
    bar.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, buttons: 1 }));
    elsewhere.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, button: 0 }));
    expect(startDragging).not.toHaveBeenCalled();
    bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, buttons: 1 }));
    elsewhere.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, buttons: 1 }));
    expect(startDragging).toHaveBeenCalledTimes(1);
    // Released off the strip: the next move is no drag.
    bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, buttons: 1 }));
    elsewhere.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, button: 0 }));
    elsewhere.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, buttons: 1 }));
    expect(startDragging).toHaveBeenCalledTimes(1);
  });

  it('drags the current window by default', async () => {
    fake = installFakePlatform({ label: 'control' });
    stop = installDragRegions();
    press('title');
    await Promise.resolve();
    expect(fake.callsOf('window.start_dragging')).toEqual([{ label: 'control' }]);
  });

  it('finds the region of a text node', () => {
    const text = document.getElementById('title')!.firstChild;
    expect(dragRegionOf(text)?.id).toBe('bar');
    expect(dragRegionOf(null)).toBeNull();
  });
});
