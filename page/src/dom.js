// Small DOM helpers shared by the page's behaviour modules.

// The nearest element at or above `node` that satisfies `predicate`.
export function parentWhere(node, predicate) {
  for (let element = node; element; element = element.parentElement) {
    if (element.nodeType === 1 && predicate(element)) return element;
  }
  return undefined;
}

export const byId = (id) => document.getElementById(id);
