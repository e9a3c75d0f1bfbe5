// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { LogicalPosition, LogicalSize, PhysicalPosition, PhysicalSize, unitOf } from './dpi';
import { Image } from './image';

describe('pixel units', () => {
  it('convert with the scale factor, rounding physical pixels', () => {
    expect(new LogicalPosition(10.3, 5).toPhysical(1.5)).toEqual(new PhysicalPosition(15, 8));
    expect(new PhysicalPosition(300, 150).toLogical(1.5)).toEqual(new LogicalPosition(200, 100));
    expect(new LogicalSize(1280, 800).toPhysical(1.25)).toEqual(new PhysicalSize(1600, 1000));
    expect(new PhysicalSize(1600, 1000).toLogical(1.25)).toEqual(new LogicalSize(1280, 800));
  });

  it('name their unit for native', () => {
    expect([new LogicalPosition(0, 0), new PhysicalSize(1, 1)].map(unitOf)).toEqual(['logical', 'physical']);
  });
});

describe('Image', () => {
  it('holds RGBA pixels of its size', () => {
    const image = Image.new([1, 2, 3, 4, 5, 6, 7, 8], 2, 1);
    expect(image.size()).toEqual({ width: 2, height: 1 });
    expect([...image.rgba()]).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
  });

  it.each([
    ['too few bytes', [1, 2, 3], 1, 1],
    ['a zero width', [], 0, 1],
    ['a fractional height', [0, 0, 0, 0], 1, 0.5],
  ])('refuses %s', (_what, bytes, width, height) => {
    expect(() => Image.new(bytes, width, height)).toThrow(RangeError);
  });
});
