// A still life of the pop-down for style tests: a docked window with its
// lanes, an opened project and its sessions, the reader beside it as a
// sheet, and a second window with the project's detail inside it, a menu,
// the scale menu, the peek and a toast. Everything is placed by hand where
// the page's scripts would place it.
//
// Runs inside the page (page.evaluate(buildSpecimen)); marks come from the
// page's own VornaGlyphs.

export function buildSpecimen() {
  const G = window.VornaGlyphs;
  const mark = (app, extra) => G.html(app, extra);
  const W = 496;
  const NW = 168;
  const X1 = W - NW;
  const XN = X1 + 6;

  const icon = (d) => `<svg viewBox="0 0 16 16"><path d="${d}"/></svg>`;
  const prev = icon('M10 3L5 8l5 5');
  const next = icon('M6 3l5 5-5 5');
  const up = icon('M3 10l5-5 5 5');
  const down = icon('M3 6l5 5 5-5');
  const more = icon('M3 8h.01M8 8h.01M13 8h.01');

  // Rows: name, count, top, cohort label, classes, dots [x, state].
  const rows = [
    { name: 'demo-app', n: 3, top: 0, cohort: 'Today', cls: 'is-selected is-open', open: true,
      dots: [[300, 'is-moving'], [250, 'is-asking', true], [120, '']] },
    { name: 'vorna-engine', n: 1, top: 112, cls: '', dots: [[290, 'is-asking'], [180, 'is-neutral']] },
    { name: 'notes', n: 2, top: 136, cls: 'is-pinned', dots: [[210, ''], [90, 'is-neutral']] },
    { name: 'infra-terraform-modules-shared', n: 1, top: 164, cohort: 'Earlier', cls: 'older', dots: [[60, 'is-neutral']] },
    { name: 'website', n: 4, top: 188, cls: 'older', dots: [[40, 'is-neutral'], [20, '']] },
  ];
  const wireY = (r) => r.top + 18;
  const swell = (r, h) => {
    const y = wireY(r);
    return `M8 ${y} C 60 ${y} 70 ${y - h * 0.3} 110 ${y - h * 0.5} S 170 ${y} 210 ${y - h} S 280 ${y - 2} 326 ${y} Z`;
  };
  const contentH = 224;
  // A mark's dot as the lanes draw it: a back dot when stacked, the rim, the core.
  const dot = (x, y, state, stacked) => `<g class="lane-dot ${state}">` +
    (stacked ? `<circle class="dot-back" cx="${x - 2.7}" cy="${y + 0.5}" r="3.65"/>` : '') +
    `<circle class="dot-rim" cx="${x}" cy="${y}" r="3.8"/><circle class="dot-core" cx="${x}" cy="${y}" r="2.95"/></g>`;
  // A session's state dot, in its own small SVG.
  const bead = (fill, cls = '') => `<svg class="mk" viewBox="0 0 10 10" aria-hidden="true">` +
    `<circle cx="5" cy="5" r="3.9" fill="var(--lane-surface)"/>` +
    `<circle class="${cls}" cx="5" cy="5" r="${cls ? 1.86 : 3}" fill="${fill}"/></svg>`;

  const svg = `<svg width="${W}" height="${contentH}">
    <g class="lane-guides">${[88, 168, 248].map((x) => `<line x1="${x}" x2="${x}" y1="0" y2="${contentH}"/>`).join('')}</g>
    <line class="nowline" x1="${X1}" x2="${X1}" y1="0" y2="${contentH}"/>
    <line class="lane-since" x1="230" x2="230" y1="0" y2="${contentH}"/>
    ${rows.map((r, i) => `<path class="swell vol" d="${swell(r, [14, 9, 12, 4, 6][i])}"/>
      <line class="lane-wire" x1="8" x2="${X1}" y1="${wireY(r)}" y2="${wireY(r)}"/>
      ${r.dots.map(([x, s, stacked]) => dot(x, wireY(r), s || 'is-neutral', stacked)).join('')}`).join('')}
  </svg>`;

  const line = (app, state, title, when, cls, acts) => `<div class="ln lane-line r-${state} ${cls}" data-k="${title}">
      <span class="lt"><time>${when}</time>${state === 'run' ? bead('var(--run)') : bead('', 'mk-done')}<button class="line-title">${title}<small class="prov">${G.nameOf(app)}</small></button></span>
      <span class="lacts"><button class="session-row-more" aria-label="More for this session">⋯</button>${acts}</span></div>`;

  const rowHTML = rows.map((r) => `<div class="lane-row ${r.cls}" style="top:${r.top}px;height:24px;` +
      `--lane-center:14px;--lane-divider:${X1}px;${r.open ? '--unit-children:88px' : ''}">
      <button class="row-hit nh" aria-expanded="${!!r.open}" aria-label="${r.name}"></button>
      <span class="nm" style="left:${XN + 14}px;top:10px;width:${NW - 60}px">${r.name} <span class="n">${r.n}</span></span>
      ${r.cohort ? `<div class="lane-cohort" aria-hidden="true">${r.cohort}</div>` : ''}
      ${r.open ? '<button class="bh sel" style="left:243px;top:11px;width:14px;height:14px"></button>' : ''}
    </div>`).join('');

  const opened = `<div class="lane-reader current-project" style="top:24px;left:8px;right:8px;height:24px">
      <span>Open sessions</span><span>3 shown</span><button class="project-history">Project history</button></div>
    <div class="ls lane-sessions current-project" style="top:48px;left:8px;right:8px;height:62px;padding:4px 0;` +
      `--lane-actions-width:150px">
      ${line('claude-cli', 'run', 'Add a health check endpoint', '2 min ago', 'sel', '<button class="go">Open in Claude Code ↗</button>')}
      ${line('codex-cli', 'done', 'Why is the build slow on CI?', '38 min ago', '', '<button class="go">Open in Codex ↗</button>')}
      ${line('claude', 'done', 'Explore', '1 h ago', 'kid', '<span class="goheld">in a terminal</span>')}
    </div>`;

  const head = `<div class="head">
      <svg class="lane-axis" width="${W}" height="33">${[88, 168, 248].map((x) =>
        `<line class="lane-axis-tick" x1="${x}" x2="${x}" y1="28" y2="33"/>`).join('')}</svg>
      <button class="lane-tick" style="left:88px">Mon</button>
      <button class="lane-tick" style="left:168px">Wed</button>
      <button class="lane-tick" style="left:248px">Fri</button>
      <button class="lane-now" style="left:${XN}px">Now <b>14:05</b></button>
      <button class="scl" aria-haspopup="menu" aria-expanded="false">1 week</button>
      <div class="ndiv" style="left:${X1}px" tabindex="0" role="separator"></div>
    </div>`;

  const foot = `<div class="foot"><div class="shelf"><b>3 open sessions</b>
      <span class="lane-totals">· 5 projects</span><span class="scanning">· Reading…</span></div>
      <div class="foot-tools">
        <div class="session-visibility" role="group"><button aria-pressed="true">Active</button><button aria-pressed="false">All</button></div>
        <button class="fb activity-go"><svg viewBox="0 0 12 12"><path d="M0 11L4 4l2 3 2-5 4 9z"/></svg><span class="lbl">Activity</span></button>
      </div></div>`;

  const handles = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'].map((d) => `<div class="hdl ${d}"></div>`).join('');

  const winH = 33 + 236 + 30;
  const lanesWin = `<div class="win attached" id="w1" style="left:16px;top:23px;width:${W}px;height:${winH}px">
      <div class="notch" style="left:${W / 2 - 8}px"></div>
      <div class="clip"><div class="stage" style="width:${W}px;height:${winH}px">
        ${head}
        <div class="body" style="height:236px"><div class="content" style="height:${contentH}px">${svg}${rowHTML}${opened}</div></div>
        <div class="fade" style="bottom:30px"></div>
        ${foot}
      </div></div>
      <button class="qkeys" aria-label="Keys">?</button><button class="fmore update-pending" aria-label="More">⋯</button>
      <div class="toast on" style="bottom:38px">${'<span style="display:inline-block;width:6px;height:6px;border-radius:50%;background:currentColor;margin-right:6px"></span>'}Opening <b>Add a health check endpoint</b> in Claude Code</div>
      ${handles}
    </div>`;

  const reader = `<div class="det sheet sf" id="reader" data-side="right" style="left:${16 + W + 8}px;top:23px;width:420px;height:${winH}px">
      <div class="dnotch"></div><div class="shdl"></div>
      <div class="rh">
        <div class="rt">Add a health check endpoint that answers 200 when the database is reachable</div>
        <div class="rm"><i class="smk k-run"></i><span class="sw k-run">Running</span>
          <span class="rg-p">· <span class="rpn" tabindex="0">demo-app</span></span>
          <span class="rg-t">· 2 min ago</span>
          <span class="rg-a">· ${mark('claude-cli', 'sg')}</span>
          <span class="rrun">· opus 4.5 · high effort</span></div>
        <div class="rtools"><button class="read-icon" aria-label="Previous">${up}</button><button class="read-icon" aria-label="Next">${down}</button>
          <button class="read-icon" aria-label="More">${more}</button></div>
      </div>
      <div class="dscroll"><div class="turns">
        <div class="tn you"><div class="tnh"><b>You</b><span>· 14:02</span></div>
          <div class="tb" data-md><p>Add a health check endpoint. It should answer 200 when the database is reachable.</p></div></div>
        <div class="tn"><div class="tnh"><b class="spk">${mark('claude-cli')}</b><span>· 14:03</span></div>
          <div class="tb" data-md><p>Done: the endpoint answers <code>200</code> with a small body.</p>
          <ul><li>Added <code>GET /health</code></li><li>Wired it to the pool's ping</li></ul>
          <pre><code id="longcode">app.get('/health', async (req, res) =&gt; res.status((await pool.ping()) ? 200 : 503).json({ ok: true, at: Date.now() }));</code></pre>
          <div class="mdtw"><table><thead><tr><th>Path</th><th>Answer</th></tr></thead>
          <tbody><tr><td>/health</td><td>200</td></tr><tr><td>/ready</td><td>503</td></tr></tbody></table></div></div></div>
        <div class="tn step"><span class="stp">${mark('other')}4 tool steps</span></div>
        <div class="trun">opus 4.5 → sonnet 4.5</div>
        <div class="ask"><div class="ah">${mark('claude-cli', 'ahg')}Asks you</div>
          <div class="aq">Should I also add a readiness probe?</div>
          <div class="optx">Yes, add /ready</div><div class="optx">No, only /health</div></div>
      </div></div>
      <div class="dfoot ro"><div class="acts"><button class="pri" data-kind="open">Open in Claude Code</button></div></div>
    </div>`;

  // The second window: the project's detail inside it, over the rows.
  const W2 = 680;
  const H2 = 360;
  const detail = `<div class="det inside" id="detail" data-side="inside" style="left:${W2 - 400}px;top:0;width:400px;height:${H2}px">
      <div class="shdl"></div>
      <div class="dh"><span class="pj">demo-app</span><span class="pn">~/code/demo-app</span>
        <span style="flex:1"></span><button class="ic" aria-label="Open in">${mark('codex')}</button><button class="ic on" aria-label="Close">${more}</button></div>
      <div class="sbar"><button class="read-icon" aria-label="Previous">${prev}</button><span class="sp">2 of 3</span>
        <button class="read-icon" aria-label="Next">${next}</button><span style="flex:1"></span>
        <span class="dyou"><button class="read-icon" aria-label="Your previous message">${up}</button><button class="read-icon" aria-disabled="true" aria-label="Your next message">${down}</button></span></div>
      <div class="dscroll">
        <div class="dt">Why is the build slow on CI?</div>
        <div class="dm">Codex CLI · 38 min ago · <span class="acct">work</span> · <span class="acct other">personal</span></div>
        <div class="turns">
          <div class="tn you hit"><div class="tnh"><b>You</b><span>· 13:27</span></div><div class="tb" data-md><p>Why is the build slow on CI?</p></div></div>
          <div class="tn col over"><div class="tnh"><b class="spk">${mark('codex-cli')}</b><span>· 13:28</span></div>
            <div class="tb" data-md><p>The cache key changes on every run because it includes the commit hash, so every job starts cold. Use the lock file's hash instead, and keep the compiler cache between jobs. That alone should take the build from eleven minutes to about three.</p></div></div>
          <div class="ask nx"><div class="ah">Suggested next</div><div class="aq">Switch the cache key to the lock file's hash.</div></div>
          <div class="leftmark">Stopped here, mid-work</div>
        </div>
      </div>
      <div class="dfoot"><div style="padding:8px 12px 10px 18px"><textarea class="rp" placeholder="Reply to Codex…"></textarea>
        <div class="acts"><button class="pri">Send</button><button class="openl">Open in Codex</button><span class="ahint">Enter sends · Shift+Enter for a new line</span></div></div></div>
    </div>`;

  const menu = `<div class="menu session-menu" style="left:${16 + W2 + 12}px;top:${23 + winH + 40}px">
      <button class="mi">Open<small>In Claude Code</small></button>
      <button class="mi">Copy session id</button>
      <div class="msep"></div>
      <button class="mi">Hide session</button>
      <div class="mnote">Hidden sessions stay in All.</div>
    </div>`;

  const smenu = `<div class="smenu" style="top:31px;right:8px">
      <div class="srow"><span class="su">Hours</span><span class="seg"><button class="smi sv">1</button><button class="smi sv">3</button><button class="smi sv on">6</button><button class="smi sv">12</button></span></div>
      <div class="srow"><span class="su">Days</span><span class="seg"><button class="smi sv">1</button><button class="smi sv">2</button><button class="smi sv">3</button></span></div>
      <div class="srow"><span class="su">Weeks</span><span class="seg"><button class="smi sv">1</button><button class="smi sv">2</button><button class="smi sv">3</button></span></div>
      <div class="msep"></div><button class="smi fit">Fit to what is open <small>2 days</small></button>
      <div class="sh2">Pinch or Ctrl-scroll to zoom · drag sideways to go back in time</div></div>`;

  const secondWin = `<div class="win torn" id="w2" style="left:16px;top:${23 + winH + 40}px;width:${W2}px;height:${H2}px">
      <div class="clip"><div class="stage" style="width:${W2}px;height:${H2}px">
        <div class="head"><button class="nowgo" style="right:auto;left:${W2 - 400 - 150}px">Now →</button>
          <button class="scl on" style="right:auto;left:${W2 - 400 - 70}px">6 hours</button></div>
        <div class="body" style="height:${H2 - 63}px"><div class="content"><div class="empty" style="left:0;top:60px;width:${W2 - 400}px">
          <b>No sessions in this window</b><span>Drag sideways to go back in time.</span></div></div></div>
        <div class="foot" style="width:${W2 - 400}px"><div class="shelf"><b>1 open session</b><span class="lane-totals">· 1 project</span></div></div>
        ${detail}
      </div></div>
      <button class="close" aria-label="Close">×</button>
      ${handles}
    </div>`;

  const peek = `<div class="peek on below" style="left:${16 + 24}px;top:${23 + winH + 40 + 230}px">
      <b>vorna-engine</b>
      <div class="pk-meta">${mark('claude-cli', 'pk-g')}Claude Code · asks you</div>
      <div class="pk-list">
        <div class="pk-row">${mark('claude-cli', 'pk-g')}<em>Rename the scanner's cache file</em><time>4 min</time></div>
        <div class="pk-row">${mark('codex', 'pk-g')}<em>Review the reader</em><time>2 h</time></div>
      </div>
      <div class="pk-more">and 2 more</div><s class="pax"></s></div>`;

  document.body.insertAdjacentHTML('beforeend', `<div id="specimen">${lanesWin}${reader}${secondWin}${menu}${peek}</div>`);
  document.querySelector('#w2 .head').insertAdjacentHTML('beforeend', smenu);
  document.querySelector('#w2 .smenu').style.right = '410px';
  document.querySelector('#w2 .smenu').style.top = '31px';
}
