// The search filter's rule: a generated style rule rather than a change to
// the cards, so it applies at once to every board drawn later and never
// reaches the file.

// A CSS string that an attribute selector compares literally with `text`.
// Quotation marks and backslashes are escaped as in a JSON literal, which CSS
// reads the same way. JSON's other escapes (\n, \t, \u0001) mean something
// else in CSS, and a raw line break would end the string and drop the rule,
// so control characters become CSS hex escapes; the space after each ends the
// escape, so a following hex digit stays part of the text.
export function cssStringLiteral(text) {
  const escaped = text.replace(/["\\\u0000-\u001f]/g, (c) =>
    c === '"' || c === "\\" ? "\\" + c : "\\" + c.charCodeAt(0).toString(16) + " ",
  );
  return '"' + escaped + '"';
}

// Fades the cards whose description and title both lack the text (ASCII
// case folding through the `i` flag) and shows the clear button. Naming
// `.card` keeps list titles, which carry the same attributes, unfiltered.
export function searchRuleText(text) {
  if (text === "") return "";
  const literal = cssStringLiteral(text);
  return (
    `.card:not([data-description*=${literal} i]):not([data-title*=${literal} i])` +
    "{opacity:0.2;height:10px;color:transparent;overflow:hidden;}" +
    `.card:not([data-description*=${literal} i]):not([data-title*=${literal} i]) + .card-face{display:none;}` +
    "#clear_search{display:block !important;}"
  );
}
