// Debian's Chromium, driven by the playwright-core that scripts/install-dependencies installed in
// tools: as the page's test and the browser benchmark start it.
import {createRequire} from "node:module";
import {join} from "node:path";

export function launchChromium(tools, args = []) {
  const { chromium } = createRequire(join(tools, "package.json"))("playwright-core");
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    // Chromium's sandbox refuses to start as root, as CI runs.
    args: [...args, ...(process.getuid() === 0 ? ["--no-sandbox"] : [])],
  });
}
