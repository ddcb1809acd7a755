// PAC pictures decoded by the format's own rules, compiled to WebAssembly and held inline, so that
// the decoder runs wherever WebAssembly does (browsers, workers, Node) with nothing to fetch.
// The module decodes a file's bytes in place, in a memory that holds the RGBA picture and one row
// more. A large picture gets a WebAssembly memory of its own, and the pixels handed out are a view
// of it, never copied. A small one is decoded in a memory kept for them and copied out once: a
// fresh memory's first touches would cost more than the copy.
function createLumivarPac() {
  "use strict";
  const PAGE_SIZE = 65536;
  const MAX_PAGES = 65536;              // a 32-bit memory's 4 GiB
  const SMALL_PICTURE_BYTES = 1 << 23;  // of memory: a 1024 x 1024 picture and more

  // The module's verdicts (web/module/pac_decoder.h), and how each refusal is said: in the words
  // of the desktop loaders, stated again here.
  const PICTURE = 0;
  const REFUSALS = {
    1: () => "Not a PAC picture: no \"BM\" at byte 8",
    2: (head) => `A PAC file cut short before its dimensions, after ${head.length} bytes`,
    3: (head, width, height) =>
        `A PAC picture of ${width} x ${height} pixels, which cannot be shown`,
  };

  const code = new WebAssembly.Module(fromBase64("@WASM_BASE64@"));
  // The memory kept: first bytes to describe, and small pictures. Pages never touched cost none.
  const kept =
      instantiate(new WebAssembly.Memory({ initial: SMALL_PICTURE_BYTES / PAGE_SIZE + 1 }));
  const headerSize = kept.exports.header_size();

  function fromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function instantiate(memory) {
    const { exports } = new WebAssembly.Instance(code, { env: { memory } });
    return { exports, memory, base: exports.__heap_base.value };
  }

  function fileBytes(bytes, caller) {
    if (!(bytes instanceof Uint8Array)) {
      throw new TypeError(`${caller} takes the file's bytes as a Uint8Array`);
    }
    return bytes;
  }

  // The file's first bytes, in the kept memory.
  function head(file) {
    const part = file.subarray(0, headerSize);
    new Uint8Array(kept.memory.buffer, kept.base, part.length).set(part);
    return part;
  }

  function isPac(bytes) {
    const part = head(fileBytes(bytes, "isPac"));
    return kept.exports.is_pac(kept.base, part.length) !== 0;
  }

  // What the module says of the picture, in the order it writes it: its size, and where its
  // file's bytes go to be decoded in place. Or an Error saying why it is refused.
  function describe(file) {
    const part = head(file);
    const out = kept.base + Math.ceil(headerSize / 4) * 4;  // after the head, aligned
    const verdict = kept.exports.describe(kept.base, part.length, out);
    if (verdict !== PICTURE) {
      const [width, height] = new Int32Array(kept.memory.buffer, out, 2);
      throw new Error(REFUSALS[verdict](part, width, height));
    }
    const [width, height, pictureSize, fileSize, fileOffset] = new Uint32Array(
        kept.memory.buffer,
        out,
        5,
    );
    return { width, height, pictureSize, fileSize, fileOffset };
  }

  // A memory of its own for a picture and its file from base on, or an Error where there is none.
  function memoryFor(width, height, bytes) {
    const pages = Math.ceil((kept.base + bytes) / PAGE_SIZE);
    try {
      if (pages > MAX_PAGES) throw new RangeError("beyond a 32-bit memory");
      return new WebAssembly.Memory({ initial: pages });
    } catch (error) {
      throw new Error(`Not enough memory for a PAC picture of ${width} x ${height} pixels`, {
        cause: error,
      });
    }
  }

  function readSize(bytes) {
    const { width, height } = describe(fileBytes(bytes, "readSize"));
    return { width, height };
  }

  function decode(bytes) {
    const file = fileBytes(bytes, "decode");
    const { width, height, pictureSize, fileSize, fileOffset } = describe(file);
    const used = file.subarray(0, fileSize);
    const bytesNeeded = Math.max(pictureSize, fileOffset + used.length);
    const small = bytesNeeded <= SMALL_PICTURE_BYTES;
    const { memory, exports, base } =
        small ? kept : instantiate(memoryFor(width, height, bytesNeeded));
    new Uint8Array(memory.buffer, base + fileOffset, used.length).set(used);
    exports.decode(base + fileOffset, used.length, base);
    const data = new Uint8ClampedArray(memory.buffer, base, pictureSize);
    return { width, height, data: small ? data.slice() : data };
  }

  return { decode, isPac, readSize };
}
