// Drag regions: a primary-button press on an element marked with `data-shell-drag-region` moves
// the window; a double press and release at the same point toggles maximise on macOS.
const osName = __TEMPLATE_os_name__;
const invoke = window.__SHELL_INTERNALS__.invoke;
const MARKER = 'data-shell-drag-region';
const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
const CLICKABLE_ROLES = new Set([
  'button',
  'link',
  'menuitem',
  'tab',
  'checkbox',
  'radio',
  'switch',
  'option',
]);

const isClickable = (element) => {
  if (CLICKABLE_TAGS.has(element.tagName)) {
    return true;
  }
  const editable = element.getAttribute('contenteditable');
  if (editable !== null && editable !== 'false') {
    return true;
  }
  const tabindex = element.getAttribute('tabindex');
  if (tabindex !== null && tabindex !== '-1') {
    return true;
  }
  const role = element.getAttribute('role');
  return role !== null && CLICKABLE_ROLES.has(role);
};

const isDragRegion = (event) => {
  const path = event.composedPath();
  for (let i = 0; i < path.length; i++) {
    const element = path[i];
    if (!(element instanceof HTMLElement)) {
      continue;
    }
    const marker = element.getAttribute(MARKER);
    if (marker === null) {
      if (isClickable(element)) {
        return false;
      }
      continue;
    }
    if (marker === 'false') {
      return false;
    }
    if (marker === 'deep') {
      return true;
    }
    if (marker === '' || marker === 'true') {
      return i === 0;
    }
  }
  return false;
};

let doublePressAt = null;

document.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2) || !isDragRegion(event)) {
    return;
  }
  if (osName === 'macos' && event.detail === 2) {
    doublePressAt = { x: event.clientX, y: event.clientY };
    return;
  }
  event.preventDefault();
  event.stopImmediatePropagation();
  invoke(
    event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging'
  );
});

if (osName === 'macos') {
  document.addEventListener('mouseup', (event) => {
    if (
      event.button === 0 &&
      event.detail === 2 &&
      doublePressAt !== null &&
      event.clientX === doublePressAt.x &&
      event.clientY === doublePressAt.y &&
      isDragRegion(event)
    ) {
      invoke('plugin:window|internal_toggle_maximize');
    }
  });
}
