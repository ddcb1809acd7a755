// The page in Debian's Chromium, driven by playwright-core, opened from a static server and from
// a file: PAC files set on its input and dropped on it, each canvas read back against the
// oracle's pixels (written by make_web_cases), a PNG saved through its link and decoded by
// Pillow, the lines of the files not shown, the roles a screen reader reads, the keyboard's way
// through the page, and every request the page makes, none of them beyond its own files. Takes
// the screenshot the README shows.
//   node --test check_page.mjs, with LUMIVAR_WEB_SITE (the built page), LUMIVAR_WEB_CASES,
//   LUMIVAR_WEB_TOOLS (where playwright-core is installed), LUMIVAR_WEB_SCREENSHOT and
//   LUMIVAR_PYTHON set.
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import {readFileSync} from "node:fs";
import {createServer} from "node:http";
import {extname, join} from "node:path";
import {after, before, test} from "node:test";
import {pathToFileURL} from "node:url";

import {launchChromium} from "./chromium.mjs";

const site = process.env.LUMIVAR_WEB_SITE;
const casesFolder = process.env.LUMIVAR_WEB_CASES;
const cases = Object.fromEntries(
    JSON.parse(readFileSync(join(casesFolder, "cases.json"), "utf8")).map((c) => [c.file, c]),
);
const caseFile = (name) => join(casesFolder, name);
const expectedRgba = (file) => readFileSync(caseFile(`${cases[file].name}.rgba`));

// Shown: pictures whole and cut, small and large. Not shown: a header no picture has, another
// format, a picture wider than Chromium's canvases.
const SHOWN =
    ["sample.pac", "odd-width.pac", "tall.pac", "large.pac", "large-cut.pac", "shown-3.pac"];
const NOT_SHOWN = {
  "hostile-1.pac": "hostile-1.pac: A PAC picture of -1 x 4 pixels, which cannot be shown",
  "cases.json": "cases.json: Not a PAC picture: no \"BM\" at byte 8",
  "wide.pac": "wide.pac: 70000 × 1 pixels, more than this browser can show",
};
const PAGE_FILES = ["/index.html", "/page.css", "/page.js", "/lumivar-pac.js"];

let browser, server, origin;
const served = [];  // every path the server was asked for

before(async () => {
  server = createServer((request, response) => {
    served.push(request.url);
    const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
    try {
      const body = readFileSync(join(site, new URL(request.url, "http://x").pathname));
      response.writeHead(
          200, { "Content-Type": types[extname(request.url)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((listening) => server.listen(0, "127.0.0.1", listening));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchChromium(process.env.LUMIVAR_WEB_TOOLS);
});

after(async () => {
  await browser?.close();
  server?.close();
});

// The page at url, with every request it makes and every complaint it logs recorded.
async function openPage(url) {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const record = { requests: [], complaints: [] };
  context.on("request", (request) => record.requests.push(request.url()));
  page.on("console", (message) => {
    if (message.type() === "error") record.complaints.push(message.text());
  });
  page.on("pageerror", (error) => record.complaints.push(String(error)));
  await page.goto(url);
  return { context, page, record };
}

async function waitForTheEnd(page, files) {
  await page.getByRole("status").filter({ hasText: /shown/}).waitFor();
  const links = SHOWN.filter((name) => files.includes(name)).length;
  await page.waitForFunction((n) => document.querySelectorAll("figcaption a").length === n, links);
}

// The pixels of the canvas that bears this name, as RGBA.
async function canvasPixels(page, name) {
  const pixels = await page.getByRole("img", { name, exact: true }).evaluate((canvas) => {
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    return Array.from(data);
  });
  return Buffer.from(pixels);
}

async function checkShownAndNot(page, files) {
  for (const name of SHOWN.filter((name) => files.includes(name))) {
    const { width, height } = cases[name];
    assert.deepEqual(await canvasPixels(page, name), expectedRgba(name), name);
    const caption = page.locator("figure", { has: page.getByRole("img", { name, exact: true }) });
    await assert.doesNotReject(
        caption.getByText(`${name}, ${width} × ${height} pixels.`).waitFor());
  }
  const lines = await page.locator("#problems li").allTextContents();
  assert.deepEqual(
      lines.sort(), files.filter((name) => NOT_SHOWN[name]).map((name) => NOT_SHOWN[name]).sort());
}

function checkRequests(record, allowed) {
  for (const url of record.requests) {
    assert.ok(allowed(url), `a request beyond the page's own files: ${url}`);
  }
  assert.deepEqual(record.complaints, [], "the page's console");
}

const ALL = [...SHOWN, ...Object.keys(NOT_SHOWN)];

test("served: chosen files are shown or said not to be, and nothing leaves the origin", async () => {
  const { context, page, record } = await openPage(`${origin}/index.html`);
  await page.setInputFiles("#files", ALL.map(caseFile));
  await waitForTheEnd(page, ALL);
  await checkShownAndNot(page, ALL);
  await page.getByRole("status")
      .filter({ hasText: `${SHOWN.length} pictures shown, 3 files not shown.` })
      .waitFor();
  assert.equal(page.workers().length, 1, "decoded in one worker");

  // A PNG saved through the link holds the picture, as Pillow reads it.
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    page.getByRole("link", { name: "Save odd-width.pac as PNG" }).click(),
  ]);
  assert.equal(download.suggestedFilename(), "odd-width.png");
  const pixels = execFileSync(process.env.LUMIVAR_PYTHON, [
    "-c",
    "import sys; from PIL import Image; sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())",
    await download.path(),
  ]);
  assert.deepEqual(pixels, expectedRgba("odd-width.pac"));

  await page.setViewportSize({ width: 900, height: 700 });
  await page.screenshot({ path: process.env.LUMIVAR_WEB_SCREENSHOT, fullPage: true });
  await context.close();
  checkRequests(record, (url) => url.startsWith(`${origin}/`) || url.startsWith(`blob:${origin}/`));
  for (const path of served) {
    assert.ok([...PAGE_FILES, "/favicon.ico"].includes(path), `the server was asked for ${path}`);
  }
});

test(
    "from a file: dropped files are shown, and nothing is fetched but the page's files",
    async () => {
      const { context, page, record } =
          await openPage(pathToFileURL(join(site, "index.html")).href);
      const files = ["sample.pac", "hostile-1.pac", "tall.pac"];
      const dropped =
          files.map((name) => ({ name, bytes: Array.from(readFileSync(caseFile(name))) }));
      await page.locator("#drop-zone").evaluate((zone, dropped) => {
        const transfer = new DataTransfer();
        for (const { name, bytes } of dropped)
          transfer.items.add(new File([new Uint8Array(bytes)], name));
        zone.dispatchEvent(
            new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, dropped);
      await waitForTheEnd(page, files);
      await checkShownAndNot(page, files);
      await context.close();
      const pageFiles = PAGE_FILES.map((path) => pathToFileURL(join(site, path)).href);
      checkRequests(record, (url) => pageFiles.includes(url) || url.startsWith("blob:null/"));
    });

test("the keyboard reaches the file input, then each picture's link, in order", async () => {
  const { context, page } = await openPage(`${origin}/index.html`);
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "files");
  await page.setInputFiles("#files", ["sample.pac", "tall.pac"].map(caseFile));
  await waitForTheEnd(page, ["sample.pac", "tall.pac"]);
  for (const name of ["sample.pac", "tall.pac"]) {
    await page.keyboard.press("Tab");
    assert.equal(
        await page.evaluate(() => document.activeElement.getAttribute("aria-label")),
        `Save ${name} as PNG`);
  }
  await context.close();
});
