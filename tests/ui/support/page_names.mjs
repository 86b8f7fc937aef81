// The top-level names the page's scripts declare, in index.html's order
// (a script kept as parts counted part by part; the list view's parts each
// run in a scope of their own and declare only VornaStrata). Run it to
// print each file's count and the total:
//
//   node tests/ui/support/page_names.mjs

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const UI = fileURLToPath(new URL('../../../ui/', import.meta.url));

// The scripts checks.js loads into a self-test or soak run, in its order.
function checkScripts() {
  const text = fs.readFileSync(path.join(UI, 'checks.js'), 'utf8');
  const list = /const SCRIPTS = \[([^\]]*)\]/.exec(text);
  return list ? [...list[1].matchAll(/'([^']+)'/g)].map((m) => m[1]) : [];
}

// The page scripts and parts, as paths under ui/: index.html's, each
// followed by those it loads (checks.js's), as they come in such a run.
export function pageScripts() {
  const html = fs.readFileSync(path.join(UI, 'index.html'), 'utf8');
  const listed = [];
  for (const [, src] of html.matchAll(/<script src="([^"]+)"><\/script>/g))
    listed.push(src, ...(src === 'checks.js' ? checkScripts() : []));
  const files = [];
  for (const src of listed) {
    const parts = path.join(UI, src + '.d');
    if (fs.existsSync(parts)) {
      for (const part of fs.readdirSync(parts).filter((f) => f.endsWith('.js')).sort())
        files.push(path.join(src + '.d', part));
    } else files.push(src);
  }
  return files;
}

// Each top-level declaration of a file: { name, line }. Top level is what
// starts a line; everything indented is inside a function or a closure.
export function topLevelNames(file) {
  const names = [];
  fs.readFileSync(path.join(UI, file), 'utf8').split('\n').forEach((line, i) => {
    const match = /^(?:async\s+)?function\s*\*?\s*(\w+)\s*\(|^(?:const|let|var|class)\s+(\w+)\b/.exec(line);
    if (match) names.push({ name: match[1] || match[2], line: i + 1 });
  });
  return names;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  let total = 0;
  for (const file of pageScripts()) {
    const n = topLevelNames(file).length;
    total += n;
    console.log(String(n).padStart(4), file);
  }
  console.log(String(total).padStart(4), 'in all');
}
