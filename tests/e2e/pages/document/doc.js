// For the document scenarios, after /bridge/lib.js: calls by post-message with callbacks of the
// page's own, callbacks that only record that they ran, and posts with callback ids of the page's
// choosing, as a page that wants its answers to run elsewhere would send them.
'use strict';
window.D = (() => {
  const internals = () => window.__SHELL_INTERNALS__;
  const stringify = T.stringify;

  // One call by post-message, whatever transport the page's invoke would take.
  const viaPost = (cmd) => new Promise((resolve) => {
    const I = internals();
    const ok = I.transformCallback((value) => resolve({ ok: value }), true);
    const err = I.transformCallback((value) => resolve({ err: value }), true);
    window.ipc.postMessage(stringify({ cmd, callback: ok, error: err, payload: {},
                                       __SHELL_INVOKE_KEY__: T.key() }));
  });

  // One call on the page's own transport and one by post-message.
  const calls = async (name) => ({
    invoked: await T.settle(internals().invoke(name + '_invoked')),
    posted: await viaPost(name + '_posted'),
  });

  // The key, as any top-level page can have it: its first invocation carries it.
  const takeKey = async () => {
    await T.settle(internals().invoke('plugin:window|inner_size'));
    return T.key();
  };

  // `count` callbacks that record each run in `ran`; their ids.
  const ran = [];
  const watch = (count) => Array.from({ length: count }, () => {
    const id = internals().transformCallback((value) => ran.push({ id, value }), false);
    return id;
  });

  // Answers that ran here for ids this page never registered.
  const strays = () => T.seen.warn.filter((w) => w[0].includes("Couldn't find callback id"));

  // Posts `count` calls whose callback and error ids are `ids` in turn.
  const spray = (key, ids, count, cmd) => {
    for (let i = 0; i < count; i++) {
      const id = ids[i % ids.length];
      window.ipc.postMessage(stringify({ cmd, callback: id, error: id, payload: {},
                                         __SHELL_INVOKE_KEY__: key }));
    }
  };

  const shared = {
    put: (name, value) => fetch(ORIGINS.hub + '/document/shared?' + name,
                                { method: 'POST', body: stringify(value) }),
    get: (name) => fetch(ORIGINS.hub + '/document/shared?' + name).then((r) => r.json()),
  };

  return { viaPost, calls, takeKey, watch, ran, strays, spray, shared };
})();
