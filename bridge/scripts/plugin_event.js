const internals = window.__SHELL_INTERNALS__;
const eventInternals = {};
Object.defineProperty(eventInternals, 'unregisterListener', {
  value: (event, eventId) => {
    const registry = window['__internal_unstable_listeners_object_id__'];
    const listeners = registry && registry[event];
    const listener = listeners && listeners[eventId];
    if (listener) {
      internals.unregisterCallback(listener.handlerId);
    }
  },
});
Object.defineProperty(window, '__SHELL_EVENT_PLUGIN_INTERNALS__', { value: eventInternals });
