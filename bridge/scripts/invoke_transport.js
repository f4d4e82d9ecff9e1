// Sends one invocation to the shell: an HTTP POST on the `ipc` scheme while that works, and one
// posted JSON message per invocation once it has failed in this document.
//
// The invoke key lives only in this closure, outside every function the page can reach, so no
// page-visible function's source text shows it.
(function () {
  'use strict';
  const processIpcMessage = __RAW_process_ipc_message_fn__;
  const osName = __TEMPLATE_os_name__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const invokeKey = __TEMPLATE_invoke_key__;
  const internals = window.__SHELL_INTERNALS__;

  // Webviews that serve custom schemes under http(s)://<scheme>.localhost use that form.
  const ipcBaseUrl =
    osName === 'windows' || osName === 'android' ? 'http://ipc.localhost/' : 'ipc://localhost/';
  // Linux webviews carry only the channel-data fetch (raw bodies) over the scheme.
  const useCustomProtocol = (cmd) => osName !== 'linux' || cmd === fetchChannelDataCommand;

  let customProtocolIpcFailed = false;

  function readResponse(response, callback, error) {
    const target = response.headers.get('Shell-Response') === 'ok' ? callback : error;
    const contentType = (response.headers.get('content-type') || '').split(',')[0];
    let body;
    switch (contentType) {
      case 'application/json':
        body = response.json();
        break;
      case 'text/plain':
        body = response.text();
        break;
      default:
        body = response.arrayBuffer();
        break;
    }
    return body.then((data) => ({ target, data }));
  }

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message;

    if (!customProtocolIpcFailed && useCustomProtocol(cmd)) {
      const { contentType, data } = processIpcMessage(payload);
      const headers = new Headers((options && options.headers) || {});
      headers.set('Content-Type', contentType);
      headers.set('Shell-Callback', callback);
      headers.set('Shell-Error', error);
      headers.set('Shell-Invoke-Key', invokeKey);
      fetch(ipcBaseUrl + encodeURIComponent(cmd), { method: 'POST', body: data, headers })
        .then((response) => readResponse(response, callback, error))
        .then(
          ({ target, data: result }) => internals.runCallback(target, result),
          (e) => {
            console.warn(
              'IPC custom protocol failed, Shell will now use the postMessage interface instead',
              e
            );
            customProtocolIpcFailed = true;
            sendIpcMessage(message);
          }
        );
      return;
    }

    const { data } = processIpcMessage({
      cmd,
      callback,
      error,
      options: { ...options, customProtocolIpcBlocked: customProtocolIpcFailed },
      payload,
      __SHELL_INVOKE_KEY__: invokeKey,
    });
    window.ipc.postMessage(data);
  }

  Object.defineProperty(internals, 'postMessage', {
    value: (message) => sendIpcMessage(message),
  });
})();
