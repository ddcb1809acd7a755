// lumivar-pac's decode against a plain-JavaScript decoder of the same rules, side by side in one
// run: each picture decoded by both in turn, untimed once, then timed, each from a collected heap
// so that neither pays for the other's garbage; medians and their ratio. The plain decoder states
// the format's rules a second time, on purpose, as the baseline a web program would otherwise
// write; both must give the same pixels before any time counts. In Node, or with --chromium in
// Debian's Chromium, driven by the playwright-core installed in TOOLS, on a page of its own
// served from this machine.
//   node --expose-gc web_decode_benchmark.mjs PACKAGE_FOLDER [--repetitions N] [--chromium TOOLS]
//        PICTURE.pac...
import {readFileSync} from "node:fs";
import {createServer} from "node:http";
import {join, resolve} from "node:path";
import {pathToFileURL} from "node:url";

import {launchChromium} from "../tests/web/chromium.mjs";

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

// Times both decoders on one file, where the benchmark runs (Node or the page): only what both
// have, so that the page runs this same text.
function measure(decode, plainDecode, file, repetitions) {
  const ours = decode(file);
  const plain = plainDecode(file);
  if (ours.data.length !== plain.data.length || ours.data.some((v, i) => v !== plain.data[i])) {
    throw new Error("the two decoders disagree");
  }
  const timed = (decoder) => {
    globalThis.gc();
    const start = performance.now();
    decoder(file);
    return performance.now() - start;
  };
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const times = { ours: [], plain: [] };
  for (let i = 0; i < repetitions; ++i) {
    times.ours.push(timed(decode));
    times.plain.push(timed(plainDecode));
  }
  return {
    width: ours.width,
    height: ours.height,
    ours: median(times.ours),
    plain: median(times.plain),
    memory: ours.data.buffer.byteLength / (ours.data.byteLength + file.length),
  };
}

// The same measurements in Chromium: the package's ES module and the pictures served to a page
// from a local server, the two decoders and measure given to it as their text.
async function measureInChromium(tools, pictures) {
  const server = createServer((request, response) => {
    if (request.url === "/index.mjs") {
      response.writeHead(200, { "Content-Type": "text/javascript" });
      response.end(readFileSync(join(packageFolder, "index.mjs")));
    } else if (request.url === "/") {
      response.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html>");
    } else if (request.url.startsWith("/picture/")) {
      response.end(readFileSync(pictures[Number(request.url.slice("/picture/".length))]));
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise((listening) => server.listen(0, "127.0.0.1", listening));
  const browser = await launchChromium(tools, ["--js-flags=--expose-gc"]);
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  const results = [];
  for (const [index, path] of pictures.entries()) {
    results.push({
      path,
      size: readFileSync(path).length,
      ...await page.evaluate(
          async ({ index, sources, repetitions }) => {
            const { decode } = await import("/index.mjs");
            const file = new Uint8Array(await (await fetch(`/picture/${index}`)).arrayBuffer());
            const [measure, plainDecode] = sources.map((source) => eval(`(${source})`));
            return measure(decode, plainDecode, file, repetitions);
          },
          { index, sources: [measure.toString(), plainDecode.toString()], repetitions }),
    });
  }
  await browser.close();
  server.close();
  return results;
}

const args = process.argv.slice(2);
const packageFolder = resolve(args.shift());
let repetitions = 7;
let chromiumTools = null;
while (args[0]?.startsWith("--")) {
  const option = args.shift();
  if (option === "--repetitions")
    repetitions = Number(args.shift());
  else if (option === "--chromium")
    chromiumTools = resolve(args.shift());
  else
    throw new Error(`unknown option ${option}`);
}

let results;
if (chromiumTools) {
  results = await measureInChromium(chromiumTools, args);
} else {
  const { decode } = await import(pathToFileURL(join(packageFolder, "index.mjs")).href);
  results = args.map((path) => {
    const file = new Uint8Array(readFileSync(path));
    return { path, size: file.length, ...measure(decode, plainDecode, file, repetitions) };
  });
}
console.log(
    "| picture | file MiB | lumivar-pac ms | plain JavaScript ms | ratio | memory / (RGBA + file) |");
console.log("|---|---|---|---|---|---|");
for (const { width, height, size, ours, plain, memory } of results) {
  console.log(
      `| ${width} × ${height} | ${(size / 2 ** 20).toFixed(1)} | ${ours.toFixed(1)} | ` +
      `${plain.toFixed(1)} | ${(ours / plain).toFixed(2)} | ${memory.toFixed(2)} |`);
}
