// `ipc(message)`: where `invoke` hands its messages, as the pattern says.
const internals = window.__SHELL_INTERNALS__;
const pattern = internals.__SHELL_PATTERN__.pattern;
switch (pattern) {
  case 'brownfield':
    Object.defineProperty(internals, 'ipc', {
      value: Object.freeze((message) => internals.postMessage(message)),
    });
    break;
  default:
    console.error(`[SHELL] unknown bridge pattern ${pattern}; invocations stay queued`);
    break;
}
