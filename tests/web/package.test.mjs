// The npm package lumivar-pac as a program that installed it from its tarball uses it, through
// import and require alike, against the oracle's pictures that make_web_cases wrote. Run by
// check_package.sh from the folder the package was installed in, where "lumivar-pac" resolves.
import * as esm from "lumivar-pac";
import assert from "node:assert/strict";
import {readFileSync} from "node:fs";
import {createRequire} from "node:module";
import {join} from "node:path";
import {test} from "node:test";
import {Worker} from "node:worker_threads";

const cjs = createRequire(import.meta.url)("lumivar-pac");
const casesFolder = process.env.LUMIVAR_WEB_CASES;
const cases = JSON.parse(readFileSync(join(casesFolder, "cases.json"), "utf8"));
const bytesOf = (name) => new Uint8Array(readFileSync(join(casesFolder, name)));
const sample = bytesOf("sample.pac");
const HEADERS_SIZE = 62;  // a PAC file's prefix and both its headers: all that states its size

for (const [kind, { decode, readSize }] of [["import", esm], ["require", cjs]]) {
  test(`${kind}: every picture of the oracle, whole or cut short, decodes to its pixels`, () => {
    const shown = cases.filter((c) => c.shown);
    assert.ok(shown.length > 0);
    for (const c of shown) {
      const file = bytesOf(c.file);
      assert.deepEqual(
          readSize(file.subarray(0, HEADERS_SIZE)), { width: c.width, height: c.height }, c.name);
      const picture = decode(file);
      assert.equal(picture.width, c.width, c.name);
      assert.equal(picture.height, c.height, c.name);
      assert.ok(picture.data instanceof Uint8ClampedArray, c.name);
      assert.deepEqual(
          Buffer.from(picture.data.buffer, picture.data.byteOffset, picture.data.byteLength),
          Buffer.from(bytesOf(`${c.name}.rgba`)),
          c.name,
      );
    }
  });
}

test("dimensions no picture can have are refused, saying which", () => {
  const refused = cases.filter((c) => !c.shown);
  assert.ok(refused.length > 0);
  for (const c of refused) {
    const message = `A PAC picture of ${c.width} x ${c.height} pixels, which cannot be shown`;
    assert.throws(() => esm.decode(bytesOf(c.file)), { message }, c.name);
    assert.throws(() => esm.readSize(bytesOf(c.file)), { message }, c.name);
  }
});

test("files that hold no picture are refused with the reason", () => {
  for (const [what, bytes, message] of [
           [
             "empty", new Uint8Array(0), "A PAC file cut short before its dimensions, after 0 bytes"
           ],
           [
             "cut within the header", sample.slice(0, 33),
             "A PAC file cut short before its dimensions, after 33 bytes"
           ],
           [
             "a bitmap file without the prefix", sample.slice(8),
             "Not a PAC picture: no \"BM\" at byte 8"
           ],
  ]) {
    assert.throws(() => esm.decode(bytes), { name: "Error", message }, what);
    assert.throws(() => cjs.decode(bytes), { name: "Error", message }, what);
    assert.throws(() => esm.readSize(bytes), { name: "Error", message }, what);
  }
});

test("only a Uint8Array is taken as a file's bytes, wherever it lies in its buffer", () => {
  for (const notBytes of [sample.buffer, Array.from(sample), "sample.pac", undefined]) {
    assert.throws(() => esm.decode(notBytes), TypeError);
    assert.throws(() => esm.isPac(notBytes), TypeError);
    assert.throws(() => esm.readSize(notBytes), TypeError);
  }
  const inside = new Uint8Array(sample.length + 7);
  inside.set(sample, 7);
  assert.deepEqual(esm.decode(inside.subarray(7)), esm.decode(sample));
  assert.deepEqual(esm.decode(Buffer.from(sample)), esm.decode(sample));
});

test("isPac tells a PAC picture by its first bytes", () => {
  const signature = new Uint8Array(10);
  signature.set([0x42, 0x4d], 8);
  for (const [what, bytes, expected] of [
           ["a sample", sample, true],
           ["its first 10 bytes", sample.slice(0, 10), true],
           ["BM at byte 8 alone", signature, true],
           ["its first 9 bytes", sample.slice(0, 9), false],
           ["empty", new Uint8Array(0), false],
           ["a bitmap file, BM at byte 0", sample.slice(8), false],
  ]) {
    assert.equal(esm.isPac(bytes), expected, what);
    assert.equal(cjs.isPac(bytes), expected, what);
  }
});

test("each picture keeps its own pixels, and costs its RGBA pixels and the file at most", () => {
  const pictures = ["sample.pac", "padded-rows.pac", "large.pac", "large-cut.pac"].map((name) => {
    const file = bytesOf(name);
    const picture = esm.decode(file);
    return { name, file, picture, pixels: Uint8Array.from(picture.data) };
  });
  for (const { name, file, picture, pixels } of pictures) {
    assert.deepEqual(Uint8Array.from(picture.data), pixels, `${name}: changed by the next ones`);
    // A WebAssembly memory grows in pages of 64 KiB.
    const held = picture.data.buffer.byteLength;
    assert.ok(held <= picture.data.byteLength + file.length + 65536, `${name}: ${held} bytes held`);
  }
});

test("decodes in a worker thread", async () => {
  // An evaluated worker requires from the folder it was started in: the one the package is in.
  const worker = new Worker(
      `const { decode } = require("lumivar-pac");
     const { parentPort, workerData } = require("node:worker_threads");
     const { width, height, data } = decode(workerData);
     parentPort.postMessage({ width, height, corner: data.slice(0, 4) });`,
      { eval: true, workerData: sample },
  );
  const answer = await new Promise((resolve, reject) => {
    worker.on("message", resolve).on("error", reject);
  });
  await worker.terminate();
  assert.deepEqual(
      answer, { width: 90, height: 60, corner: Uint8ClampedArray.from([255, 0, 0, 255]) });
});
