// The bridge pattern, frozen all the way down so the page cannot change how it is described.
const deepFreeze = (object) => {
  for (const name of Reflect.ownKeys(object)) {
    const value = object[name];
    if (value && typeof value === 'object') {
      deepFreeze(value);
    }
  }
  return Object.freeze(object);
};
Object.defineProperty(window.__SHELL_INTERNALS__, '__SHELL_PATTERN__', {
  value: deepFreeze(__TEMPLATE_pattern__),
});
