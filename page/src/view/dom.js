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

// A selector that finds an element again after the board is redrawn: tag
// names with ":nth-of-type" up to the nearest ancestor with an id.
export function cssPath(element) {
  if (!element || element.nodeType !== 1) return "";
  const steps = [];
  for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
    let step = node.tagName.toLowerCase();
    if (node.id) {
      steps.unshift(step + "#" + node.id);
      break;
    }
    let earlier = 0;
    for (let sibling = node.previousElementSibling; sibling; sibling = sibling.previousElementSibling) {
      if (sibling.tagName === node.tagName) earlier++;
    }
    if (earlier > 0) step += ":nth-of-type(" + (earlier + 1) + ")";
    steps.unshift(step);
  }
  return steps.join(" > ");
}
