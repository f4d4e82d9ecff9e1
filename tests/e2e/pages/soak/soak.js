// The soak: `calls` invocations on the document's own transport, alternately in sequential runs of
// `burst` calls and in concurrent bursts of `burst`, every `bigEvery`-th with a 1 MiB body. After
// each run or burst the page waits for the test to read the processes' memory (/soak/mark), so
// every reading is taken with no call in flight. Then it goes on to the next page, if any.
'use strict';
(async () => {
  const config = await S.get('/soak/config');
  const params = new URLSearchParams(location.search);
  const transport = params.get('transport');
  S.watch(10);
  // One call first: on the post-message page this is where the transport leaves the scheme.
  await S.call(transport, 0, 0);
  const started = performance.now();
  let done = 0;
  while (done < config.calls) {
    const n = Math.min(config.burst, config.calls - done);
    const sequential = (done / config.burst) % 2 === 0;
    if (sequential) await S.sequential(transport, n, config.bigEvery, done);
    else await S.burst(transport, n, config.bigEvery, done);
    done += n;
    // Readings that are compared (and every `settleEvery`-th) wait for memory to settle; the
    // others are taken at once.
    const nth = done / config.burst;
    const settle = nth === 1 || done === config.calls
      || (config.settleEvery && nth % config.settleEvery === 0) ? '1' : '';
    await S.realFetch(`/soak/mark?${new URLSearchParams({ name: transport, calls: done, settle })}`,
      { method: 'POST' });
  }
  const ms = performance.now() - started;
  await S.report({ kind: 'soak-done', transport, calls: done, ms, ...S.state() });
  const next = params.get('next');
  if (next) location.href = next;
})().catch(S.fail);
