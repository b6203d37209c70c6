// The page's shortcuts. Both listeners sit on the document in the capture
// phase, so they run before anything on the focused element.


let actions = {};

// `actions` maps the operations to their implementations. On key press:
// save(copy), openPicker(), reopenClosed(), closeOpened(), undoRedo(steps),
// nextTab(step). On key release: editorOpen(), paste(target),
// deleteCard(card, withoutAsking), duplicateCard(card), toggleColour(card,
// code), deleteList(list), duplicateList(list), copy(target), cut(target).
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

function focusFirstListTitle(section) {
  section?.querySelector(".list-title")?.focus();
}

async function onKeyUp(event) {
  if (actions.editorOpen?.()) return;
  const focused = document.activeElement;
  const command = event.ctrlKey || event.metaKey;
  switch (event.key) {
    case "ArrowUp":
      focused?.previousElementSibling?.focus();
      break;
    case "ArrowDown":
      focused?.nextElementSibling?.focus();
      break;
    case "ArrowLeft":
      focusFirstListTitle(focused?.parentElement?.previousElementSibling);
      break;
    case "ArrowRight":
      focusFirstListTitle(focused?.parentElement?.nextElementSibling);
      break;
    default:
  }
  if (event.key === "f" && event.ctrlKey) document.getElementById("search").focus();
  const card = focused?.classList?.contains("card") ? focused : null;
  const list = focused?.classList?.contains("list-title") ? focused.parentElement : null;
  if (command && event.key === "v") await actions.paste?.({ card, list });
  if (!card && !list) return;
  const erase = event.key === "Delete" || event.key === "Backspace";
  if (card) {
    if (erase) await actions.deleteCard?.(card, event.ctrlKey);
    if (command && event.key === "d") await actions.duplicateCard?.(card);
    await actions.toggleColour?.(card, event.code);
  } else {
    if (erase) await actions.deleteList?.(list);
    if (event.ctrlKey && event.key === "d") await actions.duplicateList?.(list);
  }
  if (command && event.key === "c") await actions.copy?.({ card, list });
  if (command && event.key === "x") await actions.cut?.({ card, list });
}

export function initKeys(doc) {
  doc.addEventListener("keydown", onKeyDown, { capture: true });
  doc.addEventListener("keyup", onKeyUp, { capture: true });
}

