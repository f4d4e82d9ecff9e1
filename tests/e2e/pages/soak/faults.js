// The fault scenarios' page. Each document asks the test what to do (/soak/next), checks that its
// own calls on both transports settle with their refusals, reports, has the test read memory, and
// then does the step's fault while calls are in flight: reloads, navigates, has the test kill its
// process, floods the shell with bad messages, or keeps calling until the test closes the window.
'use strict';
(async () => {
  S.watch(30);
  const step = await S.get('/soak/next');
  const both = (n, bigEvery) =>
    Promise.all([S.burst('scheme', n, bigEvery), S.burst('posted', n, bigEvery)]);
  // The invoke key, from a first call over the scheme.
  await S.call('scheme', 0, 0);
  if (step.check) await both(step.check, step.checkBig);
  // The test reads the processes' memory while the page waits for the answer.
  const mark = (name, settle) => S.realFetch(`/soak/mark?${new URLSearchParams(
    { name, calls: S.tally.made, settle: settle ? '1' : '' })}`, { method: 'POST' });
  await mark(step.name, step.settle);
  // Further settled readings, each after another check of its own calls: the collector may run
  // between them (the test compares the lowest).
  for (let i = 2; i <= (step.readings || 1); i++) {
    await both(step.check, step.checkBig);
    await mark(`${step.name} #${i}`, true);
  }
  const extra = {};
  if (step.trouble) {
    Object.assign(extra, await trouble(step));
    await mark(`${step.name}: after`, true);
  }
  if (step.flood) {
    Object.assign(extra, await flood());
    await mark(`${step.name}: after`, true);
    // The flood's oversized messages are garbage the collector may not have taken yet: more
    // readings after it, each after another check of the document's own calls.
    for (let i = 2; i <= (step.readingsAfter || 1); i++) {
      await both(step.check, step.checkBig);
      await mark(`${step.name}: after #${i}`, true);
    }
  }
  await S.report({ kind: 'step', name: step.name, href: location.href, ...S.state(), ...extra });

  // Calls on both transports that are still in flight when the fault comes.
  const inFlight = () => {
    S.burst('scheme', step.burst, step.bigEvery);
    S.burst('posted', step.burst, step.bigEvery);
  };
  switch (step.then) {
    case 'reload':
      inFlight();
      location.reload();
      break;
    case 'navigate':
      inFlight();
      location.href = step.to;
      break;
    case 'kill':
      inFlight();
      S.realFetch('/soak/kill');
      break;
    case 'close':
      // Calls keep coming until the window goes: a burst on each transport every 20 ms while
      // fewer than 4,000 wait.
      setInterval(() => {
        if (S.tally.pending < 4000) inFlight();
      }, 20);
      inFlight();
      S.report({ kind: 'calling', pending: S.tally.pending });
      break;
  }
})().catch(S.fail);

// Calls on both transports while the page's own requests to the hub are answered slowly, dropped
// without an answer, or cut off halfway: each request fails or succeeds on its own.
async function trouble(step) {
  const get = (path) => S.realFetch(path).then((r) => r.text()).then(
    (text) => `answered: ${text}`, (e) => `failed: ${e.name}`);
  const four = (path) => Promise.all([0, 1, 2, 3].map(() => get(path)));
  const [, , slow, dropped, cut] = await Promise.all([
    S.burst('scheme', step.burst, step.bigEvery), S.burst('posted', step.burst, step.bigEvery),
    four('/soak/slow'), four('/soak/drop'), four('/soak/cut'),
  ]);
  const distinct = (list) => [...new Set(list)];
  return { slow: distinct(slow), dropped: distinct(dropped), cut: distinct(cut) };
}

// Posts malformed, oversized and otherwise unusable messages as fast as it can, yielding only to
// let answers in, until the test says stop (/soak/flood). Each kind says how many console errors
// the shell answers it with; a posted call afterwards marks the point by which all have arrived.
async function flood() {
  const LIMIT = 16 * 1024 * 1024;
  const key = S.key();
  const message = (fields) => S.stringify({ cmd: 'plugin:window|inner_size', callback: 1, error: 2,
    payload: {}, ...fields });
  const oversized = message({ payload: 'o'.repeat(LIMIT), __SHELL_INVOKE_KEY__: key });
  const kinds = {
    notJson: { make: () => 'not json', errors: 1, per: 50 },
    wrongType: { make: () => message({ cmd: 5, __SHELL_INVOKE_KEY__: key }), errors: 1, per: 50 },
    noKey: { make: () => message({}), errors: 1, per: 50 },
    truncated: { make: () => message({ __SHELL_INVOKE_KEY__: key }).slice(0, 40), errors: 1,
      per: 50 },
    deep: { make: () => '['.repeat(100000), errors: 1, per: 1 },
    oversized: { make: () => oversized, errors: 1, per: 1 },
    notString: { make: () => ({ cmd: 'x' }), errors: 0, per: 20 },
    // Each gets one line on the shell's standard error, and no answer.
    wrongKey: { make: () => message({ __SHELL_INVOKE_KEY__: 'wrongwrongwrongwrong' }), errors: 0,
      per: 1 },
  };
  const sent = Object.fromEntries(Object.keys(kinds).map((k) => [k, 0]));
  const errorsBefore = WARNED.errors;
  const yieldToAnswers = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = resolve;
    channel.port2.postMessage(0);
  });
  let stop = false;
  const poll = setInterval(() => S.get('/soak/flood').then((r) => { stop = r.stop; }), 250);
  await S.report({ kind: 'flooding' });
  const started = performance.now();
  let batches = 0;
  while (!stop) {
    for (const [name, kind] of Object.entries(kinds)) {
      for (let i = 0; i < kind.per; i++) window.ipc.postMessage(kind.make());
      sent[name] += kind.per;
    }
    batches++;
    await yieldToAnswers();
  }
  clearInterval(poll);
  const floodMs = performance.now() - started;
  const expectedErrors = Object.entries(kinds)
    .reduce((n, [name, kind]) => n + sent[name] * kind.errors, 0);
  // Posted messages are answered in order: once this call settles, every answer to the flood is in.
  // That takes as long as the shell is behind the flood, so no call counts as stuck meanwhile (the
  // test's own timeout still stops a hang).
  S.unwatch();
  const markerStart = performance.now();
  await S.burst('posted', 10, 0);
  const errors = WARNED.errors - errorsBefore;
  return { sent, batches, expectedErrors, errors, errorTexts: WARNED.errorTexts,
    floodMs, markerMs: performance.now() - markerStart };
}
