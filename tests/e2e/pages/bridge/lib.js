// Observers for the bridge test pages, loaded before each page's own code (after the shell's
// start-up scripts): reporting to the test server, and records of what the page side of the bridge
// did: ipc fetches, the messages it serialised for posting, console warnings and errors, and
// unhandled rejections. The invoke key is picked up from the first invocation, as any page could.
'use strict';
window.T = (() => {
  const realFetch = window.fetch.bind(window);
  const realStringify = JSON.stringify;
  const seen = { fetches: [], posted: [], warn: [], error: [], rejections: [] };
  const waiters = [];
  let key = null;

  const notify = () => {
    for (const w of waiters.splice(0)) {
      if (!w.check()) waiters.push(w);
    }
  };
  // Resolves once predicate() holds; re-checked whenever something is recorded.
  const until = (predicate) =>
    new Promise((resolve) => {
      const check = () => {
        const value = predicate();
        if (value) resolve(value);
        return value;
      };
      if (!check()) waiters.push({ check });
    });

  window.fetch = function (url, init) {
    const text = String(url);
    if (text.startsWith('ipc:')) {
      const headers = new Headers((init && init.headers) || {});
      seen.fetches.push({ url: text, callback: headers.get('Shell-Callback') });
      key = headers.get('Shell-Invoke-Key') || key;
      notify();
    }
    return realFetch(url, init);
  };
  JSON.stringify = function (value, ...rest) {
    const text = realStringify.call(this, value, ...rest);
    if (value && typeof value === 'object' && '__SHELL_INVOKE_KEY__' in value) {
      seen.posted.push(JSON.parse(text));
      key = value.__SHELL_INVOKE_KEY__;
      notify();
    }
    return text;
  };
  for (const level of ['warn', 'error']) {
    const original = console[level];
    console[level] = function (...args) {
      seen[level].push(args.map((a) => String(a)));
      notify();
      return original.apply(this, args);
    };
  }
  window.addEventListener('unhandledrejection', (event) => {
    seen.rejections.push(String(event.reason));
    notify();
  });

  const report = (data) =>
    realFetch('/report', { method: 'POST', body: realStringify(data) });
  const settle = (promise) =>
    promise.then(
      (value) => ({ ok: value }),
      (error) => ({ err: error instanceof Error ? `${error.name}: ${error.message}` : error })
    );
  const fail = (error) => report({ pageError: String(error && error.stack ? error.stack : error) });
  window.addEventListener('error', (event) => fail(event.error || event.message));

  return { seen, until, report, settle, fail, key: () => key, stringify: realStringify };
})();
