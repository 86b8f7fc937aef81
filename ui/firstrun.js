// --- first-run notices: the empty state's Rescan, and the update offers the
// scheduler found by itself, shown once when the window is next open ---
// uses: VornaHooks, VornaLanesView, VornaMulti, VornaSettings

const VornaFirstRun = (function () {
  const RESCAN_BUSY_MS = 1500;
  const OFFER_AFTER_OPEN_MS = 450;

  // The notice waiting to be shown: { status, offered, installed? }.
  let ready = null;
  // Grows with every update event taken; tells a late answer from a fresh one.
  let epoch = 0;

  function live() {
    return typeof win !== 'undefined' && !!win && typeof invoke === 'function';
  }

  function windowOpen() {
    return typeof st !== 'undefined' && !!st && !st.closed;
  }

  function redraw() {
    updateBadge();
    if (SETP.open) VornaSettings.renderSettings();
  }

  // --- the empty state's Rescan ---

  function rescan(control) {
    if (control.hasAttribute('data-busy')) return;
    control.setAttribute('data-busy', '1');
    control.textContent = 'Looking…';
    invoke('request_scan').catch(() => {});
    setTimeout(() => {
      if (!control.isConnected) return;
      control.innerHTML = '<u>Rescan</u>';
      control.removeAttribute('data-busy');
    }, RESCAN_BUSY_MS);
  }

  function rescanControl(event) {
    const target = event.target && event.target.closest ? event.target.closest('.empty.fr .rescan') : null;
    return target && win.contains(target) ? target : null;
  }

  function onRescanClick(event) {
    const control = rescanControl(event);
    if (!control) return;
    event.stopPropagation();
    rescan(control);
  }

  function onRescanKey(event) {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const control = rescanControl(event);
    if (!control) return;
    event.stopPropagation();
    event.preventDefault();
    rescan(control);
  }

  // --- update notices ---

  function offer() {
    if (!ready || ready.offered || !windowOpen() || UPD.busy) return false;
    ready.offered = true;
    if (ready.installed) restartOffer();
    else updateOffer(ready.status.message);
    return true;
  }

  function onReady(status, manual) {
    if (!status || status.state !== 'available' || !status.available || UPD.installed) return false;
    epoch++;
    const version = String(status.available);
    UPD.note = String(status.message || '');
    UPD.available = version;
    const same = ready && !ready.installed && ready.status.available === version;
    if (!same) ready = { status, offered: false };
    redraw();
    if (manual) {
      ready.offered = true;
      updateOffer(ready.status.message);
    } else offer();
    return true;
  }

  function onInstalled(payload, manual) {
    if (!payload || payload.version == null) return false;
    epoch++;
    const version = String(payload.version);
    UPD.installed = version;
    UPD.available = null;
    UPD.note = 'Dador Vorna ' + version + ' is installed. Restart to update.';
    const same = ready && ready.installed && ready.status.available === version;
    if (!same) ready = { status: { available: version }, offered: false, installed: true };
    redraw();
    if (manual) {
      ready.offered = true;
      restartOffer();
    } else offer();
    return true;
  }

  function onCleared() {
    if (UPD.installed) return false;
    epoch++;
    ready = null;
    UPD.available = null;
    UPD.note = '';
    if (document.querySelector('.toast.on .updgo') && typeof VornaMulti === 'object') VornaMulti.hideToast();
    redraw();
    return true;
  }

  // Forgets an installed update as a restart would; the self-tests put the
  // page back this way after showing the restart offer.
  function forgetInstalled() {
    UPD.installed = null;
    return onCleared();
  }

  // The picture the settings object gives, unless a newer event came first.
  function sync(settings, expected, test) {
    if (!settings || typeof settings !== 'object' || test) return false;
    if ((window.__boot && window.__boot.selftest) || (typeof st !== 'undefined' && st && st.standin)) return false;
    if (expected !== epoch || UPD.busy) return false;
    if (typeof settings.update_installed === 'string' && settings.update_installed) {
      onInstalled({ version: settings.update_installed });
    } else if (settings.update_available && typeof settings.update_available === 'object') {
      onReady(settings.update_available);
    } else if (UPD.available || UPD.installed) {
      UPD.installed = null;
      onCleared();
    }
    return true;
  }

  function onOpen() {
    const asked = epoch;
    invoke('get_settings').then((settings) => sync(settings, asked), () => {});
    setTimeout(offer, OFFER_AFTER_OPEN_MS);
  }

  // At the page's boot, after the start's own listeners: the application
  // sends an opening to the page once the page listens for it, so this
  // module must never be the first to listen.
  let listening = false;
  function boot(settings, test) {
    if (!listening) {
      listening = true;
      listen('vorna://update-ready', (status) => onReady(status));
      listen('vorna://update-installed', (payload) => onInstalled(payload));
      listen('vorna://update-cleared', () => onCleared());
      listen('vorna://open', onOpen);
    }
    return sync(settings, 0, test);
  }

  function wire() {
    win.addEventListener('click', onRescanClick, true);
    win.addEventListener('keydown', onRescanKey, true);
    VornaHooks.register('updateBoot', boot);
    VornaHooks.register('updateReady', onReady);
    VornaHooks.register('updateInstalled', onInstalled);
    VornaHooks.register('updateCleared', onCleared);
    VornaHooks.register('updateForgetInstalled', forgetInstalled);
    VornaHooks.register('updateSync', sync);
    VornaHooks.register('updateEpoch', () => epoch);
  }

  const face = Object.freeze({
    EMPTY: typeof VornaLanesView === 'object' ? VornaLanesView.EMPTY_STATE : undefined,
    onReady, onInstalled, onCleared, offer, sync,
    epoch: () => epoch,
    pending: () => !!ready && !ready.offered,
  });
  if (live()) {
    wire();
    window.__firstrun = face;
  }
  return face;
})();
