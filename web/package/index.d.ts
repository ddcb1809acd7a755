/** A decoded PAC picture. */
export interface PacPicture {
  width: number;
  height: number;
  /**
   * width × height pixels as red, green, blue, alpha, rows top to bottom; every alpha is 255.
   * Ready for `new ImageData(data, width, height)`.
   */
  data: Uint8ClampedArray;
}

/**
 * Decodes a PAC file. Rows and pixels that a file cut short lacks are black.
 * @throws Error whose message says why a file is refused (not a PAC picture, cut short before its
 * dimensions, dimensions no picture can have, not enough memory); TypeError unless bytes is a
 * Uint8Array.
 */
export function decode(bytes: Uint8Array): PacPicture;

/** Whether the file's first bytes are those of a PAC picture. */
export function isPac(bytes: Uint8Array): boolean;

/**
 * The picture's width and height, from the file's first bytes alone (its header): what decode
 * would give, to learn before decoding whether a picture can be shown.
 * @throws Error as decode does for a file refused by its header.
 */
export function readSize(bytes: Uint8Array): { width: number; height: number };
