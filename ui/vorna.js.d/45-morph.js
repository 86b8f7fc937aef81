// Keeping page nodes across renders: a render produces markup, and the
// nodes already in the page are made to look exactly like it while every
// node that still fits stays. Focus, inner scroll positions and the web
// view's memory survive a redraw that way.
//
// uses: nothing

const VornaMorph = (function () {
  // The comment that ends the lanes' rows; the tail follows it.
  const LANE_END = 'lanes-end';

  const MORPH_TEMPLATE = typeof document !== 'undefined' ? document.createElement('template') : null;

  // The nodes of a piece of markup, parsed once.
  function parseNodes(html) {
    MORPH_TEMPLATE.innerHTML = html || '';
    const nodes = Array.from(MORPH_TEMPLATE.content.childNodes);
    MORPH_TEMPLATE.content.textContent = '';
    return nodes;
  }

  function nodeKey(node) {
    return node.nodeType === 1 ? node.getAttribute('data-k') : null;
  }

  function morphAttributes(old, fresh) {
    const gone = [];
    for (const attr of old.attributes) {
      if (!fresh.hasAttributeNS(attr.namespaceURI, attr.localName)) gone.push(attr);
    }
    for (const attr of gone) old.removeAttributeNS(attr.namespaceURI, attr.localName);
    for (const attr of fresh.attributes) {
      if (old.getAttributeNS(attr.namespaceURI, attr.localName) !== attr.value) {
        old.setAttributeNS(attr.namespaceURI, attr.name, attr.value);
      }
    }
  }

  // Moving a node takes the focus off it: a focused node that is still in
  // the page afterwards gets the focus back.
  function keepingFocus(work) {
    const focused = typeof document !== 'undefined' ? document.activeElement : null;
    const out = work();
    if (focused && focused !== document.body && focused.isConnected && document.activeElement !== focused) {
      focused.focus({ preventScroll: true });
    }
    return out;
  }

  // Makes the adjacent run `olds` of parent's children exactly like `fresh`;
  // answers the nodes now in their place, in order. A keyed element (data-k)
  // keeps its node whatever the order; others pair in order.
  function morphNodes(parent, olds, fresh, cursor) {
    return keepingFocus(() => morphRun(parent, olds, fresh, cursor));
  }

  function morphRun(parent, olds, fresh, cursor) {
    const keyed = new Map();
    const plain = [];
    for (const node of olds) {
      const key = nodeKey(node);
      if (key === null) plain.push(node);
      else if (!keyed.has(key)) keyed.set(key, node);
    }
    let nextPlain = 0;
    const kept = new Set();
    const pairs = fresh.map((node) => {
      const key = nodeKey(node);
      let old;
      if (key !== null) {
        old = keyed.get(key);
        keyed.delete(key);
      } else {
        old = plain[nextPlain++];
      }
      if (!old || old.nodeType !== node.nodeType || old.nodeName !== node.nodeName) return [null, node];
      kept.add(old);
      return [old, node];
    });

    const before = olds.length ? olds[0].previousSibling : null;
    for (const node of olds) if (!kept.has(node)) node.remove();
    let at;
    if (!olds.length) at = cursor && cursor.parentNode === parent ? cursor : null;
    else at = before ? before.nextSibling : parent.firstChild;

    const out = [];
    for (const [old, node] of pairs) {
      const placed = old || node;
      if (placed === at) at = placed.nextSibling;
      else parent.insertBefore(placed, at);
      out.push(placed);
      if (!old) continue;
      if (old.nodeType === 1) {
        morphAttributes(old, node);
        morphRun(old, Array.from(old.childNodes), Array.from(node.childNodes), null);
      } else if (old.nodeValue !== node.nodeValue) {
        old.nodeValue = node.nodeValue;
      }
    }
    return out;
  }

  // Whether any of the nodes is under the pointer or holds the focus.
  function inUse(nodes) {
    const focused = typeof document !== 'undefined' ? document.activeElement : null;
    for (const node of nodes) {
      if (node.nodeType !== 1) continue;
      if (node.matches(':hover')) return true;
      if (focused && focused !== document.body && node.contains(focused)) return true;
    }
    return false;
  }

  // morphNodes, except that nodes in use are replaced: a kept node would keep
  // its hover through the redraw.
  function matchNodes(parent, olds, fresh, cursor) {
    if (!olds.length || !inUse(olds)) return morphNodes(parent, olds, fresh, cursor);
    const at = olds[0];
    for (const node of fresh) parent.insertBefore(node, at);
    for (const node of olds) node.remove();
    return fresh;
  }

  function laneEnd(content) {
    for (const node of content.childNodes) {
      if (node.nodeType === 8 && node.nodeValue === LANE_END) return node;
    }
    return null;
  }

  function isSvg(node) {
    return !!node && node.nodeType === 1 && node.localName === 'svg';
  }

  // Patches the lanes' content: its SVG, its rows ([key, markup] or
  // {key, html} pieces, in order) and the tail after the rows.
  function patchContent(content, svg, pieces, tail) {
    keepingFocus(() => patchRun(content, svg, pieces, tail));
  }

  function patchRun(content, svg, pieces, tail) {
    const moved = !!content.__dirty;
    content.__dirty = false;
    content.__gen = (content.__gen || 0) + 1;

    let end = laneEnd(content);
    if (!end) {
      content.textContent = '';
      content.__svg = null;
      content.__lanes = new Map();
      content.__tail = null;
      end = document.createComment(LANE_END);
      content.appendChild(end);
    }

    if (moved || svg !== content.__svg) {
      const old = isSvg(content.firstChild) ? [content.firstChild] : [];
      morphNodes(content, old, parseNodes(svg), content.firstChild);
      content.__svg = svg;
    }

    const before = content.__lanes || new Map();
    const rows = (pieces || []).map((piece) => (Array.isArray(piece) ? { key: piece[0], html: piece[1] } : piece));
    const wanted = new Set(rows.map((row) => row.key));
    for (const [key, row] of before) {
      if (!wanted.has(key)) for (const node of row.nodes) node.remove();
    }

    const lanes = new Map();
    let cursor = isSvg(content.firstChild) ? content.firstChild.nextSibling : content.firstChild;
    for (const { key, html } of rows) {
      if (lanes.has(key)) continue;
      const held = before.get(key);
      let nodes;
      if (!held) {
        nodes = parseNodes(html);
        for (const node of nodes) content.insertBefore(node, cursor);
      } else {
        nodes = held.nodes;
        let inPlace = true;
        let at = cursor;
        for (const node of nodes) {
          if (node !== at) {
            inPlace = false;
            break;
          }
          at = node.nextSibling;
        }
        if (!inPlace) for (const node of nodes) content.insertBefore(node, cursor);
        if (moved || held.html !== html) nodes = matchNodes(content, nodes, parseNodes(html), cursor);
      }
      if (nodes.length) cursor = nodes[nodes.length - 1].nextSibling;
      lanes.set(key, { html, nodes });
    }
    content.__lanes = lanes;

    if (moved || tail !== content.__tail) {
      const olds = [];
      for (let node = end.nextSibling; node; node = node.nextSibling) olds.push(node);
      matchNodes(content, olds, parseNodes(tail), null);
      content.__tail = tail;
    }
  }

  return Object.freeze({ parseNodes, matchNodes, morphNodes, inUse, patchContent });
})();
