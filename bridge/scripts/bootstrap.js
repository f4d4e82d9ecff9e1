// The global flag and the object every later start-up script adds its members to.
(function () {
  'use strict';
  Object.defineProperty(window, 'isShell', { value: true });
  if (!window.__SHELL_INTERNALS__) {
    Object.defineProperty(window, '__SHELL_INTERNALS__', { value: { plugins: {} } });
  }
})();
