// Run by each test frame: takes the key and callback ids from the page that made the frame, calls
// once by post-message and once over the scheme, and hands both answers back to that page. Its own
// answer sink stands in for the bridge, which frames do not get.
'use strict';
window.addEventListener('message', async (event) => {
  const { key, cmd, callback, error } = event.data || {};
  if (!key) return;
  const send = (data) => parent.postMessage(data, '*');
  window.__SHELL_INTERNALS__ = { runCallback: (id, value) => send({ posted: { id, value } }) };
  window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(
    { cmd, callback, error, payload: {}, __SHELL_INVOKE_KEY__: key }));
  try {
    const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd), {
      method: 'POST', body: '{}',
      headers: { 'Content-Type': 'application/json', 'Shell-Callback': String(callback),
                 'Shell-Error': String(error), 'Shell-Invoke-Key': key } });
    send({ fetched: { status: r.status, shellResponse: r.headers.get('Shell-Response'),
                      body: await r.text() } });
  } catch (e) {
    send({ fetched: { failed: String(e) } });
  }
});
parent.postMessage({ ready: self.origin }, '*');
