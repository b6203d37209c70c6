// The page's shortcuts. Both listeners sit on the document in the capture
// phase, so they run before anything on the focused element.


let actions = {};

// `actions` maps the operations to their implementations: save(copy),
// openPicker(), reopenClosed(), closeOpened(), undoRedo(steps), nextTab(step).
export function setKeyActions(handlers) {
  actions = handlers;
}

function onKeyDown(event) {
  const command = event.ctrlKey || event.metaKey;
  if (command && event.key.toLowerCase() === "s") {
    event.preventDefault();
    actions.save?.(event.shiftKey);
  } else if (command && event.key === "o") {
    actions.openPicker?.();
  } else if (command && event.key === "T") {
    actions.reopenClosed?.();
  } else if (command && event.key === "w") {
    actions.closeOpened?.();
  } else if (command && (event.key === "z" || event.key === "Z")) {
    event.preventDefault();
    actions.undoRedo?.(event.key === "z" ? -1 : 1);
  } else if (event.ctrlKey && (event.key === "Tab" || event.code === "Tab")) {
    actions.nextTab?.(event.shiftKey ? -1 : 1);
  }
}

export function initKeys(doc) {
  doc.addEventListener("keydown", onKeyDown, { capture: true });
}

