// The idle pages: the page reports once it is loaded and painted, and again whenever its
// visibility changes (the window minimised, covered or shown again), so that the benchmark knows
// what the engine made of each state. Nothing else runs unless the page asks for its clock.
(function () {
  'use strict';
  const report = (data) => fetch('/report', { method: 'POST', body: JSON.stringify(data) });
  report({
    kind: 'first-script',
    t: performance.timeOrigin + performance.now(),
    navigationStart: performance.timeOrigin,
    shell: typeof window.__SHELL_INTERNALS__ === 'object',
    view: { visibility: document.visibilityState, width: innerWidth, height: innerHeight },
  });
  addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => {
    report({ kind: 'loaded', t: performance.timeOrigin + performance.now() });
  })));
  document.addEventListener('visibilitychange', () => {
    report({ kind: 'visibility', state: document.visibilityState });
  });
  // A clock that changes what is on screen once a second, as a page showing a timer does.
  if (document.documentElement.dataset.timer === '1') {
    const clock = document.getElementById('clock');
    setInterval(() => { clock.textContent = new Date().toLocaleTimeString(); }, 1000);
  }
})();
