// --- Make it mine: the user's own pins, names, colours, icons and groups ---
//
// The page keeps its own copy of the document the engine stores in
// mine.json, tidies it after every change, keeps each change undoable and
// sends the whole document back (mine_set). Nothing here renames a folder
// or writes to an agent's files: it only changes how projects are drawn and
// ordered. With the layer off (boot's "mine" null) every hook answers what
// the caller would have used anyway.
//
// uses: VornaHooks, VornaStandin, VornaModel, VornaLanesView, VornaRows, VornaMulti, VornaSettings, VornaFocus

const VornaMine = (function () {
  const COLOURS = [['blue', 'Blue'], ['sky', 'Sky'], ['indigo', 'Indigo'], ['violet', 'Violet'], ['slate', 'Slate']];
  const COLOUR_LABEL = Object.fromEntries(COLOURS);
  const HUES = { Red: 20, Orange: 55, Amber: 85, Green: 145, Teal: 190, Pink: 335 };
  const HUE_NAME = Object.fromEntries(Object.entries(HUES).map(([name, hue]) => [hue, name]));
  // The ready swatches, in the order shown round the wheel.
  const SWATCHES = [{ hue: 20 }, { hue: 55 }, { hue: 85 }, { hue: 145 }, { hue: 190 },
    { c: 'sky' }, { c: 'blue' }, { c: 'indigo' }, { c: 'violet' }, { hue: 335 }, { c: 'slate' }];
  // Where the colour words sit on the hue wheel, for a name's ink.
  const NAMED_HUE = { blue: 261, sky: 234, indigo: 277, violet: 301, slate: 254 };
  // The colour words as drawn, and the lightness and chroma of any hue, light
  // then dark. Tints are concrete colours so that every view (the list's
  // shadow root included) can use them as they are.
  const THEME = {
    light: { words: { blue: '#3f73cf', sky: '#2f8fbd', indigo: '#5a5fc8', violet: '#8657c4', slate: '#64758a' }, hl: 0.56, hc: 0.095, kl: 0.48, kc: 0.09, kcs: 0.03 },
    dark: { words: { blue: '#7c9fe2', sky: '#62aed2', indigo: '#9395e3', violet: '#ae90dc', slate: '#98a6b8' }, hl: 0.72, hc: 0.10, kl: 0.80, kc: 0.10, kcs: 0.03 },
  };
  const UNDO_MOST = 40;
  const GESTURE_MS = 4000;
  const RECENT_MOST = 16;
  const GROUP_ID_MOST = 40;
  const NAME_MOST = 80;
  const GROUP_NAME_MOST = 60;
  const FOLD_KEY = 'vorna.groupFold';
  const TAKEN = 'Another project already has that name';

  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
  const empty = () => ({ version: 1, pins: [], projects: {}, groups: [], registry_off: [] });

  let clock = () => Date.now();

  const MINE = {
    on: false, groupsOn: true, doc: empty(), saved: true, note: '', file: '',
    root: Object.create(null), shown: Object.create(null), was: Object.create(null), scanName: Object.create(null),
    gmeta: Object.create(null), reg: [], slot: { bar: 0, ic: 0 }, anyIcon: false, anyMark: false,
    undo: [], undoTag: null, undoAt: 0, huePending: null, rev: 0,
    ui: { menu: null, pick: null, ren: null, panel: null, confirm: false, sren: null, project: null },
    fold: readFold(),
  };

  // --- the page's tidy rules (a lighter form of the engine's) ---

  function hueOk(h) {
    return Number.isInteger(h) && h >= 0 && h <= 359;
  }

  function tidyTint(rec) {
    if (own(rec, 'colour') && !own(COLOUR_LABEL, rec.colour)) delete rec.colour;
    if (own(rec, 'hue') && (own(rec, 'colour') || !hueOk(rec.hue))) delete rec.hue;
  }

  function iconKey(ic) {
    if (!isObj(ic)) return null;
    if (typeof ic.s === 'string' && ic.s) return 's:' + ic.s;
    if (typeof ic.e === 'string' && ic.e) return 'e:' + ic.e;
    return null;
  }

  function plainIcon(ic) {
    const k = iconKey(ic);
    if (!k) return null;
    return k[0] === 's' ? { s: ic.s } : { e: ic.e };
  }

  // A record the rules would leave as it is (most of them, at every change).
  function recordTidy(rec, grouped) {
    let n = 0;
    for (const m in rec) {
      n++;
      const v = rec[m];
      if ((m === 'name' || m === 'colour' || m === 'icon' || m === 'nogroup') && (v === '' || v === false || v == null)) return false;
    }
    if (!n || (grouped && rec.nogroup)) return false;
    if (rec.colour !== undefined && !own(COLOUR_LABEL, rec.colour)) return false;
    if (rec.hue !== undefined && (rec.colour !== undefined || !hueOk(rec.hue))) return false;
    return true;
  }

  // only: when the input is a tidy document changed in these records alone
  // (and in its lists and groups), the records to look at; the others are
  // tidy already. writeTo: for a change's working copy, gives the map to
  // change in place for a record about to be written (else the map is
  // copied at the first record dropped or changed).
  function tidy(input, only, writeTo) {
    const doc = isObj(input) ? Object.assign({}, input) : empty();
    if (doc.version === undefined) doc.version = 1;
    const pins = [];
    for (const p of Array.isArray(doc.pins) ? doc.pins : []) if (typeof p === 'string' && p && !pins.includes(p)) pins.push(p);
    doc.pins = pins;
    // The records' map is copied only when a record is dropped or changed.
    let projects = isObj(doc.projects) ? doc.projects : {};
    let copied = !isObj(doc.projects);
    const edit = (key) => {
      if (writeTo) {
        projects = writeTo(key);
      } else if (!copied) {
        projects = copyRecords(projects);
        copied = true;
      }
      return projects;
    };
    const seen = new Set();
    const groups = [];
    for (const g of Array.isArray(doc.groups) ? doc.groups : []) {
      if (!isObj(g) || typeof g.id !== 'string' || !g.id || !Array.isArray(g.members)) continue;
      const members = [];
      for (const m of g.members) {
        if (typeof m !== 'string' || !m || seen.has(m)) continue;
        seen.add(m);
        members.push(m);
      }
      if (!members.length) continue;
      const kept = Object.assign({}, g, { members });
      tidyTint(kept);
      groups.push(kept);
    }
    doc.groups = groups;
    for (const key of only ? Array.from(only).filter((k) => own(projects, k)) : Object.keys(projects)) {
      const rec = projects[key];
      if (!isObj(rec)) {
        delete edit(key)[key];
        continue;
      }
      if (recordTidy(rec, seen.has(key))) continue;
      const r = Object.assign({}, rec);
      if (seen.has(key)) delete r.nogroup;
      for (const m of ['name', 'colour', 'icon', 'nogroup']) if (own(r, m) && (r[m] === '' || r[m] === false || r[m] == null)) delete r[m];
      tidyTint(r);
      if (Object.keys(r).length) edit(key)[key] = r;
      else delete edit(key)[key];
    }
    doc.projects = projects;
    doc.registry_off = Array.from(new Set((Array.isArray(doc.registry_off) ? doc.registry_off : []).filter((x) => typeof x === 'string' && x)));
    const recent = [];
    const keys = new Set();
    for (const ic of Array.isArray(doc.recent_icons) ? doc.recent_icons : []) {
      const k = iconKey(ic);
      if (!k || keys.has(k) || recent.length >= RECENT_MOST) continue;
      keys.add(k);
      recent.push(plainIcon(ic));
    }
    if (recent.length) doc.recent_icons = recent;
    else delete doc.recent_icons;
    tidied.add(doc);
    return doc;
  }

  // The documents tidy() made.
  const tidied = new WeakSet();

  // What passes over every record would find, kept per map of records: the
  // keys kept out of their group, in key order, and how many records carry
  // an icon. A change of a few records in place counts those records again
  // (recordsMoved).
  const recordFacts = new WeakMap();

  function freshFacts(projects) {
    const nogroup = [];
    let icons = 0;
    for (const key of Object.keys(projects)) {
      const rec = projects[key];
      if (rec.nogroup) nogroup.push(key);
      if (iconKey(rec.icon)) icons++;
    }
    return { nogroup: nogroup.sort(), icons };
  }

  function factsOf(projects) {
    let facts = recordFacts.get(projects);
    if (!facts) {
      facts = freshFacts(projects);
      recordFacts.set(projects, facts);
    }
    return facts;
  }

  // facts: those of the map before the records in was (key: the record
  // before, undefined when there was none) became what the map now holds.
  function factsAfter(facts, was, projects) {
    const nogroup = new Set(facts.nogroup);
    let icons = facts.icons;
    for (const [key, a] of was) {
      const b = own(projects, key) ? projects[key] : null;
      if (a && a.nogroup) nogroup.delete(key);
      if (a && iconKey(a.icon)) icons--;
      if (b && b.nogroup) nogroup.add(key);
      if (b && iconKey(b.icon)) icons++;
    }
    return { nogroup: Array.from(nogroup).sort(), icons };
  }

  // The same document with the members of every object in sorted order.
  function canon(value) {
    if (Array.isArray(value)) return '[' + value.map(canon).join(',') + ']';
    if (isObj(value)) return '{' + Object.keys(value).sort().map((k) => JSON.stringify(k) + ':' + canon(value[k])).join(',') + '}';
    return JSON.stringify(value === undefined ? null : value);
  }

  function isPlain(doc) {
    const d = doc || MINE.doc;
    return !d.pins.length && !d.groups.length && !d.registry_off.length && !Object.keys(d.projects).length;
  }

  // --- names, keys and the registry's group ids ---

  // A registry group's id as the rows know it, cut to what the engine keeps
  // so that switching such a group off holds.
  function regId(group, i) {
    const id = group.id != null && group.id !== '' ? String(group.id) : 'g' + i;
    return id.replace(/[^A-Za-z0-9_-]/g, '_').slice(0, GROUP_ID_MOST);
  }

  function collapse(text, most) {
    return Array.from(String(text == null ? '' : text).replace(/\s+/g, ' ').trim()).slice(0, most).join('').trim();
  }

  function lastPart(key) {
    const parts = String(key).replace(/\/+$/, '').split('/');
    return parts[parts.length - 1] || String(key);
  }

  function userGroup(id, doc) {
    return (doc || MINE.doc).groups.find((g) => g.id === id) || null;
  }

  function groupOfKey(key, doc) {
    return (doc || MINE.doc).groups.find((g) => g.members.includes(key)) || null;
  }

  function regGroup(id) {
    return MINE.reg.find((g) => g.id === id) || null;
  }

  function nameOf(key) {
    if (typeof key !== 'string') return '';
    if (key.startsWith('g:')) {
      const id = key.slice(2);
      const g = userGroup(id) || regGroup(id);
      return g ? g.name : 'group';
    }
    if (own(MINE.shown, key)) return MINE.shown[key];
    const rec = MINE.doc.projects[key];
    if (rec && rec.name) return rec.name;
    return lastPart(key) || key;
  }

  function keyOfName(name) {
    return own(MINE.root, name) ? MINE.root[name] : null;
  }

  // --- colours ---

  // The appearance's query, asked once: matchMedia is slow to call per row.
  let darkQuery = null;

  let dark = false;

  function theme() {
    if (darkQuery === null) {
      darkQuery = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : false;
      dark = !!(darkQuery && darkQuery.matches);
      if (darkQuery && darkQuery.addEventListener) darkQuery.addEventListener('change', (e) => { dark = e.matches; });
    }
    return dark ? THEME.dark : THEME.light;
  }

  function tintOf(rec) {
    if (!isObj(rec)) return '';
    const t = theme();
    if (own(COLOUR_LABEL, rec.colour)) return t.words[rec.colour];
    if (hueOk(rec.hue)) return 'oklch(' + t.hl + ' ' + t.hc + ' ' + rec.hue + ')';
    return '';
  }

  function inkOfRecord(rec) {
    if (!isObj(rec)) return '';
    const t = theme();
    let hue = null;
    let chroma = t.kc;
    if (own(COLOUR_LABEL, rec.colour)) {
      hue = NAMED_HUE[rec.colour];
      if (rec.colour === 'slate') chroma = t.kcs;
    } else if (hueOk(rec.hue)) {
      hue = rec.hue;
    }
    return hue === null ? '' : 'oklch(' + t.kl + ' ' + chroma + ' ' + hue + ')';
  }

  function tintName(rec) {
    if (!isObj(rec)) return '';
    if (own(COLOUR_LABEL, rec.colour)) return COLOUR_LABEL[rec.colour];
    if (hueOk(rec.hue)) return own(HUE_NAME, rec.hue) ? HUE_NAME[rec.hue] : 'Hue ' + rec.hue + '\u00b0';
    return '';
  }

  function hueOfRecord(rec) {
    if (!isObj(rec)) return null;
    if (own(COLOUR_LABEL, rec.colour)) return NAMED_HUE[rec.colour];
    return hueOk(rec.hue) ? rec.hue : null;
  }

  // --- the icon set, loaded when first needed ---

  const ICONS = { asked: new Set(), masks: new Map(), list: null, byId: null, waiting: [] };

  function iconData() {
    return typeof window !== 'undefined' && window.MINE_ICON_SVG && typeof window.MINE_ICON_SVG === 'object' ? window.MINE_ICON_SVG : null;
  }

  function iconOk(id) {
    const svg = iconData();
    return typeof id === 'string' && !!svg && own(svg, id);
  }

  function loadScript(path) {
    if (ICONS.asked.has(path) || typeof document === 'undefined' || !document.head) return;
    ICONS.asked.add(path);
    const tag = document.createElement('script');
    tag.src = path;
    tag.onerror = () => window.__errs.push('could not load ' + path);
    document.head.appendChild(tag);
  }

  // The drawings, for the rows and the panel.
  function needIcons() {
    if (!iconData()) loadScript('icons/lucide.js');
  }

  // The search words and groups, for the picker.
  function needTags() {
    needIcons();
    if (!(typeof window !== 'undefined' && window.MINE_ICON_TAGS)) loadScript('icons/lucide-tags.js');
  }

  function docHasIcon(doc) {
    const d = doc || MINE.doc;
    if (Array.isArray(d.recent_icons) && d.recent_icons.length) return true;
    if (d.groups.some((g) => iconKey(g.icon))) return true;
    if (tidied.has(d)) return factsOf(d.projects).icons > 0;
    return Object.keys(d.projects).some((k) => iconKey(d.projects[k].icon));
  }

  function iconSVG(id, size, stroke) {
    const svg = iconData();
    if (!svg || !own(svg, id)) return '';
    const px = Number(size) || 16;
    return '<svg class="mic" width="' + px + '" height="' + px + '" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="'
      + (Number(stroke) || 2) + '" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + svg[id] + '</svg>';
  }

  // One icon as a CSS mask, made once per id, so that an icon is one element
  // coloured by its text colour.
  function iconMask(id) {
    if (!iconOk(id)) return '';
    let url = ICONS.masks.get(id);
    if (!url) {
      const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">'
        + window.MINE_ICON_SVG[id].replace(/'/g, '"') + '</svg>';
      url = 'url("data:image/svg+xml,' + encodeURIComponent(svg).replace(/'/g, '%27').replace(/\(/g, '%28').replace(/\)/g, '%29') + '")';
      ICONS.masks.set(id, url);
    }
    return url;
  }

  // Every icon's {id, words}, once the search words arrived; null before.
  function iconList() {
    const svg = iconData();
    const tags = typeof window !== 'undefined' ? window.MINE_ICON_TAGS : null;
    if (!svg || typeof tags !== 'string') return null;
    if (!ICONS.list) {
      const list = [];
      const byId = new Map();
      for (const line of tags.split('\n')) {
        const bar = line.indexOf('|');
        const id = bar < 0 ? line : line.slice(0, bar);
        if (!id || !own(svg, id) || byId.has(id)) continue;
        const item = { id, words: bar < 0 ? [] : line.slice(bar + 1).split(' ').filter(Boolean) };
        list.push(item);
        byId.set(id, item);
      }
      ICONS.list = list;
      ICONS.byId = byId;
    }
    return ICONS.list;
  }

  // --- the icon migration: the marks of older files become icons ---

  function iconOf(ic, old) {
    if (!isObj(ic)) return null;
    const legacy = (typeof window !== 'undefined' && window.MINE_ICON_LEGACY) || { s: {}, e: {} };
    if (typeof ic.s === 'string') {
      if (!old) return iconOk(ic.s) ? { s: ic.s } : null;
      const mapped = legacy.s && own(legacy.s, ic.s) ? legacy.s[ic.s] : null;
      if (mapped && iconOk(mapped)) return { s: mapped };
      return iconOk(ic.s) ? { s: ic.s } : null;
    }
    if (typeof ic.e === 'string') {
      const e = ic.e;
      const bare = e.replace(/\uFE0F/g, '');
      for (const t of [e, bare, bare + '\uFE0F']) {
        const mapped = legacy.e && own(legacy.e, t) ? legacy.e[t] : null;
        if (mapped && iconOk(mapped)) return { s: mapped };
      }
    }
    return null;
  }

  // The document with its icons moved to the icon set, and how many changed.
  function migrateDoc(input) {
    const doc = JSON.parse(JSON.stringify(input));
    const old = doc.icons !== 'lucide';
    let changed = 0;
    const move = (holder) => {
      if (!own(holder, 'icon')) return;
      const next = iconOf(holder.icon, old);
      if (next && isObj(holder.icon) && holder.icon.s === next.s && !own(holder.icon, 'e')) return;
      changed++;
      if (next) holder.icon = next;
      else delete holder.icon;
    };
    for (const key of Object.keys(doc.projects)) move(doc.projects[key]);
    for (const g of doc.groups) move(g);
    if (Array.isArray(doc.recent_icons)) {
      const kept = [];
      for (const ic of doc.recent_icons) {
        const next = iconOf(ic, old);
        if (!next) {
          changed++;
          continue;
        }
        if (canon(next) !== canon(ic)) changed++;
        kept.push(next);
      }
      doc.recent_icons = kept;
    }
    const plain = isPlain(doc) && !(Array.isArray(doc.recent_icons) && doc.recent_icons.length);
    if (old && !plain) {
      doc.icons = 'lucide';
      changed++;
    }
    return { doc: tidy(doc), changed };
  }

  // Not the person's change: no undo step, and no save while saves are refused.
  function migrate() {
    if (!MINE.on || !iconData()) return false;
    const { doc, changed } = migrateDoc(MINE.doc);
    if (!changed) return false;
    MINE.doc = doc;
    MINE.rev++;
    if (MINE.saved) save();
    return true;
  }

  if (typeof window !== 'undefined') {
    window.mineIconsReady = () => {
      ICONS.list = null;
      migrate();
      redraw();
    };
    window.mineIconTagsReady = () => {
      ICONS.list = null;
      for (const fn of ICONS.waiting.splice(0)) fn();
    };
  }

  // --- start and saving ---

  function use(view) {
    MINE.ui = { menu: null, pick: null, ren: null, panel: null, confirm: false, sren: null, project: null };
    if (!isObj(view) || view.on !== true) {
      MINE.on = false;
      MINE.doc = empty();
      MINE.undo = [];
      MINE.rev++;
      return;
    }
    MINE.on = true;
    MINE.groupsOn = view.groups !== false;
    MINE.saved = view.saved !== false;
    MINE.note = typeof view.note === 'string' ? view.note : '';
    MINE.file = typeof view.file === 'string' ? view.file : '';
    MINE.doc = tidy(Object.assign(empty(), isObj(view.doc) ? view.doc : {}));
    MINE.rev++;
    if (docHasIcon()) needIcons();
    migrate();
  }

  let saving = Promise.resolve();
  let unsettled = 0;

  // The saves waiting for the one before them: a change that writes in
  // place the map of records one of them holds gives it its own copy first.
  const waitingSaves = new Set();

  function keepWaitingSaves(map) {
    for (const out of waitingSaves) if (out.doc.projects === map) out.doc = Object.assign({}, out.doc, { projects: copyRecords(map) });
  }

  // Every change makes a new document (its records written in place), and
  // the bridge writes out the arguments as it is called, so a document sent
  // at once goes as it is; one that waits is given its own records by the
  // next change (keepWaitingSaves). With no save under way the document goes
  // at once, so that the engine works on it while the page draws the change;
  // otherwise after the one before, so that saves land in order.
  function save() {
    const doc = MINE.doc;
    const rev = MINE.rev;
    const out = { doc };
    const send = () => {
      waitingSaves.delete(out);
      return typeof invoke === 'function' ? invoke('mine_set', { doc: out.doc }) : Promise.resolve(null);
    };
    const sendNow = () => {
      try {
        return send();
      } catch (error) {
        return Promise.reject(error);
      }
    };
    if (unsettled) waitingSaves.add(out);
    const sent = unsettled ? saving.then(send) : sendNow();
    unsettled++;
    saving = Promise.resolve(sent).then((view) => taken(view, doc, rev), (error) => failed(error)).finally(() => { unsettled--; });
    return saving;
  }

  function taken(view, sent, rev) {
    if (!isObj(view) || view.on !== true) return;
    const saved = view.saved !== false;
    const note = typeof view.note === 'string' ? view.note : '';
    const moved = saved !== MINE.saved || note !== MINE.note;
    MINE.saved = saved;
    MINE.note = note;
    const still = MINE.rev === rev && MINE.doc === sent;
    // Mostly the engine keeps what was sent: a plain comparison says so
    // without tidying and writing out both documents.
    if (still && isObj(view.doc) && sameValue(view.doc, sent)) {
      if (moved) redrawSettings();
      return;
    }
    const theirs = still ? tidy(Object.assign(empty(), isObj(view.doc) ? view.doc : {})) : null;
    if (still && canon(theirs) !== canon(sent)) {
      MINE.doc = theirs;
      MINE.rev++;
      redraw();
    } else if (moved) {
      redrawSettings();
    }
  }

  // The same JSON value, whatever the order of the members (an undefined
  // member differs from an absent one here; canon() is the final word).
  function sameValue(a, b) {
    if (a === b) return true;
    if (Array.isArray(a)) {
      if (!Array.isArray(b) || a.length !== b.length) return false;
      for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false;
      return true;
    }
    if (!isObj(a) || !isObj(b)) return false;
    let count = 0;
    for (const k in a) {
      if (!own(b, k) || !sameValue(a[k], b[k])) return false;
      count++;
    }
    for (const k in b) if (own(b, k)) count--;
    return count === 0;
  }

  function failed(error) {
    MINE.saved = false;
    MINE.note = 'Not saved: ' + (error && error.message ? error.message : String(error));
    redrawSettings();
  }

  // --- drawing again ---

  function redrawSettings() {
    if (typeof SETP !== 'undefined' && SETP && SETP.open && typeof VornaSettings === 'object' && VornaSettings) VornaSettings.renderSettings();
  }

  // What the model's build and its order read of the document: the pins,
  // the groups, the switched-off ids and the projects kept out of their
  // registry group. A change of anything else (names, colours, icons) is
  // drawn again without building the model again.
  function buildKey(doc) {
    if (keyed.doc === doc && keyed.on === MINE.on && keyed.groupsOn === MINE.groupsOn) return keyed.key;
    keyed = { doc, on: MINE.on, groupsOn: MINE.groupsOn, key: freshBuildKey(doc) };
    return keyed.key;
  }

  // A document is never changed once made (a change makes a new one, and
  // the records it changes in place stop being that document's), so the
  // key of one is worked out once.
  let keyed = { doc: null, on: null, groupsOn: null, key: null };

  function freshBuildKey(doc) {
    const out = tidied.has(doc) ? factsOf(doc.projects).nogroup : freshFacts(doc.projects).nogroup;
    return JSON.stringify([MINE.on, MINE.groupsOn, doc.pins, doc.groups.map((g) => [g.id, g.name, g.members]), doc.registry_off, out]);
  }

  // The layer as last laid over the scan: the map of records it read and,
  // in since, the records written in that map since then as they were
  // (null when the map changed in ways not kept, as an undo changes it).
  let laid = { raw: null, groups: null, key: null, projects: null, since: null };

  // What the order reads, for the main page to keep its ordered rows while
  // it holds.
  function orderKey() {
    return buildKey(MINE.doc);
  }

  function redraw() {
    const key = buildKey(MINE.doc);
    const layout = typeof place === 'function' && typeof st !== 'undefined' && st && !st.closed && st.geo;
    if (laid.raw && key === laid.key && layout) {
      const was = { projects: laid.projects, since: laid.since, groups: laid.docGroups, slot: MINE.slot, anyMark: MINE.anyMark, anyIcon: MINE.anyIcon };
      apply(laid.raw, laid.groups);
      if (!shownAgain(looksChangedOnly(was))) place();
    } else if (typeof refresh === 'function') {
      refresh(true);
    }
    redrawSettings();
    VornaHooks.call('mineRedrawn');
  }

  // A change of looks alone, in the lanes with no detail open: the rows on
  // show are drawn again over the kept layout (nothing moves, so the
  // window's size and place stay), the others when they come into view.
  // When the change is known to touch only records whose rows are not
  // drawn, nothing drawn changes and nothing is drawn.
  function shownAgain(changed) {
    if (typeof VornaLanesView !== 'object' || st.proj || VornaLanesView.listView()) return false;
    const roots = changed ? VornaLanesView.drawnRoots(st.stage) : null;
    const unseen = !!roots && Array.from(changed).every((k) => !roots.has(k));
    if (!unseen && !VornaLanesView.redrawShown(st.stage)) return false;
    if (typeof VornaFocus === 'object' && VornaFocus) VornaFocus.afterPlace();
    return true;
  }

  // The keys of the records a change of their looks alone touched since the
  // lanes were laid: nothing else drawn moved (the names, the marks' slots,
  // the groups' looks). Null when that cannot be told.
  function looksChangedOnly(was) {
    const doc = MINE.doc;
    if (doc.projects !== was.projects || !was.since || !was.since.size) return null;
    if (MINE.slot.bar !== was.slot.bar || MINE.slot.ic !== was.slot.ic || MINE.anyMark !== was.anyMark || MINE.anyIcon !== was.anyIcon) return null;
    if (was.groups !== doc.groups && canon(was.groups) !== canon(doc.groups)) return null;
    for (const [k, a] of was.since) {
      const b = own(doc.projects, k) ? doc.projects[k] : undefined;
      if ((a ? a.name : undefined) !== (b ? b.name : undefined)) return null;
    }
    return new Set(was.since.keys());
  }

  // --- every change, and undo ---
  //
  // The page's map of records is changed in place: a change copies the
  // records it writes, never the map, and its undo step keeps the document
  // before with only the records the change wrote, as they were, over the
  // map it wrote them in (stepMaps). Undo writes them back into that map.
  // A map the page copied itself (ownMaps) is the only kind it writes in;
  // one that stopped being the document's (an answer or a migration put
  // another in its place) is never written again but by the undo of a step
  // made over it, so it still holds what it held then.

  const ownMaps = new WeakSet();
  const stepMaps = new WeakMap();

  // The map a change may write in, a copy when the page does not own it.
  function writable(map) {
    let mine = map;
    if (!ownMaps.has(mine)) {
      mine = copyRecords(map);
      ownMaps.add(mine);
    }
    keepWaitingSaves(mine);
    return mine;
  }

  // Records in map written back to what was holds (undefined: none).
  function writeBack(map, was) {
    for (const [key, rec] of was) {
      if (rec === undefined) delete map[key];
      else map[key] = rec;
    }
  }

  // After records were written in map in place (was: each as it was): the
  // facts kept of the map counted again from facts (those of the map
  // before), and the records laid over noted as they were then. Not kept:
  // the lanes are not told which records changed.
  function recordsMoved(map, was, facts, kept) {
    if (!was.size) return;
    if (facts) recordFacts.set(map, factsAfter(facts, was, map));
    else recordFacts.delete(map);
    if (laid.projects !== map || !laid.since) return;
    if (!kept) {
      laid.since = null;
      return;
    }
    for (const [key, rec] of was) if (!laid.since.has(key)) laid.since.set(key, rec);
  }

  // Two tidied documents hold the same, all but their records; the records
  // of was (as they were in a) against the same in b.
  function sameDoc(a, b, was) {
    const top = (d) => Object.keys(d).filter((k) => k !== 'projects');
    const ka = top(a);
    const kb = top(b);
    if (ka.length !== kb.length || ka.some((k) => canon(a[k]) !== canon(b[k]))) return false;
    for (const [k, x] of was) {
      const y = own(b.projects, k) ? b.projects[k] : undefined;
      if (x !== y && (x === undefined || y === undefined || canon(x) !== canon(y))) return false;
    }
    return true;
  }

  // The same for two maps of records, whole.
  function sameRecords(a, b) {
    if (a === b) return true;
    const pa = Object.keys(a);
    if (pa.length !== Object.keys(b).length) return false;
    return pa.every((k) => own(b, k) && (a[k] === b[k] || canon(a[k]) === canon(b[k])));
  }

  // The working copy of a change: the lists and the groups copied, the
  // map of records the document's until an operation writes a record
  // (record()), which makes it writable and notes the record as it was.
  function workingCopy(doc) {
    const next = Object.assign({}, doc);
    next.pins = doc.pins.slice();
    next.registry_off = doc.registry_off.slice();
    next.groups = doc.groups.map((g) => Object.assign({}, g, { members: g.members.slice() }));
    if (Array.isArray(doc.recent_icons)) next.recent_icons = doc.recent_icons.slice();
    return next;
  }

  // Working copies under change: the map they started with, the map written
  // in (null until a record is written) and the records as they were.
  const editing = new WeakMap();

  function change(fn, tag) {
    if (!MINE.on) return undefined;
    const before = MINE.doc;
    const from = before.projects;
    // The facts of the records before any is written; the records a change
    // of the groups may tidy away are those kept out of a group.
    const facts = tidied.has(before) ? factsOf(from) : null;
    const next = workingCopy(before);
    const edit = { from, map: null, was: new Map() };
    editing.set(next, edit);
    const answer = fn(next);
    const was = edit.was;
    // A change that put another map in place of the records (resetAll) is
    // tidied whole; the map it left is put back as it was, for its step.
    const whole = next.projects !== (edit.map || from);
    let after;
    if (whole) {
      editing.delete(next);
      if (edit.map) writeBack(edit.map, was);
      was.clear();
      after = tidy(next);
    } else {
      const only = facts ? new Set(was.keys()) : null;
      if (facts) for (const key of facts.nogroup) only.add(key);
      after = tidy(next, only, (key) => {
        const map = projectsOf(next);
        touch(next, key);
        return map;
      });
      editing.delete(next);
    }
    const map = whole ? from : edit.map || from;
    if (whole ? sameDoc(before, after, was) && sameRecords(from, after.projects) : sameDoc(before, after, was)) {
      if (edit.map) writeBack(edit.map, was);
      redraw();
      return answer;
    }
    const now = clock();
    const merge = !!tag && tag === MINE.undoTag && now - MINE.undoAt < GESTURE_MS && MINE.undo.length > 0;
    if (!merge) {
      const step = Object.assign({}, before, { projects: Object.fromEntries(was) });
      stepMaps.set(step, map);
      MINE.undo.push(step);
      if (MINE.undo.length > UNDO_MOST) MINE.undo.shift();
    } else {
      // One gesture, one step: the records this part wrote first are kept
      // as they were before it, when it wrote in the step's own map (over
      // another map the step's still holds everything).
      const step = MINE.undo[MINE.undo.length - 1];
      if (stepMaps.get(step) === map) for (const [key, rec] of was) if (!own(step.projects, key)) step.projects[key] = rec;
    }
    if (!whole) recordsMoved(map, was, facts, true);
    MINE.undoTag = tag || null;
    MINE.undoAt = now;
    MINE.doc = after;
    MINE.rev++;
    if (docHasIcon()) needIcons();
    save();
    redraw();
    return answer;
  }

  function undo() {
    VornaHooks.call('mineKeepHue');
    const step = MINE.undo.pop();
    if (step === undefined) return false;
    MINE.undoTag = null;
    const map = stepMaps.get(step);
    const keys = Object.keys(step.projects);
    const was = new Map();
    if (keys.length) {
      keepWaitingSaves(map);
      for (const key of keys) was.set(key, own(map, key) ? map[key] : undefined);
      writeBack(map, new Map(Object.entries(step.projects)));
      recordsMoved(map, was, recordFacts.get(map), false);
    }
    MINE.doc = tidy(Object.assign({}, step, { projects: map }), keys);
    MINE.rev++;
    VornaHooks.call('mineUndone');
    save();
    redraw();
    return true;
  }

  // --- adoption: changing a registry group makes it the user's ---

  function adopt(doc, id) {
    const mine = userGroup(id, doc);
    if (mine) return mine;
    const reg = regGroup(id);
    if (!reg) return null;
    const members = [];
    for (const name of reg.members) {
      const key = keyOfName(name);
      if (key === null || members.includes(key) || groupOfKey(key, doc)) continue;
      const rec = doc.projects[key];
      if (rec && rec.nogroup) continue;
      members.push(key);
    }
    if (!members.length) return null;
    const made = { id, name: reg.name, members };
    doc.groups.push(made);
    if (!doc.registry_off.includes(id)) doc.registry_off.push(id);
    return made;
  }

  // A project's record to change: a copy, so that the record as it was
  // (kept by the undo step, the save in flight) stays as it was.
  function record(doc, key) {
    const projects = projectsOf(doc);
    touch(doc, key);
    projects[key] = isObj(projects[key]) ? Object.assign({}, projects[key]) : {};
    return projects[key];
  }

  function forget(doc, key) {
    const projects = projectsOf(doc);
    touch(doc, key);
    delete projects[key];
  }

  // A working copy's map of records to write in: the document's, or the
  // page's own copy of it, made at the first record written.
  function projectsOf(doc) {
    const edit = editing.get(doc);
    if (edit && !edit.map && doc.projects === edit.from) {
      edit.map = writable(edit.from);
      doc.projects = edit.map;
    }
    return doc.projects;
  }

  // The same as Object.assign({}, map), in half the time for thousands of
  // records (V8 copies a large map member by member faster than whole).
  function copyRecords(map) {
    const copy = {};
    const keys = Object.keys(map);
    for (let i = 0; i < keys.length; i++) copy[keys[i]] = map[keys[i]];
    return copy;
  }

  // Notes a record of a working copy as it was, before its first write.
  function touch(doc, key) {
    const edit = editing.get(doc);
    if (!edit || edit.map !== doc.projects || edit.was.has(key)) return;
    edit.was.set(key, own(edit.map, key) ? edit.map[key] : undefined);
  }

  function dropNogroup(doc, key) {
    if (isObj(doc.projects[key]) && doc.projects[key].nogroup) delete record(doc, key).nogroup;
  }

  function leaveGroups(doc, key) {
    for (const g of doc.groups) g.members = g.members.filter((m) => m !== key);
  }

  function newId() {
    return 'm' + clock().toString(36) + Math.floor(Math.random() * 1296).toString(36);
  }

  // The registry group that lists this project under its scan name.
  function registryHolding(key, doc) {
    const name = own(MINE.scanName, key) ? MINE.scanName[key] : null;
    if (name === null) return null;
    return MINE.reg.find((g) => !userGroup(g.id, doc) && !doc.registry_off.includes(g.id) && g.members.includes(name)) || null;
  }

  function showOpen(id) {
    MINE.fold.delete(id);
    writeFold();
  }

  // --- the operations: each one change and one undo step ---

  const OPS = {
    pin(key) {
      return change((doc) => {
        const at = doc.pins.indexOf(key);
        if (at >= 0) doc.pins.splice(at, 1);
        else doc.pins.push(key);
      });
    },
    movePin(key, dir) {
      return change((doc) => {
        const at = doc.pins.indexOf(key);
        if (at < 0) return;
        const place = (k) => (k.startsWith('g:') ? null : (groupOfKey(k, doc) || { id: null }).id);
        const here = place(key);
        for (let i = at + dir; i >= 0 && i < doc.pins.length; i += dir) {
          if (place(doc.pins[i]) !== here) continue;
          const [moved] = doc.pins.splice(at, 1);
          doc.pins.splice(i, 0, moved);
          return;
        }
      });
    },
    rename(key, text) {
      const name = collapse(text, NAME_MOST);
      if (key.startsWith('g:')) {
        if (!name) return null;
        return change((doc) => {
          const g = adopt(doc, key.slice(2));
          if (g) g.name = Array.from(name).slice(0, GROUP_NAME_MOST).join('').trim();
        }) || null;
      }
      const scan = own(MINE.scanName, key) ? MINE.scanName[key] : null;
      const shown = nameOf(key);
      if (name && name !== scan && name !== shown) {
        const taken = Object.keys(MINE.shown).some((k) => k !== key && (MINE.shown[k] === name || MINE.scanName[k] === name));
        if (taken) return TAKEN;
      }
      change((doc) => {
        const rec = record(doc, key);
        if (!name || name === scan) delete rec.name;
        else rec.name = name;
      });
      VornaHooks.call('mineRenamed', key);
      return null;
    },
    colour(key, c, tag) {
      return change((doc) => {
        const rec = key.startsWith('g:') ? adopt(doc, key.slice(2)) : record(doc, key);
        if (!rec) return;
        delete rec.colour;
        delete rec.hue;
        if (typeof c === 'number' && hueOk(c)) rec.hue = c;
        else if (typeof c === 'string' && own(COLOUR_LABEL, c)) rec.colour = c;
      }, tag);
    },
    icon(key, id) {
      if (id != null && !iconOk(id)) return undefined;
      return change((doc) => {
        const rec = key.startsWith('g:') ? adopt(doc, key.slice(2)) : record(doc, key);
        if (!rec) return;
        if (id == null) {
          delete rec.icon;
          return;
        }
        rec.icon = { s: id };
        doc.icons = 'lucide';
        doc.recent_icons = [{ s: id }].concat((doc.recent_icons || []).filter((ic) => !(isObj(ic) && ic.s === id)));
      });
    },
    moveTo(key, gid) {
      return change((doc) => {
        leaveGroups(doc, key);
        const reg = regGroup(gid);
        const name = own(MINE.scanName, key) ? MINE.scanName[key] : null;
        if (!userGroup(gid, doc) && reg && name !== null && reg.members.includes(name) && !doc.registry_off.includes(gid)) {
          dropNogroup(doc, key);
          return;
        }
        const g = adopt(doc, gid);
        if (!g) return;
        if (!g.members.includes(key)) g.members.push(key);
        dropNogroup(doc, key);
        showOpen(gid);
      });
    },
    leave: (key) => change((doc) => leaveOne(doc, key)),
    newGroup(key) {
      const id = newId();
      change((doc) => {
        leaveGroups(doc, key);
        doc.groups.push({ id, name: 'New group', members: [key] });
        dropNogroup(doc, key);
      });
      showOpen(id);
      return id;
    },
    moveAll(keys, gid) {
      return change((doc) => {
        const g = adopt(doc, gid);
        if (!g) return;
        for (const key of keys) {
          leaveGroups(doc, key);
          if (!g.members.includes(key)) g.members.push(key);
          dropNogroup(doc, key);
        }
        showOpen(gid);
      });
    },
    leaveAll(keys) {
      return change((doc) => {
        for (const key of keys) leaveOne(doc, key);
      });
    },
    newGroupOf(keys, name) {
      const id = newId();
      change((doc) => {
        for (const key of keys) {
          leaveGroups(doc, key);
          dropNogroup(doc, key);
        }
        doc.groups.push({ id, name: collapse(name, GROUP_NAME_MOST) || 'New group', members: keys.slice() });
      });
      showOpen(id);
      return id;
    },
    ungroup(gid) {
      return change((doc) => {
        const at = doc.groups.findIndex((g) => g.id === gid);
        if (at >= 0) doc.groups.splice(at, 1);
        else if (regGroup(gid) && !doc.registry_off.includes(gid)) doc.registry_off.push(gid);
        doc.pins = doc.pins.filter((p) => p !== 'g:' + gid);
      });
    },
    reset(key) {
      return change((doc) => {
        forget(doc, key);
        doc.pins = doc.pins.filter((p) => p !== key);
        leaveGroups(doc, key);
      });
    },
    resetAll() {
      return change((doc) => {
        doc.version = 1;
        doc.pins = [];
        doc.projects = {};
        doc.groups = [];
        doc.registry_off = [];
      });
    },
    regBack() {
      return change((doc) => {
        doc.registry_off = doc.registry_off.filter((id) => doc.groups.some((g) => g.id === id));
      });
    },
  };

  function leaveOne(doc, key) {
    leaveGroups(doc, key);
    const reg = registryHolding(key, doc);
    if (reg) record(doc, key).nogroup = true;
  }

  // --- laying the layer over the scan ---

  // raw: the scan document; groups: the registry's groups. Gives the groups
  // to draw: the user's own first, then the registry's that are still on,
  // without the projects the user took out of them. Names stay the scan's in
  // the model; the user's names are drawn over them.
  function apply(raw, groups) {
    const doc = MINE.doc;
    const again = MINE.on && laid.raw === raw && laid.projects && namesSame(laid, doc.projects);
    const before = laid;
    laid = { raw, groups, key: buildKey(doc), projects: doc.projects, since: new Map(), docGroups: doc.groups, marks: null };
    MINE.gmeta = Object.create(null);
    MINE.reg = [];
    MINE.slot = { bar: 0, ic: 0 };
    MINE.anyIcon = false;
    MINE.anyMark = false;
    if (!MINE.on) {
      laid.projects = null;
      MINE.root = Object.create(null);
      MINE.shown = Object.create(null);
      MINE.was = Object.create(null);
      MINE.scanName = Object.create(null);
      return { raw, groups };
    }
    if (!again) showNames(raw, doc);
    laid.marks = (again && marksAfterChange(before, doc.projects)) || countMarks(doc.projects);
    if (laid.marks.bar) {
      MINE.slot.bar = 7;
      MINE.anyMark = true;
    }
    if (laid.marks.ic) {
      MINE.slot.ic = 17;
      MINE.anyIcon = true;
      MINE.anyMark = true;
    }
    (Array.isArray(groups) ? groups : []).forEach((g, i) => {
      if (!g || typeof g.name !== 'string' || !g.name || !Array.isArray(g.members)) return;
      MINE.reg.push({ id: regId(g, i), name: g.name, members: g.members.map(String) });
    });
    const out = [];
    const mineKeys = new Set();
    if (MINE.groupsOn) {
      for (const g of doc.groups) {
        for (const k of g.members) mineKeys.add(k);
        const members = g.members.filter((k) => own(MINE.scanName, k)).map((k) => MINE.scanName[k]);
        MINE.gmeta[g.id] = { mine: true, colour: g.colour || null, hue: hueOk(g.hue) ? g.hue : null, tint: tintOf(g), icon: g.icon || null };
        if (members.length > 1) MINE.anyIcon = true;
        out.push({ id: g.id, name: g.name, members });
      }
    }
    for (const g of MINE.reg) {
      if (userGroup(g.id) || doc.registry_off.includes(g.id)) continue;
      const members = g.members.filter((name) => {
        const key = own(MINE.root, name) ? MINE.root[name] : null;
        if (key === null) return true;
        const rec = doc.projects[key];
        return !mineKeys.has(key) && !(rec && rec.nogroup);
      });
      MINE.gmeta[g.id] = { mine: false };
      out.push({ id: g.id, name: g.name, members });
    }
    return { raw, groups: keptGroups(out) };
  }

  // The groups handed out last, handed out again while the new ones are the
  // same: what the page keeps by its inputs (the tray's model) then stays
  // kept across rebuilds that change nothing of the groups.
  let handedGroups = [];

  function keptGroups(groups) {
    const same = groups.length === handedGroups.length && groups.every((g, i) => {
      const was = handedGroups[i];
      return g.id === was.id && g.name === was.name && g.members.length === was.members.length
        && g.members.every((name, j) => name === was.members[j]);
    });
    if (!same) handedGroups = groups;
    return handedGroups;
  }

  // How many of the projects on show carry a colour bar, and how many an icon.
  function countMarks(projects) {
    const marks = { bar: 0, ic: 0 };
    for (const key in MINE.shown) addMarks(marks, projects[key], 1);
    return marks;
  }

  function addMarks(marks, rec, sign) {
    if (!rec) return;
    if (own(COLOUR_LABEL, rec.colour) || hueOk(rec.hue)) marks.bar += sign;
    if (iconKey(rec.icon)) marks.ic += sign;
  }

  // The counts after a change of some records over the same projects on
  // show: the changed records' marks taken back and given again, instead of
  // counting thousands of records; none when the change is not known.
  function marksAfterChange(before, projects) {
    if (!before.marks || before.projects !== projects || !before.since) return null;
    if (!before.since.size) return before.marks;
    const marks = { bar: before.marks.bar, ic: before.marks.ic };
    for (const [key, rec] of before.since) {
      if (!(key in MINE.shown)) continue;
      addMarks(marks, rec, -1);
      addMarks(marks, projects[key], 1);
    }
    return marks;
  }

  // The names of the records laid over (before: the layer as laid) and of
  // next are the same: over the same map, those of the records written
  // since; over another, every record (records are shared between maps
  // until a change copies them).
  function namesSame(before, next) {
    const prev = before.projects;
    const since = before.since;
    if (!since) return false;
    const nameIn = (rec) => (rec ? rec.name : undefined);
    if (prev === next) {
      for (const [k, a] of since) {
        const b = own(next, k) ? next[k] : undefined;
        if (a !== b && nameIn(a) !== nameIn(b)) return false;
      }
      return true;
    }
    const then = (k) => (since.has(k) ? since.get(k) : prev[k]);
    for (const k in next) {
      const a = then(k);
      const b = next[k];
      if (a !== b && nameIn(a) !== nameIn(b)) return false;
    }
    for (const k in prev) if (!(k in next) && nameIn(then(k))) return false;
    for (const k of since.keys()) if (!(k in next) && nameIn(since.get(k))) return false;
    return true;
  }

  // Projects in the scan's order, keyed by root (by name without one): a
  // name of the user's is shown only when no project of the scan is called
  // so and no earlier one took it.
  function showNames(raw, doc) {
    MINE.root = Object.create(null);
    MINE.shown = Object.create(null);
    MINE.was = Object.create(null);
    MINE.scanName = Object.create(null);
    const projects = raw && Array.isArray(raw.projects) ? raw.projects : [];
    const scanNames = new Set();
    for (const p of projects) if (p && typeof p.name === 'string') scanNames.add(p.name);
    const used = new Set();
    for (const p of projects) {
      if (!p || typeof p.name !== 'string') continue;
      const key = typeof p.root === 'string' && p.root ? p.root : p.name;
      if (MINE.scanName[key] !== undefined) continue;
      MINE.scanName[key] = p.name;
      MINE.root[p.name] = key;
      const rec = doc.projects[key];
      let shown = p.name;
      if (rec && rec.name && rec.name !== p.name && !scanNames.has(rec.name) && !used.has(rec.name)) {
        shown = rec.name;
        MINE.was[shown] = p.name;
      }
      used.add(shown);
      MINE.shown[key] = shown;
    }
  }

  // --- order: pins first, the user's groups as bands ---

  function pinIndex(key) {
    return MINE.on ? MINE.doc.pins.indexOf(key) : -1;
  }

  function itemKey(item) {
    return item.kind === 'group' ? 'g:' + item.id : item.key || item.name;
  }

  function order(items) {
    if (!MINE.on || !Array.isArray(items)) return;
    for (let i = 0; i < items.length; i++) {
      const item = items[i];
      if (item.kind !== 'project' || !item.gid || !MINE.gmeta[item.gid] || !MINE.gmeta[item.gid].mine) continue;
      const merged = typeof VornaModel === 'object' && VornaModel ? VornaModel.mk(item.group, item.p.ss, { count: 1, activityMembers: [item.p], root: null }) : item.p;
      items[i] = { kind: 'group', key: 'g:' + item.gid, id: item.gid, name: item.group, p: merged, members: [item.p] };
    }
    const pins = MINE.doc.pins;
    if (!pins.length) return;
    const rank = (key) => {
      const at = pins.indexOf(key);
      return at < 0 ? Infinity : at;
    };
    for (const item of items) {
      if (item.kind !== 'group' || !Array.isArray(item.members)) continue;
      const place = new Map(item.members.map((p, i) => [p, i]));
      item.members.sort((a, b) => (rank(a.root || a.name) - rank(b.root || b.name)) || (place.get(a) - place.get(b)));
    }
    const place = new Map(items.map((item, i) => [item, i]));
    items.sort((a, b) => {
      const ra = rank(itemKey(a));
      const rb = rank(itemKey(b));
      if (ra !== rb) return ra < rb ? -1 : 1;
      return place.get(a) - place.get(b);
    });
  }

  // --- a project's look ---

  function ident(key) {
    const rec = MINE.doc.projects[key] || null;
    const grp = MINE.groupsOn ? groupOfKey(key) : null;
    const ic = rec && rec.icon && typeof rec.icon.s === 'string' && iconOk(rec.icon.s) ? rec.icon.s : null;
    return {
      rec, grp, icon: ic, ink: inkOfRecord(rec), tint: tintOf(rec) || (grp ? tintOf(grp) : ''), pin: pinIndex(key),
    };
  }

  // A mark's place: row, chip, reader, key, well. The class and the style
  // of one masked element, or null when there is nothing to show.
  function mark(key, where) {
    if (!MINE.on) return null;
    const look = ident(key);
    if (look.icon) {
      return {
        c: 'pi sy' + (look.ink ? ' c' : '') + ' z-' + where,
        s: (look.ink ? 'color:' + look.ink + ';' : '') + '--ps:' + iconMask(look.icon),
        icon: look.icon, ink: look.ink,
      };
    }
    if (where === 'well' || ((where === 'row' || where === 'key') && MINE.anyIcon)) return { c: 'pi e z-' + where, s: '', icon: null, ink: '' };
    return null;
  }

  function markHTML(key, where) {
    const m = mark(key, where);
    return m ? '<i class="pid ' + m.c + '" style="' + esc(m.s) + '" aria-hidden="true"></i>' : '';
  }

  // The name cell of a lanes row: the bar and the icon before the name, the
  // pin after it, and what the tooltip adds.
  function cell(p) {
    if (!MINE.on || !p) return null;
    const key = typeof p.root === 'string' && p.root ? p.root : p.name;
    const look = ident(key);
    let pre = '';
    if (MINE.slot.bar) pre += look.tint ? '<i class="mbar" style="background:' + esc(look.tint) + '"></i>' : '<i class="mbar e"></i>';
    if (MINE.slot.ic) pre += look.icon ? '<span class="mico"' + (look.ink ? ' style="color:' + esc(look.ink) + '"' : '') + '>' + iconSVG(look.icon, 12, 2) + '</span>' : '<span class="mico e"></span>';
    const shown = own(MINE.shown, key) ? MINE.shown[key] : p.name;
    let tip = '';
    if (shown !== p.name) tip += ' \u00b7 its own name: ' + p.name;
    if (look.pin >= 0) tip += ' \u00b7 pinned';
    const open = !!(MINE.ui.menu && MINE.ui.menu.key === key);
    const more = '<button type="button" class="rmore mine-more" data-key="' + esc(key) + '" aria-haspopup="menu" aria-expanded="' + open
      + '" aria-label="' + esc('More for ' + shown + ': pin, rename, color, icon, group, hide') + '" title="Pin, rename, color, icon, group, hide (or right-click the name)">\u22ef</button>';
    return {
      name: shown, pre, post: look.pin >= 0 ? '<i class="mpin" aria-hidden="true"></i>' : '', ink: look.ink, tip, key, more,
      dx: MINE.slot.bar + MINE.slot.ic,
    };
  }

  // A band's label: its icon, name and pin.
  function groupLabel(group) {
    if (!MINE.on || !group) return null;
    const meta = MINE.gmeta[group.id];
    const g = userGroup(group.id);
    const ic = g && g.icon && iconOk(g.icon.s) ? iconSVG(g.icon.s, 11, 2) : '';
    const pinned = pinIndex('g:' + group.id) >= 0;
    return { html: ic + esc(group.name) + (pinned ? '<i class="mpin" aria-hidden="true"></i>' : ''), tint: meta && meta.tint ? meta.tint : '' };
  }

  // --- the list view's and the band's questions ---

  let listGroups = { from: null, byName: new Map() };

  function listGroup(name) {
    if (!MINE.on || !MINE.groupsOn) return null;
    const doc = MINE.doc;
    if (listGroups.from !== doc || listGroups.rev !== MINE.rev) {
      const byName = new Map();
      for (const g of doc.groups) {
        const tint = tintOf(g);
        const folded = MINE.fold.has(g.id);
        const ink = inkOfRecord(g);
        const groupIcon = g.icon && iconOk(g.icon.s) ? g.icon.s : null;
        const entry = {
          id: g.id, name: g.name, tint, ink, pin: pinIndex('g:' + g.id), folded, mine: true,
          icon: (open) => groupMark('key', open, ink, groupIcon),
        };
        for (const k of g.members) {
          const scan = own(MINE.scanName, k) ? MINE.scanName[k] : null;
          if (scan !== null) byName.set(scan, entry);
        }
      }
      listGroups = { from: doc, rev: MINE.rev, byName };
    }
    return listGroups.byName.get(name) || null;
  }

  // The detail's header for a project: its icon, the name it goes by in
  // its ink, and beside a name of the user's the scan's own.
  function head(p) {
    if (!MINE.on || !p || typeof p.name !== 'string') return null;
    const key = typeof p.root === 'string' && p.root ? p.root : p.name;
    const look = ident(key);
    const shown = own(MINE.shown, key) ? MINE.shown[key] : p.name;
    if (shown === p.name && !look.ink && !look.icon) return null;
    let html = look.icon ? '<span class="mico"' + (look.ink ? ' style="color:' + esc(look.ink) + '"' : '') + '>' + iconSVG(look.icon, 12, 2) + '</span>' : '';
    html += '<span class="mnt"' + (look.ink ? ' style="color:' + esc(look.ink) + '"' : '') + '>' + esc(shown) + '</span>';
    if (shown !== p.name) {
      html += '<span class="mwas" title="' + esc('This project\u2019s own name. Yours is only shown here in Dador Vorna.') + '">' + esc(p.name) + '</span>';
    }
    return html;
  }

  // A group's mark as a drawing part: its own icon, else a folder, open or
  // closed as its line is; none until the icon set is there.
  function groupMark(where, open, ink, icon) {
    const id = icon || (open ? 'folder-open' : 'folder');
    if (!iconOk(id)) return null;
    return ['i', 'pid pi sy' + (ink ? ' c' : '') + ' z-' + where, '', (ink ? 'color:' + ink + ';' : '') + '--ps:' + iconMask(id)];
  }

  // A list row's look: the name shown, its ink and its icon mark.
  function listLook(row) {
    if (!MINE.on || !row) return null;
    const key = row.root || (MINE.root[row.name] !== undefined ? MINE.root[row.name] : row.name);
    const look = ident(key);
    const name = MINE.shown[key] !== undefined ? MINE.shown[key] : row.name;
    const m = mark(key, 'row');
    if (name === row.name && !look.ink && !m) return null;
    return { name, ink: look.ink, mark: m ? { c: m.c, s: m.s } : null };
  }

  function pinAtName(name) {
    if (!MINE.on) return -1;
    const key = own(MINE.root, name) ? MINE.root[name] : name;
    return pinIndex(key);
  }

  // For the band: the pin, the icon as a drawn part, the ink, and the
  // project's own colour for its balls and legend dot (its group's is the
  // band's to find).
  function keyMark(key) {
    if (!MINE.on) return { pin: -1, icon: null, ink: '', tint: '' };
    const look = ident(key);
    const m = mark(key, 'key');
    const name = own(MINE.shown, key) ? MINE.shown[key] : null;
    return { pin: look.pin, icon: m && m.icon ? ['i', 'pid ' + m.c, '', m.s] : null, ink: look.ink, tint: tintOf(look.rec), name };
  }

  function inkOf(key) {
    return MINE.on ? ident(key).ink : '';
  }

  // --- folding a user group's line in the list ---

  function readFold() {
    try {
      const text = typeof window !== 'undefined' && window.localStorage ? window.localStorage.getItem(FOLD_KEY) : null;
      const list = text ? JSON.parse(text) : [];
      return new Set(Array.isArray(list) ? list.filter((x) => typeof x === 'string') : []);
    } catch (error) {
      return new Set();
    }
  }

  function writeFold(also) {
    const alive = new Set(MINE.doc.groups.map((g) => g.id).concat(Object.keys(MINE.gmeta)));
    if (also) alive.add(also);
    const kept = Array.from(MINE.fold).filter((id) => alive.has(id));
    try {
      if (typeof window !== 'undefined' && window.localStorage) window.localStorage.setItem(FOLD_KEY, JSON.stringify(kept));
    } catch (error) {
      // A full storage only forgets the folds.
    }
  }

  function foldGroup(id, on) {
    if (!MINE.on) return;
    const fold = on === undefined ? !MINE.fold.has(id) : !!on;
    if (fold) MINE.fold.add(id);
    else MINE.fold.delete(id);
    MINE.rev++;
    writeFold(id);
    redraw();
  }

  // --- the stand-in scenes' illustration ---

  const STANDIN_FOLDED = 'mlook2';

  // The illustration laid over the stand-in projects for pictures, already
  // tidy and the same for the same scene name: three pins, two named
  // projects, colours and icons; the group scenes add two groups of the
  // user's and switch the registry's off, the colour scenes give hues, the
  // picker's scenes recent icons.
  function standinDoc(scene) {
    const SN = typeof VornaStandin === 'object' && VornaStandin ? VornaStandin.SN : null;
    if (!SN) return empty();
    const name = String(scene || '');
    const at = (project) => '/Users/example/code/' + project;
    const projects = {
      [at(SN.site)]: { name: 'Shop', colour: 'blue', icon: { s: 'store' } },
      [at(SN.family)]: { name: 'Handbook', colour: 'sky', icon: { s: 'book' } },
      [at(SN.dense)]: { colour: 'violet', icon: { s: 'star' } },
      [at(SN.many)]: { icon: { s: 'zap' } },
      [at(SN.game)]: { icon: { s: 'palette' } },
      [at(SN.old)]: { colour: 'slate' },
    };
    if (name.startsWith('minecolor')) {
      projects[at(SN.many)] = { hue: 20, icon: { s: 'zap' } };
      projects[at(SN.api)] = { hue: 55 };
      projects[at(SN.notes)] = { hue: 145 };
      projects[at(SN.game)] = { hue: 190, icon: { s: 'palette' } };
      projects[at(SN.family)] = { name: 'Handbook', hue: 335, icon: { s: 'book' } };
    }
    const doc = { version: 1, icons: 'lucide', pins: [at(SN.site), at(SN.family), at(SN.left)], projects, groups: [], registry_off: [] };
    if (name === 'minegroups' || name === 'minesettings') {
      doc.groups = [
        { id: 'mlook1', name: 'Client work', colour: 'indigo', icon: { s: 'briefcase' }, members: [at(SN.long), at(SN.game), at(SN.more[0])] },
        { id: STANDIN_FOLDED, name: 'Experiments', colour: 'sky', icon: { s: 'flask-conical' }, members: [at(SN.more[4]), at(SN.quietB)] },
      ];
      doc.registry_off = ['ex', 'exq'];
    }
    if (name.startsWith('minepicker')) doc.recent_icons = ['store', 'rocket', 'clapperboard', 'database', 'compass'].map((id) => ({ s: id }));
    return tidy(doc);
  }

  // The scene's illustration in place of the document, saved; not a change
  // of the person's (no undo step, no fold remembered). The second group
  // shows folded, the first open.
  function showStandin(scene) {
    if (!MINE.on) return false;
    MINE.doc = standinDoc(scene);
    MINE.undo = [];
    MINE.undoTag = null;
    MINE.rev++;
    needIcons();
    const rows = typeof VornaRows === 'object' && VornaRows && typeof st !== 'undefined' && st && st.gs ? VornaRows : null;
    for (const g of MINE.doc.groups) {
      const folded = g.id === STANDIN_FOLDED;
      if (folded) MINE.fold.add(g.id);
      else MINE.fold.delete(g.id);
      if (rows) rows.toggleGroup(g.id, folded);
    }
    save();
    // The bands' folds moved with the document: everything is laid out again.
    if (typeof refresh === 'function') refresh(true);
    redrawSettings();
    VornaHooks.call('mineRedrawn');
    return true;
  }

  // --- Ctrl+Z ---

  function inText(node) {
    if (!node || !node.tagName) return false;
    const tag = node.tagName.toLowerCase();
    if (tag === 'textarea' || tag === 'select' || node.isContentEditable) return true;
    if (tag !== 'input') return false;
    return !['range', 'checkbox', 'radio', 'button'].includes(String(node.type).toLowerCase());
  }

  function onKey(e) {
    if (!MINE.on || typeof e.key !== 'string' || e.key.toLowerCase() !== 'z' || !(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return;
    if (typeof st !== 'undefined' && st && st.closed) return;
    if (!MINE.undo.length || inText(document.activeElement)) return;
    e.preventDefault();
    e.stopPropagation();
    if (undo() && typeof VornaMulti === 'object' && VornaMulti) VornaMulti.toast('Undone', 1400);
  }

  if (typeof document !== 'undefined' && window.addEventListener) window.addEventListener('keydown', onKey, true);

  // --- joining the page ---

  const hooks = {
    mineBoot: (b) => use(b && b.mine),
    mineApply: apply,
    mineOrder: order,
    minePinned: (key) => pinIndex(key) >= 0,
    minePinAt: pinAtName,
    mineListGroup: listGroup,
    mineMark: mark,
    mineInkOf: inkOf,
    mineKeyMark: keyMark,
    mineFoldGroup: foldGroup,
    mineNameOf: nameOf,
    mineTidy: tidy,
    mineCell: cell,
    mineGroupLabel: groupLabel,
    mineListLook: listLook,
    mineOrderKey: orderKey,
    mineHead: head,
  };
  for (const [name, fn] of Object.entries(hooks)) VornaHooks.register(name, fn);
  VornaHooks.register('MINE', MINE);
  if (typeof window !== 'undefined') {
    window.__mine = MINE;
    window.__mineOps = OPS;
    // The scenes' and the spelling step's illustration, as the scoreboard reads it.
    window.__mineStandinDoc = standinDoc('');
  }

  return Object.freeze({
    MINE, OPS, COLOURS, COLOUR_LABEL, HUES, SWATCHES, NAMED_HUE, TAKEN,
    tidy, canon, isPlain, use, save, change, undo, apply, order, nameOf, keyOfName, regId, collapse, lastPart,
    tintOf, inkOfRecord, tintName, hueOfRecord, hueOk, ident, mark, markHTML, cell, groupLabel, userGroup, groupOfKey, regGroup,
    iconOk, iconSVG, iconMask, iconList, iconOf, migrateDoc, migrate, needIcons, needTags, redraw, standinDoc, showStandin,
    whenTags: (fn) => ICONS.waiting.push(fn),
    // The facts kept of a document's records and the same worked out afresh.
    recordFacts: (doc) => ({ kept: factsOf(doc.projects), fresh: freshFacts(doc.projects) }),
    // The saves sent so far, answered.
    whenSaved: () => saving,
    setClock: (fn) => { clock = typeof fn === 'function' ? fn : () => Date.now(); },
  });
})();
