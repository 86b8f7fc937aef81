'use strict';
// The page's error list. Every later script and module may append to it;
// nothing removes an entry. It only records: each trouble still reaches the
// web view as usual.
//
// uses: nothing
window.__errs = [];

// Capturing phase: an element that fails to load (a script, an image, a
// style sheet) sends an error event that does not bubble.
window.addEventListener('error', (event) => {
  if (event.message) {
    window.__errs.push(event.message);
    return;
  }
  const element = event.target || {};
  window.__errs.push('resource failed: ' + element.src);
}, true);

window.addEventListener('unhandledrejection', (event) => {
  const reason = event.reason;
  const text = reason !== null && reason !== undefined && reason.message !== undefined ? reason.message : reason;
  window.__errs.push('rejection: ' + text);
});
