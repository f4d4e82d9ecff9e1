// Printing goes through the bridge like any other command.
window.print = function () {
  return window.__SHELL_INTERNALS__.invoke('plugin:webview|print');
};
