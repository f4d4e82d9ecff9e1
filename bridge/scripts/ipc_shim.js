// Webview layer: `window.ipc.postMessage(s)` hands `s` to the native message handler `ipc`.
// The handler's post function is captured here, at document start, before any page script runs,
// so a page that later replaces `window.webkit.messageHandlers.ipc.postMessage` changes nothing.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ipc;
  const post = handler
    ? handler.postMessage.bind(handler)
    : () => {
        throw new Error('the native ipc message handler is not available');
      };
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (s) => post(s),
    }),
  });
})();
