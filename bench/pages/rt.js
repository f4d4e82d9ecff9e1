// Invocation round trips, measured in the page for the shell and for the bare-engine baseline.
//
// The shell: `__SHELL_INTERNALS__.invoke('plugin:window|inner_size', payload)`. The shell refuses
// every command; each refusal is counted as a completed round trip, and any other outcome is
// reported as a fault. The transport is the page's: the custom scheme on rt.html, post-message on
// rt-pm.html (whose content security policy blocks the ipc: scheme, so the first call falls back).
// The baseline: the raw equivalents, `fetch('ipc://localhost/...')` answered at once by the
// program's scheme handler, and `webkit.messageHandlers.bench.postMessage(json)` answered by a
// script the program evaluates in the page.
//
// The protocol-shaped baseline (the baseline program with --shaped): the page does what the
// shell's page scripts do around each call (two callbacks with random ids in a map, a promise, the
// payload encoded with the same replacer, the four request headers or the full message object, the
// response header read), over the baseline's raw handlers, which read and answer in the shell's
// shape. Shell minus shaped is the shell's own cost; shaped minus raw is the protocol's cost.
function shapedCall(transport, big) {
  const CMD = 'plugin:window|inner_size';
  const KEY = 'k9Gm2.xQ-7bZr+Lw0aT?';
  const callbacks = new Map();
  const register = (fn) => {
    const id = window.crypto.getRandomValues(new Uint32Array(1))[0];
    callbacks.set(id, fn);
    return id;
  };
  window.__benchCallback = (id, data) => {
    const fn = callbacks.get(id);
    if (fn) fn(data);
  };
  const encode = (value) => JSON.stringify(value, (_key, v) => {
    if (v instanceof Map) return Object.fromEntries(v.entries());
    if (v instanceof Uint8Array) return Array.from(v);
    if (v instanceof ArrayBuffer) return Array.from(new Uint8Array(v));
    if (typeof v === 'object' && v !== null && '__SHELL_TO_IPC_KEY__' in v) return v.__SHELL_TO_IPC_KEY__();
    return v;
  });
  const url = `ipc://localhost/${encodeURIComponent(CMD)}`;
  const send = (payload, ok, error) => {
    if (transport === 'post-message') {
      window.webkit.messageHandlers.bench.postMessage(encode({
        cmd: CMD, callback: ok, error, options: { customProtocolIpcBlocked: true }, payload,
        __SHELL_INVOKE_KEY__: KEY,
      }));
      return;
    }
    const raw = payload instanceof Uint8Array;
    const headers = new Headers({});
    headers.set('Content-Type', raw ? 'application/octet-stream' : 'application/json');
    headers.set('Shell-Callback', ok);
    headers.set('Shell-Error', error);
    headers.set('Shell-Invoke-Key', KEY);
    fetch(url, { method: 'POST', body: raw ? payload : encode(payload), headers })
      .then((r) => {
        const target = r.headers.get('Shell-Response') === 'ok' ? ok : error;
        const type = (r.headers.get('content-type') || '').split(',')[0];
        return (type === 'application/json' ? r.json() : r.text()).then((d) => window.__benchCallback(target, d));
      })
      .catch((e) => window.__benchCallback(error, `failed: ${String(e)}`));
  };
  return (payload) => new Promise((resolve, reject) => {
    const ok = register((d) => { callbacks.delete(ok); callbacks.delete(error); resolve(d); });
    const error = register((d) => { callbacks.delete(ok); callbacks.delete(error); reject(d); });
    send(payload, ok, error);
  }).then(
    (d) => `unexpected success: ${JSON.stringify(d)}`,
    (d) => (d && d.received > 0 && d.headers !== false ? 'ok' : `wrong answer: ${JSON.stringify(d)}`));
}

// The driver serves /bench-config (counts) and /mark (processor time of the program's processes
// around each figure), and collects everything posted to /report. When two programs run side by
// side (config.paired), each asks /turn before its warm-up and before each figure and is answered
// when it is its turn; its end mark gives the turn on.
'use strict';
(async function () {
  const report = (data) => fetch('/report', { method: 'POST', body: JSON.stringify(data) });
  // The driver reads the processor time of the program's processes when a mark arrives.
  const transport = document.documentElement.dataset.transport;
  const next = document.documentElement.dataset.next;
  const shell = typeof window.__SHELL_INTERNALS__ === 'object';
  let who = shell ? 'shell' : 'baseline';
  const mark = (data) => fetch(`/mark?${new URLSearchParams({ who, ...data })}`, { method: 'POST' });
  let paired = false;
  const turn = async (figure, rep) => {
    if (!paired) return;
    const r = await fetch(`/turn?${new URLSearchParams({ who, transport, figure, rep })}`,
      { method: 'POST' });
    if (!r.ok) throw new Error(`no turn for ${figure} ${rep}: ${await r.text()}`);
  };
  const CMD = 'plugin:window|inner_size';
  const REFUSAL = `Command ${CMD} not allowed by ACL`;

  // Evidence of the transport actually used: the shell's page script warns once when it leaves the
  // custom scheme, and the engine reports each fetch that the policy blocked.
  let fallbackWarnings = 0;
  let policyViolations = 0;
  const warn = console.warn;
  console.warn = function (...args) {
    if (String(args[0]).startsWith('IPC custom protocol failed')) fallbackWarnings++;
    return warn.apply(this, args);
  };
  document.addEventListener('securitypolicyviolation', () => policyViolations++);

  try {
    const config = await (await fetch('/bench-config')).json();
    if (!shell && config.shaped) who = 'shaped';
    paired = Boolean(config.paired);
    const small = { width: 1280, height: 860, label: 'main', flags: [true, false, null] };
    const smallText = JSON.stringify(small);
    const big = new Uint8Array(1 << 20);
    for (let i = 0; i < big.length; i++) big[i] = (i * 7) & 255;

    // One call: resolves to 'ok' (the expected answer), or to a text describing anything else.
    let call;
    if (shell) {
      const invoke = window.__SHELL_INTERNALS__.invoke;
      call = (payload) => invoke(CMD, payload).then(
        (value) => `unexpected success: ${JSON.stringify(value)}`,
        (error) => (error === REFUSAL ? 'ok' : `unexpected error: ${String(error)}`));
    } else if (config.shaped) {
      call = shapedCall(transport, big);
    } else if (transport === 'scheme') {
      const url = `ipc://localhost/${encodeURIComponent(CMD)}`;
      call = (payload) => {
        const body = payload === big ? big : smallText;
        const length = payload === big ? big.length : smallText.length;
        return fetch(url, { method: 'POST', body })
          .then((r) => r.json())
          .then((d) => (d.received === length ? 'ok' : `wrong answer: ${JSON.stringify(d)}`),
            (e) => `failed: ${String(e)}`);
      };
    } else {
      const pending = new Map();
      let nextId = 1;
      window.__benchCallback = (id, data) => {
        const resolve = pending.get(id);
        pending.delete(id);
        if (resolve) resolve(data);
      };
      const handler = window.webkit.messageHandlers.bench;
      call = (payload) => new Promise((resolve) => {
        const id = nextId++;
        pending.set(id, resolve);
        // The same JSON form the shell's page script sends for these payloads.
        handler.postMessage(JSON.stringify({ id, payload: payload === big ? Array.from(big) : payload }));
      }).then((d) => (d && d.received > 0 ? 'ok' : `wrong answer: ${JSON.stringify(d)}`));
    }

    const tally = (outcomes) => {
      const faults = outcomes.filter((o) => o !== 'ok');
      return { ok: outcomes.length - faults.length, faults: faults.length, firstFault: faults[0] || null };
    };
    const sequential = async (payload, n) => {
      const outcomes = [];
      for (let i = 0; i < n; i++) outcomes.push(await call(payload));
      return outcomes;
    };
    const concurrent = (payload, n) => Promise.all(Array.from({ length: n }, () => call(payload)));
    const pause = () => new Promise((r) => setTimeout(r, 50));

    const counts = config[transport];
    const figures = [
      { name: 'small-sequential', payload: small, mode: sequential, n: counts.small_sequential },
      { name: 'small-concurrent', payload: small, mode: concurrent, n: counts.small_concurrent },
      { name: '1mib-sequential', payload: big, mode: sequential, n: counts.big_sequential },
      { name: '1mib-concurrent', payload: big, mode: concurrent, n: counts.big_concurrent },
    ];

    // Warm-up: the transport decided (the shell's fallback happens here), code paths compiled.
    await turn('warmup', -1);
    const warmup = tally([...await sequential(small, counts.warmup), ...await sequential(big, 3),
      ...await concurrent(small, counts.warmup)]);
    await mark({ transport, figure: 'warmup', rep: -1, phase: 'end' });

    const samples = [];
    for (let rep = 0; rep < config.repetitions; rep++) {
      for (const f of figures) {
        if (!f.n) continue;
        await turn(f.name, rep);
        await pause();
        // An untimed lead-in of the same calls: the timed ones then follow this program's own
        // calls of the same figure, whatever ran before the turn (the other program's calls, or
        // this one's 1 MiB calls, which leave the machine in another state).
        const lead = tally(await f.mode(f.payload, Math.ceil(f.n * (config.lead_in || 0))));
        await mark({ transport, figure: f.name, rep, phase: 'begin' });
        const start = performance.now();
        const outcomes = await f.mode(f.payload, f.n);
        const ms = performance.now() - start;
        await mark({ transport, figure: f.name, rep, phase: 'end' });
        samples.push({
          figure: f.name, rep, n: f.n, ms, ...tally(outcomes), leadIn: lead.ok + lead.faults,
          leadInFaults: lead.faults,
        });
      }
    }
    await report({
      kind: 'rt', transport, shell, who, warmup, samples, fallbackWarnings, policyViolations,
      callbacksLeft: shell ? window.__SHELL_INTERNALS__.callbacks.size : null,
    });
  } catch (e) {
    const error = e && e.stack ? `${e}\n${e.stack}` : String(e);  // the stack alone lacks the message
    await report({ kind: 'rt-error', transport, shell, who, error });
  }
  if (next) location.href = next;
  else report({ kind: 'rt-done', who });
})();
