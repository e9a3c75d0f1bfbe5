// An RGBA image held by the page. Native takes no images from pages today, so
// this only checks and carries the pixels.

export class Image {
  private constructor(
    private readonly pixels: Uint8Array,
    private readonly width: number,
    private readonly height: number,
  ) {}

  /** `rgba` holds width × height pixels of four bytes each, row by row. */
  static new(rgba: ArrayLike<number> | ArrayBuffer, width: number, height: number): Image {
    if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0) {
      throw new RangeError(`Image: invalid size ${width}x${height}`);
    }
    const pixels = rgba instanceof ArrayBuffer ? new Uint8Array(rgba) : Uint8Array.from(rgba);
    if (pixels.length !== width * height * 4) {
      throw new RangeError(
        `Image: ${pixels.length} bytes do not make ${width}x${height} RGBA pixels (${width * height * 4})`,
      );
    }
    return new Image(pixels, width, height);
  }

  rgba(): Uint8Array {
    return new Uint8Array(this.pixels);
  }

  size(): { width: number; height: number } {
    return { width: this.width, height: this.height };
  }
}
