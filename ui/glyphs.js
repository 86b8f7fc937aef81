'use strict';
// The app marks: one small drawing per app in which a session runs, each a
// mask painted with the current text colour, so every place that shows a
// mark picks its size and gray itself. Also the apps' names and the order
// in which apps are listed.
//
// A mark in markup is an empty <i class="ag m-codex">; the style sheet of
// the masks (`css`) is added to the page's head once, and the list view
// copies the same text into its own shadow root.
//
// uses: nothing

var VornaGlyphs = (function () {
  const DRAWN = Object.freeze(['claude', 'codex', 'gemini', 'antigravity', 'opencode', 'other']);

  const NAMES = Object.freeze({
    claude: 'Claude',
    'claude-cli': 'Claude Code',
    codex: 'Codex',
    'codex-cli': 'Codex CLI',
    gemini: 'Gemini',
    'gemini-cli': 'Gemini CLI',
    antigravity: 'Antigravity',
    'antigravity-cli': 'Antigravity CLI',
    opencode: 'OpenCode',
    'opencode-cli': 'OpenCode',
    'claude-auto': 'Automated',
  });

  const ORDER = Object.freeze([
    'claude', 'claude-cli', 'claude-auto', 'codex', 'codex-cli', 'gemini', 'gemini-cli',
    'antigravity', 'antigravity-cli', 'opencode', 'opencode-cli',
  ]);

  const TOOL_NAME = /^[a-z0-9][a-z0-9_]{0,31}$/;

  // --- names ---

  function clean(tool) {
    const text = tool == null ? '' : String(tool);
    if (text === '') return 'claude';
    const lower = text.toLowerCase();
    return TOOL_NAME.test(lower) ? lower : 'other';
  }

  function appOf(session) {
    const s = session || {};
    const tool = clean(s.tool);
    if (tool === 'claude' && s.auto === true) return 'claude-auto';
    return s.surface === 'cli' ? tool + '-cli' : tool;
  }

  function toolOf(app) {
    return String(app).replace(/-(cli|auto)$/, '');
  }

  function isCli(app) {
    return String(app).endsWith('-cli');
  }

  function markOf(app) {
    if (String(app).endsWith('-auto')) return 'other';
    const tool = toolOf(app);
    const mark = tool !== 'other' && DRAWN.includes(tool) ? tool : 'other';
    return isCli(app) ? mark + '-cli' : mark;
  }

  function nameOf(app) {
    if (Object.prototype.hasOwnProperty.call(NAMES, app)) return NAMES[app];
    const tool = toolOf(app);
    return tool.charAt(0).toUpperCase() + tool.slice(1) + (isCli(app) ? ' CLI' : '');
  }

  // --- markup ---

  // The page's own `esc` comes with vorna.js, which loads after this file;
  // outside the page (a module loader) the same five characters are
  // replaced here.
  const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  function escText(value) {
    if (typeof esc === 'function') return esc(value);
    return String(value == null ? '' : value).replace(/[&<>"']/g, (ch) => ENTITIES[ch]);
  }

  function cls(app) {
    return 'ag m-' + markOf(app);
  }

  function html(app, extra, label) {
    const classes = cls(app) + (extra ? ' ' + extra : '');
    const words = label ? label : nameOf(app);
    return '<i class="' + escText(classes) + '" role="img" aria-label="' + escText(words) +
      '" title="' + escText(words) + '"></i>';
  }

  // --- drawings, in a 12 x 12 box ---

  // Direction in degrees clockwise from east, length and tip width of each
  // of the spark's rays.
  const RAYS = [
    [14, 5.6, 1.25], [41, 5.65, 1.05], [59, 5.4, 1.2], [92, 5.45, 1.15], [120, 5.45, 1.1], [146, 5.2, 1.05],
    [181, 5.45, 1.05], [216, 5.6, 1.3], [245, 5.85, 1.45], [281, 5.4, 1.2], [313, 5.6, 1.45], [352, 5.5, 1.15],
  ];
  const RAY_BASE = 0.42;
  const RAY_CUT = 0.4;

  function num(v) {
    return String(Number(v.toFixed(2)));
  }

  // One ray: a wedge from the centre that widens to a tip with cut corners.
  function rayPath([degrees, length, width]) {
    const a = (degrees * Math.PI) / 180;
    const ux = Math.cos(a);
    const uy = Math.sin(a);
    const at = (r, s) => num(6 + ux * r - uy * s) + ' ' + num(6 + uy * r + ux * s);
    const t = width / 2;
    return 'M' + at(0, RAY_BASE) + 'L' + at(length - RAY_CUT, t) + 'L' + at(length, t / 2) +
      'L' + at(length, -t / 2) + 'L' + at(length - RAY_CUT, -t) + 'L' + at(0, -RAY_BASE) + 'Z';
  }

  const SOLID = "fill='#000' stroke='none'";
  const LINK = 'M4.46 6.34V3.27L4.55 3.13L6.32 2.1L6.4 1.79A1.87 1.87 0 0 0 2.93 2.6L2.7 5.88L2.75 5.98L5.85 7.78';

  // Each drawing, in its plain form and (cli) in the form it takes inside
  // the terminal variant.
  const DRAWINGS = {
    claude: () => "<path " + SOLID + " d='" + RAYS.map(rayPath).join('') + "'/>" +
      "<circle " + SOLID + " cx='6' cy='6' r='1.6'/>",
    codex: (cli) => "<g stroke-linecap='butt' stroke-linejoin='round' stroke-width='" + (cli ? '1.25' : '1') + "'>" +
      [0, 60, 120, 180, 240, 300]
        .map((turn) => "<path d='" + LINK + "'" + (turn ? " transform='rotate(" + turn + " 6 6)'" : '') + '/>')
        .join('') + '</g>',
    gemini: () => "<path " + SOLID +
      " d='M6 .5C6.15 3.5 8.5 5.85 11.5 6C8.5 6.15 6.15 8.5 6 11.5C5.85 8.5 3.5 6.15 .5 6C3.5 5.85 5.85 3.5 6 .5Z'/>",
    antigravity: () => "<path " + SOLID +
      " d='M.3 10.85C1.95 9 2.6 5.6 3.4 3.1C4 1.3 4.9.45 6 .45S8 1.3 8.6 3.1C9.4 5.6 10.05 9 11.7 10.85C12.1 11.35" +
      " 11.5 11.6 11 11.3C9.6 10.5 8.9 8.4 8 7.35C7.4 6.7 6.8 6.4 6.1 6.4S4.7 6.75 4.05 7.55C3.15 8.75 2.45 10.45 1" +
      " 11.3C.5 11.6-.1 11.35.3 10.85Z'/>",
    opencode: () => "<path " + SOLID + " fill-rule='evenodd' d='M1.6.5h8.8v11H1.6zM3.8 2.7v6.6h4.4V2.7z'/>" +
      "<path " + SOLID + " opacity='.45' d='M3.8 4.9h4.4v4.4H3.8z'/>",
    other: () => "<circle cx='6' cy='6' r='2.6'/>",
  };

  function svgOf(mark) {
    const cli = mark.endsWith('-cli');
    const draw = DRAWINGS[cli ? mark.slice(0, -4) : mark];
    const inner = cli
      ? "<g transform='translate(1.5 0) scale(.75)' stroke-width='1.75'>" + draw(true) + '</g>' +
        "<path d='M2.6 11.1h6.8' stroke-width='1.5'/>"
      : draw(false);
    return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 12 12' fill='none' stroke='#000'" +
      " stroke-width='1.45' stroke-linecap='round' stroke-linejoin='round'>" + inner + '</svg>';
  }

  function maskUrl(mark) {
    return 'url("data:image/svg+xml,' + encodeURIComponent(svgOf(mark)) + '")';
  }

  let sheet = null;

  function css() {
    if (sheet !== null) return sheet;
    const rules = [
      'i.ag{display:block;flex:none;border:0;border-radius:0;transform:none;box-shadow:none;' +
        'background-color:currentColor;' +
        '-webkit-mask-image:var(--gm);-webkit-mask-position:center;-webkit-mask-size:contain;' +
        '-webkit-mask-repeat:no-repeat;' +
        'mask-image:var(--gm);mask-position:center;mask-size:contain;mask-repeat:no-repeat}',
    ];
    for (const mark of DRAWN) {
      rules.push('.ag.m-' + mark + '{--gm:' + maskUrl(mark) + '}');
      rules.push('.ag.m-' + mark + '-cli{--gm:' + maskUrl(mark + '-cli') + '}');
    }
    sheet = rules.join('\n');
    return sheet;
  }

  const api = Object.freeze({
    clean, appOf, toolOf, isCli, markOf, nameOf, cls, html, css, ORDER, NAMES, DRAWN,
  });

  if (typeof document !== 'undefined' && document.head && !document.getElementById('vorna-glyphs')) {
    const style = document.createElement('style');
    style.id = 'vorna-glyphs';
    style.textContent = css();
    document.head.appendChild(style);
  }

  return api;
})();

if (typeof module !== 'undefined' && module.exports) module.exports = VornaGlyphs;
