// Pixel units. Native answers positions and sizes in physical pixels; pages
// usually think in logical ones. The scale factor of a window converts.

type Unit = 'Logical' | 'Physical';

/**
 * The logical and the physical class of one kind of value: two numbers, named
 * `first` and `second` by the kind (x and y, width and height). Physical
 * pixels are whole, so converting to them rounds.
 */
function unitClasses<A extends string, B extends string>(first: A, second: B) {
  type Numbers = { readonly [key in A | B]: number };

  class Pixels<U extends Unit> {
    declare readonly type: U;

    // The numbers, then the unit: the order of the own properties, which
    // JSON and key listings show, stays what it has been.
    constructor(type: U, a: number, b: number) {
      Object.assign(this, { [first]: a, [second]: b, type });
    }

    protected convert<T>(to: new (a: number, b: number) => T, each: (value: number) => number): T {
      const own = this as unknown as Numbers;
      return new to(each(own[first]), each(own[second]));
    }
  }

  class Logical extends Pixels<'Logical'> {
    constructor(a: number, b: number) {
      super('Logical', a, b);
    }
    toPhysical(scaleFactor: number): Physical & Numbers {
      return this.convert(PhysicalOfKind, (value) => Math.round(value * scaleFactor));
    }
    toLogical(): this {
      return this;
    }
  }

  class Physical extends Pixels<'Physical'> {
    constructor(a: number, b: number) {
      super('Physical', a, b);
    }
    toLogical(scaleFactor: number): Logical & Numbers {
      return this.convert(LogicalOfKind, (value) => value / scaleFactor);
    }
    toPhysical(): this {
      return this;
    }
  }

  // The numbers are set by name, which the class declarations cannot spell.
  const LogicalOfKind = Logical as new (a: number, b: number) => Logical & Numbers;
  const PhysicalOfKind = Physical as new (a: number, b: number) => Physical & Numbers;
  return { Logical: LogicalOfKind, Physical: PhysicalOfKind };
}

const positions = unitClasses('x', 'y');
const sizes = unitClasses('width', 'height');

export const LogicalPosition = positions.Logical;
export type LogicalPosition = InstanceType<typeof LogicalPosition>;
export const PhysicalPosition = positions.Physical;
export type PhysicalPosition = InstanceType<typeof PhysicalPosition>;
export const LogicalSize = sizes.Logical;
export type LogicalSize = InstanceType<typeof LogicalSize>;
export const PhysicalSize = sizes.Physical;
export type PhysicalSize = InstanceType<typeof PhysicalSize>;

export type Position = LogicalPosition | PhysicalPosition;
export type Size = LogicalSize | PhysicalSize;

/** The unit name of the native protocol for a position or size. */
export function unitOf(value: Position | Size): 'logical' | 'physical' {
  return value.type === 'Logical' ? 'logical' : 'physical';
}
