#!/usr/bin/env node
// Builds the eight file-icon sets of the Explorer's tree: one folder per set under src-ui/public/icons/themes/, each
// with the same 19 SVG files, plus LICENSES.md naming every set's origin. "outline" and "tasven" are drawn here from
// their templates; the others are cut out of the Iconify JSON packages listed in package.json (MIT-licensed drawings
// of the icon projects they name). "symbols" has no package in reach, so an equivalent set is drawn here too.
// The output is a pure function of this script and the pinned packages: running it again gives the same files.
//
//   node scripts/gen-icons.mjs [output folder]   (default: src-ui/public/icons/themes)

import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const outDir = resolve(process.argv[2] ?? join(root, "src-ui/public/icons/themes"));
const require = createRequire(join(root, "package.json"));

const LANGS = ["c", "cpp", "css", "go", "html", "java", "js", "json", "jsx", "md", "py", "rs", "sh", "toml", "ts", "tsx"];
const FILES = ["folder-closed", "folder-open", "file", ...LANGS];

const svg = (viewBox, body, extra = "") =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}"${extra}>${body}</svg>\n`;
const esc = (text) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// ---- "outline": line frames with a coloured letter stamp

const OUTLINE = {
  c: ["C", "#5C6BC0", "#5C6BC0", 17],
  cpp: ["C++", "#00599C", "#00599C", 12],
  css: ["CSS", "#1572B6", "#1572B6", 12],
  go: ["GO", "#00ACD7", "#00ACD7", 14],
  html: ["HTML", "#E34F26", "#E34F26", 10],
  java: ["JAVA", "#5382A1", "#5382A1", 10],
  js: ["JS", "#F7DF1E", "#F7DF1E", 14],
  json: ["{ }", "#FFC107", "#FFC107", 13],
  jsx: ["JSX", "#61DAFB", "#61DAFB", 11],
  md: ["MD", "#5b8dd9", "#5b8dd9", 14],
  py: ["Py", "#3776AB", "#FFD43B", 14],
  rs: ["RS", "#B7410E", "#B7410E", 14],
  sh: ["SH", "#4EC9B0", "#4EC9B0", 14],
  toml: ["TOML", "#9C4121", "#9C4121", 10],
  ts: ["TS", "#3178C6", "#3178C6", 14],
  tsx: ["TSX", "#61DAFB", "#61DAFB", 11],
};

function outlineSet() {
  const out = {};
  for (const [lang, [label, frame, colour, size]] of Object.entries(OUTLINE)) {
    const font = lang === "json" ? "monospace,system-ui" : "system-ui,sans-serif";
    out[lang] = svg(
      "0 0 32 32",
      `<rect x="2" y="2" width="28" height="28" rx="3" stroke="${frame}" stroke-width="2"/>` +
        `<text x="16" y="16" text-anchor="middle" dominant-baseline="central" font-family="${font}" font-weight="700" ` +
        `font-size="${size}" fill="${colour}">${esc(label)}</text>`,
      ' fill="none"',
    );
  }
  const line = ' fill="none" stroke="#7A90A4" stroke-width="1.5" stroke-linejoin="round" stroke-linecap="round"';
  out["folder-closed"] = svg("0 0 32 32", `<path d="M3 8.5A1.5 1.5 0 0 1 4.5 7H12l3 3h12.5A1.5 1.5 0 0 1 29 11.5v13A1.5 1.5 0 0 1 27.5 26h-23A1.5 1.5 0 0 1 3 24.5z"/><path d="M3 13h26"/>`, line);
  out["folder-open"] = svg("0 0 32 32", `<path d="M3 24.5v-16A1.5 1.5 0 0 1 4.5 7H12l3 3h10.5a1.5 1.5 0 0 1 1.5 1.5V14"/><path d="M3 24.5 7.2 15a1.5 1.5 0 0 1 1.4-1H29l-4.4 11a1.5 1.5 0 0 1-1.4 1H4.5A1.5 1.5 0 0 1 3 24.5z"/>`, line);
  out.file = svg("0 0 24 24", `<path d="M5 2.75h9.5L19 7.25V21.25H5z"/><path d="M14.5 2.75v4.5H19"/>`, line);
  return out;
}

// ---- "tasven": dark tiles with a coloured label; folders in the shape of the logo

const TASVEN = {
  c: ["C", "#5C8DBC"],
  cpp: ["C++", "#00599C"],
  css: ["CSS", "#264DE4"],
  go: ["GO", "#00ADD8"],
  html: ["H", "#E34F26"],
  java: ["JV", "#F89820"],
  js: ["JS", "#F7DF1E"],
  json: ["{}", "#CFA84E"],
  jsx: ["JSX", "#61DAFB"],
  md: ["MD", "#E5B88A"],
  py: ["PY", "#FFD43B"],
  rs: ["RS", "#CE422B"],
  sh: ["SH", "#4EAA25"],
  toml: ["TML", "#E0A458"],
  ts: ["TS", "#3178C6"],
  tsx: ["TSX", "#3178C6"],
};
const TILE = '<rect width="32" height="32" rx="5" fill="#1C1612"/>';
const CUP = "#C4956A";
const DARK = "#3A2618";

function tasvenSet() {
  const out = {};
  for (const [lang, [label, colour]] of Object.entries(TASVEN)) {
    const size = [20, 16, 13][Math.min(label.length, 3) - 1];
    out[lang] = svg(
      "0 0 32 32",
      TILE +
        `<text x="16" y="16" text-anchor="middle" dominant-baseline="central" font-family="system-ui,-apple-system,sans-serif" ` +
        `font-weight="900" font-size="${size}" fill="${colour}">${esc(label)}</text>`,
    );
  }
  const steam = (top, bottom) =>
    [7.5, 12.5, 17.5]
      .map((x) => {
        const mid = (top + bottom) / 2;
        return `<path d="M${x} ${bottom}c-1.2-1 1.2-2 0-${bottom - mid}s1.2-2 0-${mid - top}"/>`;
      })
      .join("");
  const steamGroup = (top, bottom) =>
    `<g fill="none" stroke="${CUP}" stroke-width="1.6" stroke-linecap="round">${steam(top, bottom)}</g>`;
  const loop = (y) => `<path d="M22 ${y}h1.5a3.5 3.5 0 0 1 0 7H22" fill="none" stroke="${CUP}" stroke-width="2"/>`;
  out["folder-closed"] = svg(
    "0 0 30 30",
    steamGroup(2, 7.5) + `<rect x="3" y="9" width="19" height="18" rx="3" fill="${CUP}"/>` + loop(12) +
      `<path d="M6 13h13" stroke="${DARK}" stroke-width="1.2" stroke-linecap="round"/>`,
  );
  out["folder-open"] = svg(
    "0 0 30 30",
    steamGroup(0.5, 7) + `<rect x="3" y="8" width="19" height="19" rx="3" fill="${CUP}"/>` + loop(12) +
      `<ellipse cx="12.5" cy="11" rx="8" ry="1.8" fill="${DARK}"/>`,
  );
  out.file = svg(
    "0 0 32 32",
    TILE +
      `<g transform="rotate(-20 16 16)"><ellipse cx="16" cy="16" rx="7" ry="10" fill="${CUP}"/>` +
      `<path d="M16 6.5c-3 3-3 6 0 9.5s3 6.5 0 9.5" fill="none" stroke="${DARK}" stroke-width="1.4" stroke-linecap="round"/></g>`,
  );
  return out;
}

// ---- "symbols": no package carries this set, so an equivalent of the same role is drawn: full-colour glyphs on a
// 16 x 16 grid, a folder with a tab and a page with a coloured band naming the language.

const SYMBOLS = {
  c: ["C", "#6D8FC7"], cpp: ["C++", "#6D8FC7"], css: ["#", "#3D8FDB"], go: ["GO", "#3DB8D6"], html: ["<>", "#E8663A"],
  java: ["J", "#E8863A"], js: ["JS", "#E8C53A"], json: ["{}", "#C9A33E"], jsx: ["JSX", "#4CC3E0"], md: ["M", "#7A8DA8"],
  py: ["PY", "#4C86C6"], rs: ["RS", "#D36A3A"], sh: [">_", "#5DBB63"], toml: ["T", "#B86E45"], ts: ["TS", "#3E7BD1"],
  tsx: ["TSX", "#3E7BD1"],
};

function symbolsSet() {
  const out = {};
  const page = (fill) => `<path d="M3.5 1.5h6l3 3v10h-9z" fill="${fill}"/><path d="M9.5 1.5v3h3" fill="#00000033"/>`;
  for (const [lang, [label, colour]] of Object.entries(SYMBOLS)) {
    const size = [7, 5.5, 4.2][Math.min(label.length, 3) - 1];
    out[lang] = svg(
      "0 0 16 16",
      page("#D4D7DE") + `<rect x="1.5" y="7" width="13" height="6" rx="1.2" fill="${colour}"/>` +
        `<text x="8" y="10" text-anchor="middle" dominant-baseline="central" font-family="system-ui,sans-serif" font-weight="700" font-size="${size}" fill="#FFFFFF">${esc(label)}</text>`,
    );
  }
  out.file = svg("0 0 16 16", page("#C2C7D0"));
  out["folder-closed"] = svg("0 0 16 16", `<path d="M1.5 3.5a1 1 0 0 1 1-1h3.6l1.5 1.5h5.9a1 1 0 0 1 1 1v7.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z" fill="#E0A84E"/><path d="M1.5 6h13" stroke="#C38A32" stroke-width="1"/>`);
  out["folder-open"] = svg("0 0 16 16", `<path d="M1.5 12.5v-9a1 1 0 0 1 1-1h3.6l1.5 1.5h4.9a1 1 0 0 1 1 1V6" fill="#C38A32"/><path d="M1.5 12.5 3.6 6.7a1 1 0 0 1 .9-.7h10.3l-2.2 6.8a1 1 0 0 1-.9.7H2.5a1 1 0 0 1-1-1z" fill="#E0A84E"/>`);
  return out;
}

// ---- Sets cut out of Iconify JSON packages

function loadIconify(pkg) {
  const data = JSON.parse(readFileSync(require.resolve(`${pkg}/icons.json`), "utf8"));
  const info = JSON.parse(readFileSync(require.resolve(`${pkg}/info.json`), "utf8"));
  const version = JSON.parse(readFileSync(require.resolve(`${pkg}/package.json`), "utf8")).version;
  return { data, info, pkg, version };
}

/** The complete SVG of one icon, following aliases to their parent; fails loudly on a missing name. */
function iconifySvg({ data, pkg }, name) {
  let icon = data.icons[name];
  let alias = data.aliases?.[name];
  const seen = new Set();
  while (icon === undefined && alias !== undefined && !seen.has(alias.parent)) {
    seen.add(alias.parent);
    icon = data.icons[alias.parent] && { ...data.icons[alias.parent], ...alias, body: data.icons[alias.parent].body };
    alias = data.aliases?.[alias.parent];
  }
  if (icon === undefined) throw new Error(`${pkg}: no icon named "${name}"`);
  const width = icon.width ?? data.width ?? 16;
  const height = icon.height ?? data.height ?? 16;
  const left = icon.left ?? data.left ?? 0;
  const top = icon.top ?? data.top ?? 0;
  return svg(`${left} ${top} ${width} ${height}`, icon.body, ` width="${width}" height="${height}"`);
}

function fromPackage(set, names) {
  return Object.fromEntries(FILES.map((file) => [file, iconifySvg(set, names[file])]));
}

const MATERIAL_NAMES = {
  "folder-closed": "folder-base", "folder-open": "folder-base-open", file: "document", c: "c", cpp: "cpp", css: "css",
  go: "go", html: "html", java: "java", js: "javascript", json: "json", jsx: "react", md: "markdown", py: "python",
  rs: "rust", sh: "console", toml: "toml", ts: "typescript", tsx: "react-ts",
};
const VSCODE_NAMES = {
  "folder-closed": "default-folder", "folder-open": "default-folder-opened", file: "default-file", c: "file-type-c",
  cpp: "file-type-cpp", css: "file-type-css", go: "file-type-go", html: "file-type-html", java: "file-type-java",
  js: "file-type-js", json: "file-type-json", jsx: "file-type-reactjs", md: "file-type-markdown",
  py: "file-type-python", rs: "file-type-rust", sh: "file-type-shell", toml: "file-type-toml",
  ts: "file-type-typescript", tsx: "file-type-reactts",
};
const CATPPUCCIN_NAMES = {
  "folder-closed": "folder", "folder-open": "folder-open", file: "file", c: "c", cpp: "cpp", css: "css", go: "go",
  html: "html", java: "java", js: "javascript", json: "json", jsx: "javascript-react", md: "markdown", py: "python",
  rs: "rust", sh: "bash", toml: "toml", ts: "typescript", tsx: "typescript-react",
};
// The Iconify copy of the Catppuccin icons is drawn in the Macchiato palette; each colour is swapped for its Mocha
// counterpart (the palettes name the same roles).
const MACCHIATO_TO_MOCHA = {
  "#f4dbd6": "#f5e0dc", "#f0c6c6": "#f2cdcd", "#f5bde6": "#f5c2e7", "#c6a0f6": "#cba6f7", "#ed8796": "#f38ba8",
  "#ee99a0": "#eba0ac", "#f5a97f": "#fab387", "#eed49f": "#f9e2af", "#a6da95": "#a6e3a1", "#8bd5ca": "#94e2d5",
  "#91d7e3": "#89dceb", "#7dc4e4": "#74c7ec", "#8aadf4": "#89b4fa", "#b7bdf8": "#b4befe", "#cad3f5": "#cdd6f4",
  "#b8c0e0": "#bac2de", "#a5adcb": "#a6adc8", "#939ab7": "#9399b2", "#8087a2": "#7f849c", "#6e738d": "#6c7086",
};

function toMocha(files) {
  return Object.fromEntries(
    Object.entries(files).map(([file, text]) => [file, text.replace(/#[0-9a-f]{6}/gi, (c) => MACCHIATO_TO_MOCHA[c.toLowerCase()] ?? c)]),
  );
}

// Phosphor has no own glyph for Go, Java, JSON, shell and TOML files; its code, braces and terminal glyphs stand in.
const PHOSPHOR_NAMES = {
  "folder-closed": "folder-light", "folder-open": "folder-open-light", file: "file-light", c: "file-c-light",
  cpp: "file-cpp-light", css: "file-css-light", go: "file-code-light", html: "file-html-light",
  java: "file-code-light", js: "file-js-light", json: "brackets-curly-light", jsx: "file-jsx-light",
  md: "file-md-light", py: "file-py-light", rs: "file-rs-light", sh: "terminal-window-light",
  toml: "file-text-light", ts: "file-ts-light", tsx: "file-tsx-light",
};
const FLUENT_NAMES = { "folder-closed": "folder-24-regular", "folder-open": "folder-open-24-regular", file: "document-24-regular" };
const FLUENT_BLUE = "#0078D4";

function fluentSet(fluent, material) {
  const out = fromPackage(material, MATERIAL_NAMES);
  for (const [file, name] of Object.entries(FLUENT_NAMES)) {
    out[file] = iconifySvg(fluent, name).replace(/currentColor|#212121/g, FLUENT_BLUE);
  }
  return out;
}

function licenceLine(set) {
  const { info, pkg, version } = set;
  const author = info.author?.name ?? "";
  const source = info.author?.url ?? "";
  return `drawings of ${info.name} by ${author} (${source}), ${info.license?.title ?? "see the package"}; ` +
    `taken from the npm package ${pkg}@${version}`;
}

// ---- main

const material = loadIconify("@iconify-json/material-icon-theme");
const vscode = loadIconify("@iconify-json/vscode-icons");
const catppuccin = loadIconify("@iconify-json/catppuccin");
const phosphor = loadIconify("@iconify-json/ph");
const fluent = loadIconify("@iconify-json/fluent");

const sets = {
  outline: outlineSet(),
  material: fromPackage(material, MATERIAL_NAMES),
  "vscode-icons": fromPackage(vscode, VSCODE_NAMES),
  "catppuccin-mocha": toMocha(fromPackage(catppuccin, CATPPUCCIN_NAMES)),
  devicon: fromPackage(phosphor, PHOSPHOR_NAMES),
  fluent: fluentSet(fluent, material),
  symbols: symbolsSet(),
  tasven: tasvenSet(),
};

const licences = [
  "# File-icon sets",
  "",
  "Each folder holds the same 19 files. Origins and licences:",
  "",
  "- outline: drawn by this program's build (scripts/gen-icons.mjs); same licence as the program.",
  `- material: ${licenceLine(material)}.`,
  `- vscode-icons: ${licenceLine(vscode)}.`,
  `- catppuccin-mocha: ${licenceLine(catppuccin)}, recoloured from the Macchiato to the Mocha palette.`,
  `- devicon: ${licenceLine(phosphor)}, light weight; Go, Java, JSON, shell and TOML files use Phosphor's code, ` +
    "braces, terminal and text glyphs.",
  `- fluent: folders and the plain file from ${licenceLine(fluent)}, recoloured ${FLUENT_BLUE}; the 16 language ` +
    "icons are those of material above.",
  "- symbols: no package of that icon project was available to the build, so an equivalent set of the same roles " +
    "is drawn by scripts/gen-icons.mjs; same licence as the program.",
  "- tasven: drawn by this program's build (scripts/gen-icons.mjs); same licence as the program.",
  "",
  "The MIT licence of the taken drawings requires their copyright notice and licence text to accompany copies; each " +
    "npm package named above carries them (its LICENSE file and info.json).",
  "",
];

rmSync(outDir, { recursive: true, force: true });
for (const [id, files] of Object.entries(sets)) {
  mkdirSync(join(outDir, id), { recursive: true });
  for (const file of FILES) {
    if (files[file] === undefined) throw new Error(`${id}: ${file}.svg was not made`);
    writeFileSync(join(outDir, id, `${file}.svg`), files[file]);
  }
}
writeFileSync(join(outDir, "LICENSES.md"), licences.join("\n"));
