// Small DOM helpers shared by the page's behaviour modules.

// The nearest element at or above `node` that satisfies `predicate`.
export function parentWhere(node, predicate) {
  for (let element = node; element; element = element.parentElement) {
    if (element.nodeType === 1 && predicate(element)) return element;
  }
  return undefined;
}

export const byId = (id) => document.getElementById(id);

// Whether keys pressed on `element` are typing: a text field, a text area
// or editable content.
export function isTextEntry(element) {
  if (!element || element.nodeType !== 1) return false;
  if (element.isContentEditable || element.tagName === "TEXTAREA") return true;
  if (element.tagName !== "INPUT") return false;
  return !["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"].includes(element.type);
}
