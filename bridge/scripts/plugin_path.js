Object.defineProperty(window.__SHELL_INTERNALS__.plugins, 'path', {
  value: { sep: __TEMPLATE_path_sep__, delimiter: __TEMPLATE_path_delimiter__ },
});
