// Delivers one event to the page's listeners, if the page has any for it.
const internals = window.__SHELL_INTERNALS__;
Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
  value: (eventData, ids) => {
    const registry = window['__internal_unstable_listeners_object_id__'];
    const listeners = registry && registry[eventData.event];
    if (!listeners) {
      return;
    }
    for (const id of ids) {
      const listener = listeners[id];
      if (listener) {
        eventData.id = id;
        internals.runCallback(listener.handlerId, eventData);
      }
    }
  },
});
