// Continuous time-gesture frames: while a pinch or a Ctrl-scroll runs, the
// last render is repainted at the new geometry once per display frame
// without laying anything out again. Rows and opened lists stay where they
// are; only what depends on time moves: the axis and its ticks, the guides,
// the hatch, the swells, the marks and the rows' cohort labels.
//
// uses: VornaHooks, VornaBase, VornaMorph, VornaLanes, VornaMarks, VornaLanesView

const VornaFrames = (function () {
  // Two views are the same when neither is fitted and their spans and
  // offsets agree within rounding.
  function sameView(a, b) {
    if (!a || !b || !a.G || !b.G || a.fitted || b.fitted) return false;
    const tol = 16 * Number.EPSILON * Math.max(1, a.G.a1, b.G.a1);
    return Math.abs(a.G.S - b.G.S) <= tol && Math.abs(a.G.O - b.G.O) <= tol && a.G.w === b.G.w && a.G.x1 === b.G.x1;
  }

  function laneRowNodes(r) {
    const rows = new Map();
    const held = r.content.__lanes;
    if (!held) return rows;
    for (const i of r.drawnIdx || []) {
      const piece = held.get(VornaLanesView.laneKey(r.Y.lanes[i]));
      const node = piece && piece.nodes.find((n) => n.nodeType === 1 && n.classList.contains('lane-row'));
      if (node) rows.set(i, node);
    }
    return rows;
  }

  // The controls a frame works through, made again after the content was
  // patched. Making them marks the content so that the next full render
  // matches every row again.
  function zoomControls(r) {
    const content = r.content;
    let c = r.__zoom;
    if (c && c.gen === content.__gen) return c;
    const graph = content.querySelector(':scope > svg');
    c = {
      gen: content.__gen,
      body: r.body,
      graph,
      guides: graph ? graph.querySelector('.lane-guides') : null,
      nowLines: graph ? Array.from(graph.querySelectorAll('.nowline')) : [],
      hatch: graph ? graph.querySelector('.lane-hatch') : null,
      hatchEdge: graph ? graph.querySelector('.lane-hatch-edge') : null,
      header: r.stage.querySelector(':scope > .head .time-axis-layer'),
      rows: laneRowNodes(r),
      // the rows' projects as the render gave them to the activity model,
      // so that the model knows them again without comparing
      projects: r.projects || r.Y.lanes.map((lane) => lane.p),
      segments: null,
      sections: new Map(),
      painted: new Map(),
      base: { G: r.staticG, fitted: r.staticFitted },
      headerView: { G: r.staticG, fitted: r.staticFitted },
    };
    content.__dirty = true;
    r.__zoom = c;
    return c;
  }

  function updateHeader(c, r, G) {
    if (!c.header) return;
    const fresh = VornaMorph.parseNodes(VornaLanesView.timelineHeaderHTML(G, r.ticks, { fitted: false, smenu: st.smenu }));
    const layer = fresh.find((n) => n.nodeType === 1 && n.classList.contains('time-axis-layer'));
    if (layer) VornaMorph.morphNodes(c.header, Array.from(c.header.childNodes), Array.from(layer.childNodes), null);
  }

  function updateGuides(c, r, G) {
    // rows stay where they are during a gesture: the breaks of the lines too
    if (!c.segments) c.segments = VornaLanesView.lineSegments(r.Y.lanes, r.height);
    const segments = c.segments;
    if (c.guides) {
      const fresh = VornaMorph.parseNodes('<svg>' + VornaLanesView.guidesHTML(G, r.ticks, segments) + '</svg>')[0];
      VornaMorph.morphNodes(c.guides, Array.from(c.guides.childNodes), Array.from(fresh.childNodes), null);
    }
    for (const line of c.nowLines) line.classList.toggle('past', G.O > 0.01);
    if (c.hatch && DS.lag > 0) {
      const x = Math.max(G.x0, Math.min(G.x1, G.x(DS.lag)));
      c.hatch.setAttribute('x', VornaMarks.markNum(x));
      c.hatch.setAttribute('width', VornaMarks.markNum(Math.max(0, G.x1 - x)));
      if (c.hatchEdge) {
        c.hatchEdge.setAttribute('x1', VornaMarks.markNum(x));
        c.hatchEdge.setAttribute('x2', VornaMarks.markNum(x));
      }
    }
  }

  function laneSection(r, i, G) {
    const lane = r.Y.lanes[i];
    if (lane.cohort && lane.cohort.id === 'pinned') return lane.cohort;
    const lead = lane.band ? lane.band.item.p.lead : lane.p.lead;
    return VornaLanes.recency(lead, DS.now, G.S, false);
  }

  function updatePath(c, r, i, lane) {
    const graph = c.graph;
    if (!graph) return;
    const d = r.activity.path(lane.p, lane.yb, VornaLanesView.SWELL_AMP);
    let path = graph.querySelector('path.swell[data-i="' + i + '"]');
    if (!d) {
      if (path) path.remove();
      return;
    }
    if (!path) {
      const wire = graph.querySelector('line.lane-wire[data-i="' + i + '"]');
      if (!wire) return;
      path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
      path.setAttribute('class', 'swell vol');
      path.setAttribute('data-i', String(i));
      path.setAttribute('data-p', lane.p.name);
      graph.insertBefore(path, wire);
    }
    if (path.getAttribute('d') !== d) path.setAttribute('d', d);
  }

  function sameCluster(a, b) {
    if (!a || !b || a.edge !== b.edge || a.keys.length !== b.keys.length) return false;
    for (let k = 0; k < a.keys.length; k++) if (a.keys[k] !== b.keys[k]) return false;
    return true;
  }

  function updateMarks(row, r, lane, G) {
    const old = lane.marks;
    const fresh = VornaMarks.laneMarks(G, lane.p.open);
    lane.G = G;
    if (st.cluster && st.cluster.p === lane.p.name && lane.picked) {
      lane.picked = fresh.find((m) => m.members.has(st.cluster.anchor)) || fresh.find((m) => lane.picked.keys.some((k) => m.members.has(k))) || null;
    }
    const nodes = Array.from(row.querySelectorAll(':scope > .lane-mark'));
    fresh.forEach((m, k) => {
      const node = nodes[k];
      if (node && sameCluster(old[k], m)) {
        const left = VornaMarks.markNum(m.x - (m.edge ? 7 : 8)) + 'px';
        if (node.style.left !== left) node.style.left = left;
        return;
      }
      const made = VornaMorph.parseNodes(VornaMarks.laneMarkHTML(lane, m, { sel: r.sel }));
      if (node) VornaMorph.matchNodes(row, [node], made, node.nextSibling);
      else for (const n of made) row.appendChild(n);
    });
    for (let k = fresh.length; k < nodes.length; k++) nodes[k].remove();
    lane.marks = fresh;
  }

  function updateSection(row, r, i, lane, section, label, G) {
    row.classList.toggle('older', section.id === 'earlier');
    let badge = row.querySelector(':scope > .lane-cohort');
    const text = badge ? badge.textContent : '';
    if (label !== text) {
      if (!label) {
        if (badge) badge.remove();
      } else {
        if (!badge) {
          badge = el('div', 'lane-cohort', '<span></span>');
          badge.setAttribute('aria-hidden', 'true');
          const hit = row.querySelector(':scope > .row-hit');
          row.insertBefore(badge, hit ? hit.nextSibling : row.firstChild);
        }
        badge.firstChild.textContent = label;
      }
      const space = VornaLanesView.cohortSpace(label);
      row.style.setProperty('--lane-more-right', VornaMarks.markNum(Math.max(6, space + 5)) + 'px');
      const name = row.querySelector(':scope > .nm');
      if (name) name.style.width = VornaMarks.markNum(Math.max(32, G.w - G.xn - Math.max(30, space + 12))) + 'px';
      const hit = row.querySelector(':scope > .row-hit');
      if (hit) hit.setAttribute('aria-label', VornaLanesView.rowName(lane) + (lane.folded ? ' group' : '') + (label ? ', ' + label : ''));
    }
  }

  function drawZoomFrame(r, G, stage, all) {
    if (!r || !r.content || !r.content.isConnected) return;
    const c = zoomControls(r);
    const view = { G, fitted: false };
    if (!sameView(c.headerView, view)) {
      r.ticks = VornaLanes.ticks(G, VornaBase.now(), { left: G.x0, measure: (text) => VornaLanesView.textW(text, 10.5, 400), lag: DS.lag });
      r.activity = VornaLanes.model(DS, G, c.projects, { fitted: false });
      updateHeader(c, r, G);
      updateGuides(c, r, G);
      c.headerView = view;
    }
    r.G = G;
    // The scroll position as the body last reported it: reading the page's
    // layout here would force it mid-gesture.
    const top = r.scrollY || 0;
    const bottom = top + r.avail;
    const lanes = r.Y.lanes;
    let prev = null;
    const probes = [];
    for (let i = 0; i < lanes.length; i++) {
      const lane = lanes[i];
      if (!all && lane.y > bottom) break;
      if (!all && lane.y + lane.h < top) {
        prev = null;
        continue;
      }
      const row = c.rows.get(i);
      if (!row || !row.isConnected) {
        prev = null;
        continue;
      }
      if (sameView(c.painted.get(i) || c.base, view)) {
        prev = null;
        continue;
      }
      const section = laneSection(r, i, G);
      const before = prev || (i > 0 ? laneSection(r, i - 1, G) : null);
      const inBand = lane.band && lanes[i - 1] && lanes[i - 1].band === lane.band;
      const label = !inBand && (!before || before.id !== section.id) ? section.label : '';
      const shown = c.sections.get(i);
      if (!shown || shown.id !== section.id || shown.label !== label) {
        updateSection(row, r, i, lane, section, label, G);
        c.sections.set(i, { id: section.id, label });
      }
      const members = lane.p.activityMembers;
      if ((lane.p.act && lane.p.act.length) || (members && members.some((m) => m.act && m.act.length))) updatePath(c, r, i, lane);
      if (lane.p.open.length) updateMarks(row, r, lane, G);
      if (st.probe) {
        const counter = row.querySelector(':scope > .lane-probe-count');
        if (counter) probes.push(counter);
      }
      if (!all) c.painted.set(i, view);
      prev = section;
    }
    const rows = VornaHooks.get('VornaRows');
    if (st.probe && rows) rows.updateProbe(stage, r, probes);
    if (all) {
      c.base = view;
      c.painted.clear();
    }
  }
  drawZoomFrame.held = (r) => (r && r.__zoom) || null;

  function repositionZoomRows(r, Y2, stage) {
    drawZoomFrame(r, r.G, stage, true);
    const c = zoomControls(r);
    r.Y.lanes.forEach((lane, i) => {
      const next = Y2.lanes[i];
      if (!next || next.y === lane.y) return;
      const dy = next.y - lane.y;
      lane.y = next.y;
      lane.yb += dy;
      lane.listY += dy;
      const row = c.rows.get(i);
      if (row) row.style.top = lane.y + 'px';
      const wire = c.graph && c.graph.querySelector('line.lane-wire[data-i="' + i + '"]');
      if (wire) {
        wire.setAttribute('y1', VornaMarks.markNum(lane.yb));
        wire.setAttribute('y2', VornaMarks.markNum(lane.yb));
      }
      if (lane.p.act && lane.p.act.length) updatePath(c, r, i, lane);
    });
    if (Y2.height !== r.Y.height) {
      const height = Math.max(Y2.height, r.avail);
      r.Y.height = Y2.height;
      r.height = height;
      r.content.style.height = height + 'px';
      if (c.graph) {
        c.graph.setAttribute('height', String(height));
        for (const line of c.graph.querySelectorAll('line:not(.lane-wire)')) line.setAttribute('y2', String(height));
        if (c.hatch) c.hatch.setAttribute('height', String(height));
      }
    }
    r.Y.cohorts = Y2.cohorts;
    c.segments = null;
  }

  return Object.freeze({ sameView, drawZoomFrame, repositionZoomRows });
})();
