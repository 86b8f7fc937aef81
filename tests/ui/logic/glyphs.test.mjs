// The app marks: which app a session is, which drawing and words it gets,
// the markup of a mark, and the style sheet of the masks.

import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

import { loadPageScripts, UI } from '../support/page_scripts.mjs';

const require = createRequire(import.meta.url);

function glyphs() {
  return loadPageScripts(['glyphs.js']).get('VornaGlyphs');
}

// The SVG text of each rule of the sheet, by the rule's selector.
function drawings(css) {
  const out = {};
  for (const rule of css.split('\n').slice(1)) {
    const match = /^\.ag\.m-([a-z-]+)\{--gm:url\("data:image\/svg\+xml,(.*)"\)\}$/.exec(rule);
    assert.ok(match, rule.slice(0, 80));
    out[match[1]] = decodeURIComponent(match[2]);
  }
  return out;
}

describe('apps of sessions', () => {
  const G = glyphs();

  test('a tool name is cleaned to a short lower-case word, else other', () => {
    const cases = [
      [undefined, 'claude'], [null, 'claude'], ['', 'claude'], ['Codex', 'codex'], ['gemini', 'gemini'],
      ['grok_2', 'grok_2'], ['9lives', '9lives'], ['_x', 'other'], ['open-code', 'other'],
      ['<b>x</b>', 'other'], ['a'.repeat(32), 'a'.repeat(32)], ['a'.repeat(33), 'other'], [' claude', 'other'],
    ];
    for (const [tool, expected] of cases) assert.equal(G.clean(tool), expected, String(tool));
  });

  test('the app follows tool, surface and automation', () => {
    const cases = [
      [{}, 'claude'],
      [{ surface: 'cli' }, 'claude-cli'],
      [{ tool: 'claude', surface: 'cli', auto: true }, 'claude-auto'],
      [{ tool: 'claude', auto: true }, 'claude-auto'],
      [{ tool: 'claude', auto: 'yes', surface: 'cli' }, 'claude-cli'],
      [{ tool: 'Codex', surface: 'cli' }, 'codex-cli'],
      [{ tool: 'codex', auto: true }, 'codex'],
      [{ tool: 'opencode', surface: 'desktop' }, 'opencode'],
      [{ tool: 'x"y', surface: 'cli' }, 'other-cli'],
    ];
    for (const [session, expected] of cases) assert.equal(G.appOf(session), expected, JSON.stringify(session));
  });

  test('each app has its drawing and its words', () => {
    const cases = [
      ['claude', 'claude', 'Claude', false],
      ['claude-cli', 'claude-cli', 'Claude Code', true],
      ['claude-auto', 'other', 'Automated', false],
      ['codex', 'codex', 'Codex', false],
      ['codex-cli', 'codex-cli', 'Codex CLI', true],
      ['gemini-cli', 'gemini-cli', 'Gemini CLI', true],
      ['antigravity', 'antigravity', 'Antigravity', false],
      ['antigravity-cli', 'antigravity-cli', 'Antigravity CLI', true],
      ['opencode', 'opencode', 'OpenCode', false],
      ['opencode-cli', 'opencode-cli', 'OpenCode', true],
      ['grok', 'other', 'Grok', false],
      ['grok-cli', 'other-cli', 'Grok CLI', true],
      ['other', 'other', 'Other', false],
      ['other-cli', 'other-cli', 'Other CLI', true],
      ['constructor', 'other', 'Constructor', false],
    ];
    for (const [app, mark, words, cli] of cases) {
      assert.equal(G.markOf(app), mark, app);
      assert.equal(G.nameOf(app), words, app);
      assert.equal(G.isCli(app), cli, app);
      assert.equal(G.cls(app), 'ag m-' + mark, app);
    }
    assert.equal(G.toolOf('claude-auto'), 'claude');
    assert.equal(G.toolOf('codex-cli'), 'codex');
    assert.equal(G.toolOf('gemini'), 'gemini');
  });

  test('the listing order and the drawn marks', () => {
    assert.deepEqual([...G.ORDER], [
      'claude', 'claude-cli', 'claude-auto', 'codex', 'codex-cli', 'gemini', 'gemini-cli',
      'antigravity', 'antigravity-cli', 'opencode', 'opencode-cli',
    ]);
    assert.deepEqual([...G.DRAWN], ['claude', 'codex', 'gemini', 'antigravity', 'opencode', 'other']);
    for (const app of G.ORDER) assert.ok(Object.hasOwn(G.NAMES, app), app);
  });
});

describe('the markup of a mark', () => {
  const G = glyphs();

  test('an empty i with its classes, role, name and title in that order', () => {
    assert.equal(G.html('codex', 'x'), '<i class="ag m-codex x" role="img" aria-label="Codex" title="Codex"></i>');
    assert.equal(G.html('claude-auto'), '<i class="ag m-other" role="img" aria-label="Automated" title="Automated"></i>');
    assert.equal(G.html('gemini-cli', '', 'Asked by Gemini'),
      '<i class="ag m-gemini-cli" role="img" aria-label="Asked by Gemini" title="Asked by Gemini"></i>');
  });

  test('labels and classes from outside are escaped, with or without the page base', () => {
    const hostile = `"><img src=x onerror='alert(1)'>&`;
    const expected = '<i class="ag m-other &quot;&gt;&lt;img" role="img" aria-label="' +
      '&quot;&gt;&lt;img src=x onerror=&#39;alert(1)&#39;&gt;&amp;" title="' +
      '&quot;&gt;&lt;img src=x onerror=&#39;alert(1)&#39;&gt;&amp;"></i>';
    const withBase = loadPageScripts(['glyphs.js', 'vorna.js.d/00-base.js']);
    assert.equal(withBase.get('VornaGlyphs').html('grok', '"><img', hostile), expected);
    assert.equal(G.html('grok', '"><img', hostile), expected);
  });
});

describe('the style sheet of the masks', () => {
  const G = glyphs();
  const css = G.css();
  const svg = drawings(css);

  test('one base rule, then a plain and a terminal rule per drawn mark, built once', () => {
    const lines = css.split('\n');
    assert.match(lines[0], /^i\.ag\{/);
    for (const part of ['display:block', 'flex:none', 'background-color:currentColor', '-webkit-mask-image:var(--gm)',
      'mask-image:var(--gm)', 'mask-size:contain', 'mask-repeat:no-repeat', 'mask-position:center']) {
      assert.ok(lines[0].includes(part), part);
    }
    assert.deepEqual(Object.keys(svg), [...G.DRAWN].flatMap((mark) => [mark, mark + '-cli']));
    assert.equal(G.css(), css);
  });

  test('every drawing sits in the same root; only terminal variants carry the line', () => {
    for (const [mark, text] of Object.entries(svg)) {
      assert.ok(text.startsWith("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 12 12' fill='none' " +
        "stroke='#000' stroke-width='1.45' stroke-linecap='round' stroke-linejoin='round'>"), mark);
      assert.ok(text.endsWith('</svg>'), mark);
      assert.equal(text.includes('M2.6 11.1h6.8'), mark.endsWith('-cli'), mark);
      assert.equal(text.includes("translate(1.5 0) scale(.75)"), mark.endsWith('-cli'), mark);
    }
  });

  test('the drawings have their parts', () => {
    const spark = /<path fill='#000' stroke='none' d='([^']*)'\/>/.exec(svg.claude)[1];
    const rays = spark.split('Z').filter(Boolean);
    assert.equal(rays.length, 12);
    for (const ray of rays) assert.match(ray, /^M[-\d. ]+(L[-\d. ]+){5}$/);
    // The first ray points 14 degrees below east; its base sits 0.42 from the centre.
    assert.ok(spark.startsWith('M5.9 6.41L'), spark.slice(0, 20));
    assert.ok(svg.claude.includes("cx='6' cy='6' r='1.6'"));

    assert.equal(svg.codex.match(/<path d='M4\.46 6\.34V3\.27/g).length, 6);
    for (const turn of [60, 120, 180, 240, 300]) assert.ok(svg.codex.includes(`rotate(${turn} 6 6)`), turn);
    assert.ok(svg.codex.includes("stroke-linecap='butt'"));
    assert.ok(svg.codex.includes("stroke-width='1'>"));
    assert.ok(svg['codex-cli'].includes("stroke-width='1.25'>"));

    assert.equal(svg.gemini.match(/C/g).length, 4);
    assert.ok(svg.opencode.includes("fill-rule='evenodd'"));
    assert.ok(svg.opencode.includes("opacity='.45' d='M3.8 4.9h4.4v4.4H3.8z'"));
    assert.ok(svg.other.includes("<circle cx='6' cy='6' r='2.6'/>"));
  });

  test('the module also loads through a module loader', () => {
    const G2 = require(UI + 'glyphs.js');
    assert.equal(G2.css(), css);
    assert.equal(G2.appOf({ tool: 'codex', surface: 'cli' }), 'codex-cli');
  });
});

describe('loading into a page', () => {
  // Just enough of a document: a head that takes elements, and look-up by id.
  function fakeDocument() {
    const head = { children: [], appendChild(node) { this.children.push(node); } };
    return {
      head,
      createElement: (tag) => ({ tag, id: '', textContent: '' }),
      getElementById: (id) => head.children.find((node) => node.id === id) || null,
    };
  }

  test('adds its style element once, however often it is loaded', () => {
    const document = fakeDocument();
    const page = loadPageScripts(['glyphs.js', 'glyphs.js'], { globals: { document } });
    assert.equal(document.head.children.length, 1);
    const [style] = document.head.children;
    assert.equal(style.tag, 'style');
    assert.equal(style.id, 'vorna-glyphs');
    assert.equal(style.textContent, page.get('VornaGlyphs').css());
  });
});
