// lumivar-pac's decode against a plain-JavaScript decoder of the same rules, side by side in one
// run: each picture decoded by both in turn, untimed once, then timed, each from a collected heap
// so that neither pays for the other's garbage; medians and their ratio.
// The plain decoder states the format's rules a second time, on purpose, as the baseline a web
// program would otherwise write; both must give the same pixels before any time counts.
//   node --expose-gc web_decode_benchmark.mjs PACKAGE_FOLDER [--repetitions N] PICTURE.pac...
import {readFileSync} from "node:fs";
import {join, resolve} from "node:path";
import {pathToFileURL} from "node:url";

function plainDecode(file) {
  if (file.length < 34) throw new Error("cut short before its dimensions");
  if (file[8] !== 0x42 || file[9] !== 0x4d) throw new Error("not a PAC picture");
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  const width = view.getInt32(26, true);
  const height = view.getInt32(30, true);
  const stride = (width * 3 + 3) & ~3;
  if (width <= 0 || height <= 0 || stride * height > 0x7fffffff) throw new Error("cannot be shown");
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0, out = 0; y < height; ++y) {
    for (let x = 0, at = 62 + y * stride; x < width; ++x, at += 3, out += 4) {
      // Past the file's end, reads are undefined and store as 0: black, as a file cut short is.
      data[out] = file[at + 2];
      data[out + 1] = file[at + 1];
      data[out + 2] = file[at];
      data[out + 3] = 255;
    }
  }
  return { width, height, data };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function timed(decode, file) {
  globalThis.gc();
  const start = process.hrtime.bigint();
  decode(file);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

const args = process.argv.slice(2);
const packageFolder = resolve(args.shift());
let repetitions = 7;
if (args[0] === "--repetitions") {
  args.shift();
  repetitions = Number(args.shift());
}
const { decode } = await import(pathToFileURL(join(packageFolder, "index.mjs")).href);

console.log(
    "| picture | file MiB | lumivar-pac ms | plain JavaScript ms | ratio | memory / (RGBA + file) |");
console.log("|---|---|---|---|---|---|");
for (const path of args) {
  const file = new Uint8Array(readFileSync(path));
  const ours = decode(file);
  const plain = plainDecode(file);
  if (Buffer.compare(
          Buffer.from(ours.data.buffer, ours.data.byteOffset, ours.data.byteLength),
          Buffer.from(plain.data.buffer)) !== 0) {
    throw new Error(`${path}: the two decoders disagree`);
  }
  const times = { ours: [], plain: [] };
  for (let i = 0; i < repetitions; ++i) {
    times.ours.push(timed(decode, file));
    times.plain.push(timed(plainDecode, file));
  }
  const [a, b] = [median(times.ours), median(times.plain)];
  const memory = ours.data.buffer.byteLength / (ours.data.byteLength + file.length);
  console.log(
      `| ${ours.width} × ${ours.height} | ${(file.length / 2 ** 20).toFixed(1)} | ${
          a.toFixed(1)} | ` +
          `${b.toFixed(1)} | ${(a / b).toFixed(2)} | ${memory.toFixed(2)} |`,
  );
}
