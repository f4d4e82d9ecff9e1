// Webview layer: `window.ipc.postMessage(s)` hands `s` to the native message handler `ipc`.
// The handler's post function is captured here, at document start, before any page script runs,
// so a page that later replaces `window.webkit.messageHandlers.ipc.postMessage` changes nothing.
// Where this world has no such handler, the webview layer takes posts in a world of its own, which
// reads each in the document that made it: `s` goes there as the `detail` of a `tarnwick-ipc-post`
// event of this window, dispatched at once.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ipc;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const PostEvent = CustomEvent;
  const post = handler
    ? handler.postMessage.bind(handler)
    : (s) => {
        dispatch.call(window, new PostEvent('tarnwick-ipc-post', { detail: s }));
      };
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (s) => post(s),
    }),
  });
})();
