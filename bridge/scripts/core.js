// Callbacks, `invoke` and `convertFileSrc`.
const internals = window.__SHELL_INTERNALS__;
const osName = __TEMPLATE_os_name__;
const protocolScheme = __TEMPLATE_protocol_scheme__;

const define = (name, value) => Object.defineProperty(internals, name, { value });

define('convertFileSrc', (filePath, protocol = 'asset') => {
  const path = encodeURIComponent(filePath);
  return osName === 'windows' || osName === 'android'
    ? `${protocolScheme}://${protocol}.localhost/${path}`
    : `${protocol}://localhost/${path}`;
});

const callbacks = new Map();

const unregisterCallback = (id) => {
  callbacks.delete(id);
};

const transformCallback = (callback, once = false) => {
  const id = window.crypto.getRandomValues(new Uint32Array(1))[0];
  callbacks.set(id, (data) => {
    if (once) {
      unregisterCallback(id);
    }
    return callback && callback(data);
  });
  return id;
};

const runCallback = (id, data) => {
  const callback = callbacks.get(id);
  if (callback) {
    callback(data);
  } else {
    console.warn(
      `[SHELL] Couldn't find callback id ${id}. This can happen when the page is reloaded while ` +
        'the native side is still running an asynchronous operation.'
    );
  }
};

// Sends wait here until the pattern has installed `ipc`; its presence is polled every 50 ms.
const pending = [];
let pollTimer = null;
const send = (message) => {
  if (pending.length === 0 && 'ipc' in internals) {
    internals.ipc(message);
    return;
  }
  pending.push(message);
  if (pollTimer === null) {
    pollTimer = setInterval(() => {
      if (!('ipc' in internals)) {
        return;
      }
      clearInterval(pollTimer);
      pollTimer = null;
      for (const queued of pending.splice(0)) {
        internals.ipc(queued);
      }
    }, 50);
  }
};

const invoke = (cmd, payload = {}, options) =>
  new Promise((resolve, reject) => {
    const callback = transformCallback((result) => {
      resolve(result);
      unregisterCallback(error);
    }, true);
    const error = transformCallback((reason) => {
      reject(reason);
      unregisterCallback(callback);
    }, true);
    send({ cmd, callback, error, payload, options });
  });

define('transformCallback', transformCallback);
define('unregisterCallback', unregisterCallback);
define('runCallback', runCallback);
define('callbacks', callbacks);
define('invoke', invoke);
