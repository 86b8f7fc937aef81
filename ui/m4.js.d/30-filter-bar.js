// --- the filter bar ---
//
// uses: VornaHooks, VornaCatalog, VornaStrata, VornaPage

const VornaFilterBar = (function () {
  const { m4st, q, m4Win, homed, M4 } = VornaPage;

  // The list view while it is the base: it narrows itself by the words.
  function m4Strata() {
    if (typeof VornaStrata === 'undefined' || !VornaStrata || typeof VornaStrata.query !== 'function') return null;
    const on = VornaStrata.on;
    return (typeof on === 'function' ? on.call(VornaStrata) : on) ? VornaStrata : null;
  }

  // The list that takes the words itself, as { query, catalog }, or none
  // (the lanes: the history search does).
  function m4ListFilter() {
    const strata = m4Strata();
    if (strata) {
      return { query: (words) => strata.query(words), catalog: (words) => (typeof strata.catalog === 'function' ? strata.catalog(words) : null) };
    }
    return null;
  }

  function fbarEl() {
    let bar = q('.fbar');
    if (!bar) {
      bar = el('div', 'fbar', '<span class="flab">Filtering:</span><input class="fin" type="text"'
        + ' placeholder="Filter projects and sessions" aria-label="Filter projects and sessions" spellcheck="false"'
        + ' autocomplete="off" autocorrect="off" autocapitalize="off"><span class="fcount"></span>'
        + '<button type="button" class="fclr" aria-label="Clear the filter" title="Clear the filter (Esc)">×</button>');
      bar.hidden = true;
      m4Win().appendChild(bar);
      const input = bar.querySelector('.fin');
      input.addEventListener('input', () => setFilter(input.value));
      input.addEventListener('blur', () => {
        if (!input.value.trim()) clearFilter();
      });
      bar.querySelector('.fclr').addEventListener('click', () => clearFilter());
    }
    return homed(bar);
  }

  function openFilter(char) {
    const bar = fbarEl();
    const input = bar.querySelector('.fin');
    bar.hidden = false;
    if (char) input.value += char;
    input.focus();
    setFilter(input.value);
  }

  function setFilter(text) {
    const s = m4st();
    s.filter = String(text);
    clearTimeout(M4.filterTimers[0]);
    clearTimeout(M4.filterTimers[1]);
    const list = m4ListFilter();
    if (list) {
      VornaPage.setFilterTimer(0, setTimeout(() => {
        list.query(s.filter);
        updateFilterCount();
      }, 90));
      if (s.filter.trim()) {
        VornaPage.setFilterTimer(1, setTimeout(() => {
          Promise.resolve(list.catalog(s.filter)).then(updateFilterCount);
        }, 600));
      }
      return;
    }
    if (typeof VornaCatalog === 'object' && VornaCatalog) VornaCatalog.historySearch(s.filter);
    if (typeof place === 'function' && s.geo) place(s.geo);
    updateFilterCount();
  }

  function clearFilter() {
    const s = m4st();
    const bar = q('.fbar');
    if (bar) {
      bar.querySelector('.fin').value = '';
      bar.hidden = true;
    }
    const had = !!s.filter;
    s.filter = '';
    clearTimeout(M4.filterTimers[0]);
    clearTimeout(M4.filterTimers[1]);
    const list = m4ListFilter();
    if (list) {
      list.query('');
    } else if (had) {
      if (typeof VornaCatalog === 'object' && VornaCatalog) VornaCatalog.historySearch('');
      if (!s.standin && typeof refresh === 'function') refresh();
      if (typeof place === 'function' && s.geo) place(s.geo);
    }
    updateFilterCount();
  }

  function filterCountText(filter, shown, of) {
    return filter && typeof shown === 'number' && typeof of === 'number' ? shown + ' of ' + of : '';
  }

  function updateFilterCount() {
    const count = q('.fbar .fcount');
    if (!count) return;
    const s = m4st();
    const strata = m4Strata();
    const figures = strata && typeof strata.count === 'function' ? strata.count()
      : typeof filterCounts === 'function' ? filterCounts() : null;
    count.textContent = filterCountText(s.filter, figures && figures.shown, figures && figures.of);
  }

  return Object.freeze({ openFilter, setFilter, clearFilter, updateFilterCount });
})();

// The modules loaded before it reach it through the hook table.
VornaHooks.register('VornaFilterBar', VornaFilterBar);

// Page globals other modules call by name (window functions, there from the
// script's start).
function openFilter(char) {
  return VornaFilterBar.openFilter(char);
}

function setFilter(text) {
  return VornaFilterBar.setFilter(text);
}

function clearFilter() {
  return VornaFilterBar.clearFilter();
}
