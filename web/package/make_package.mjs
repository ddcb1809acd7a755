// Writes the npm package lumivar-pac into a folder, from the WebAssembly module the build made:
// one decoder source, with the module inline, given as an ES module, a CommonJS module and a
// classic script (for a page opened from a file, where module scripts are refused).
//   node make_package.mjs MODULE VERSION LICENSE PACKAGE_FOLDER CLASSIC_SCRIPT
import {copyFileSync, mkdirSync, readFileSync, writeFileSync} from "node:fs";
import {dirname, join} from "node:path";
import {fileURLToPath} from "node:url";

const [wasm, version, license, folder, classicScript] = process.argv.slice(2);
const source = dirname(fileURLToPath(import.meta.url));
const read = (name) => readFileSync(join(source, name), "utf8");

const decoder = read("decoder.js")
                    .replace(
                        "@WASM_BASE64@",
                        readFileSync(wasm).toString("base64"),
                    );
mkdirSync(folder, { recursive: true });
mkdirSync(dirname(classicScript), { recursive: true });
writeFileSync(
    join(folder, "index.mjs"),
    `${decoder}\nconst { decode, isPac, readSize } = createLumivarPac();\nexport { decode, isPac, readSize };\n`,
);
writeFileSync(join(folder, "index.cjs"), `${decoder}\nmodule.exports = createLumivarPac();\n`);
writeFileSync(classicScript, decoder);
writeFileSync(join(folder, "package.json"), read("package.json.in").replace("@VERSION@", version));
for (const types of ["index.d.ts", "index.d.cts"]) {
  copyFileSync(join(source, "index.d.ts"), join(folder, types));
}
copyFileSync(join(source, "README.md"), join(folder, "README.md"));
copyFileSync(license, join(folder, "LICENSE"));
