// What the soak and fault pages share: invocations on either transport with the answer each must
// get, tallies of how they settled, and reports to the test server. Nothing here keeps a record
// per call: a page that makes a hundred thousand calls must not grow by its own bookkeeping.
//
// Each page records the console's warnings from its first inline script on (window.WARNED, see
// prelude.js): a warning about an answer for a callback the document does not know means that an
// answer reached a document that never made the call.
'use strict';
window.S = (() => {
  const internals = window.__SHELL_INTERNALS__;
  const realFetch = window.fetch.bind(window);
  const stringify = JSON.stringify;
  let key = null;

  // The invoke key, picked up from the page's own first invocation over the scheme, as any page
  // could: the hand-made messages below carry it.
  window.fetch = function (url, init) {
    if (key === null && String(url).startsWith('ipc:') && init && init.headers)
      key = new Headers(init.headers).get('Shell-Invoke-Key');
    return realFetch(url, init);
  };

  // The commands called, each with the refusal it must get in this build: an application command
  // of the hub's own origin, a command of a group the hub has no grant for, and the one command
  // that passes, without the data it asks for.
  const CASES = [
    { cmd: 'plugin:window|inner_size',
      expect: 'Command plugin:window|inner_size not allowed by ACL' },
    { cmd: 'soak_app_command', expect: 'Command soak_app_command not found' },
    { cmd: 'plugin:__SHELL_CHANNEL__|fetch', options: { headers: { 'Shell-Channel-Id': '0' } },
      expect: 'data not found' },
  ];

  const MIB = 1 << 20;
  const bytes = new Uint8Array(MIB);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 255;
  const text = { text: 'b'.repeat(MIB) };
  // The payload of call number i: small, or every `bigEvery`-th a 1 MiB body. Over the scheme
  // these are alternately raw bytes (an octet-stream body) and JSON text; posted, bytes become a
  // JSON array of numbers 3.6 times their size that takes well over a tenth of a second to make and
  // read, so only one in ten posted bodies is bytes and the others are 1 MiB of JSON text.
  const payload = (i, bigEvery, how) => {
    if (!bigEvery || i % bigEvery !== bigEvery - 1)
      return { i, label: 'soak', flags: [true, false, null] };
    const big = Math.floor(i / bigEvery);
    if (how === 'scheme') return big % 2 === 1 ? bytes : text;
    return big % 10 === 9 ? bytes : text;
  };

  // The message the page's transport script posts once the scheme has failed, made by hand: the
  // same JSON with the same replacer, so that one document can have calls in flight on both
  // transports at once.
  const encode = (value) => stringify(value, (_k, v) => {
    if (v instanceof Uint8Array) return Array.from(v);
    return v;
  });
  const posted = (cmd, data, options) => new Promise((resolve, reject) => {
    if (key === null) throw new Error('no invoke key yet: make one call over the scheme first');
    const callback = internals.transformCallback((r) => {
      resolve(r);
      internals.unregisterCallback(error);
    }, true);
    const error = internals.transformCallback((e) => {
      reject(e);
      internals.unregisterCallback(callback);
    }, true);
    window.ipc.postMessage(encode({ cmd, callback, error, payload: data,
      options: { ...options, customProtocolIpcBlocked: true }, __SHELL_INVOKE_KEY__: key }));
  });

  // Counts of calls made, settled as expected, settled otherwise (with the first such outcome), and
  // still waiting; `lastSettled` is when the latest one settled.
  const tally = { made: 0, ok: 0, faults: 0, firstFault: null, pending: 0, lastSettled: 0 };

  // One call: `how` is 'scheme' or 'post', the document's own transport (`invoke`), or 'posted',
  // a message made by hand. Resolves once settled, to whether it got its refusal.
  const call = (how, i, bigEvery) => {
    const c = CASES[i % CASES.length];
    const data = payload(i, bigEvery, how);
    tally.made++;
    tally.pending++;
    const sent = how === 'posted' ? posted(c.cmd, data, c.options)
      : internals.invoke(c.cmd, data, c.options);
    const settled = (fault) => {
      tally.pending--;
      tally.lastSettled = performance.now();
      if (fault === null) {
        tally.ok++;
        return true;
      }
      tally.faults++;
      if (tally.firstFault === null) tally.firstFault = `${how} ${c.cmd}: ${fault}`;
      return false;
    };
    return sent.then(
      (value) => settled(`resolved with ${stringify(value)}`),
      (reason) => settled(reason === c.expect ? null
        : `rejected with ${stringify(String(reason))}`));
  };
  const sequential = async (how, n, bigEvery, from = 0) => {
    for (let i = 0; i < n; i++) await call(how, from + i, bigEvery);
  };
  const burst = (how, n, bigEvery, from = 0) =>
    Promise.all(Array.from({ length: n }, (_, i) => call(how, from + i, bigEvery)));

  const report = (data) => realFetch('/report', { method: 'POST', body: stringify(data) });
  const fail = (error) => report({ pageError: String(error && error.stack ? error.stack : error) });
  window.addEventListener('error', (event) => fail(event.error || event.message));
  window.addEventListener('unhandledrejection', (event) => fail(event.reason));

  // What the page can tell of its own state: its tallies, the callbacks still registered, and the
  // warnings it saw.
  const state = () => ({ ...tally, callbacksLeft: internals.callbacks.size,
    strays: window.WARNED.strays.slice(0, 5), strayCount: window.WARNED.strays.length,
    fallbackWarnings: window.WARNED.fallback, otherWarnings: window.WARNED.other.slice(0, 5) });

  // Reports a call that has been waiting for `seconds` with nothing settling meanwhile: a lost
  // answer shows as this, instead of as a page that says nothing. `unwatch` stops it.
  let watching = null;
  const watch = (seconds) => {
    watching = setInterval(() => {
      if (tally.pending > 0 && performance.now() - tally.lastSettled > seconds * 1000)
        report({ kind: 'stuck', href: location.href, ...state() });
    }, seconds * 1000);
  };
  const unwatch = () => clearInterval(watching);

  const get = async (path) => (await realFetch(path)).json();

  return { call, sequential, burst, posted, report, fail, state, watch, unwatch, get, tally, CASES,
    MIB, realFetch, stringify, key: () => key };
})();
