import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { cssStringLiteral, searchRuleText } from "../../../page/src/rules/searchRule.js";

// Reads one CSS string token the way a style sheet's tokenizer does, so the
// tests check what the generated selector will compare with, independently
// of how it was written. Throws where a parser would drop the rule.
function readCssString(literal) {
  assert.equal(literal[0], '"', "a string starts with a quotation mark");
  let text = "";
  let i = 1;
  for (;;) {
    const c = literal[i++];
    if (c === undefined) throw new Error("the string never ends");
    if (c === '"') break;
    if (c === "\n" || c === "\r" || c === "\f") throw new Error("a raw line break ends the string badly");
    if (c !== "\\") {
      text += c;
      continue;
    }
    const hex = /^[0-9a-fA-F]{1,6}/.exec(literal.slice(i));
    if (!hex) {
      text += literal[i++];
      continue;
    }
    i += hex[0].length;
    if (/[ \t\n]/.test(literal[i] ?? "")) i++;
    const code = parseInt(hex[0], 16);
    const unusable = code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff);
    text += unusable ? "\ufffd" : String.fromCodePoint(code);
  }
  assert.equal(i, literal.length, "nothing follows the closing quotation mark");
  return text;
}

const ruleFor = (literal) =>
  `.card:not([data-description*=${literal} i]):not([data-title*=${literal} i])` +
  "{opacity:0.2;height:10px;color:transparent;overflow:hidden;}" +
  `.card:not([data-description*=${literal} i]):not([data-title*=${literal} i]) + .card-face{display:none;}` +
  "#clear_search{display:block !important;}";

describe("the search rule", () => {
  test("an empty field gives no rule", () => {
    assert.equal(searchRuleText(""), "");
  });

  test("plain text stands as a quoted literal in the rules for the card and its face", () => {
    assert.equal(
      searchRuleText("Buy milk"),
      '.card:not([data-description*="Buy milk" i]):not([data-title*="Buy milk" i])' +
        "{opacity:0.2;height:10px;color:transparent;overflow:hidden;}" +
        '.card:not([data-description*="Buy milk" i]):not([data-title*="Buy milk" i]) + .card-face{display:none;}' +
        "#clear_search{display:block !important;}",
    );
  });

  test("quotation marks, backslashes and other printable text are written as a JSON literal", () => {
    for (const text of ['say "hi"', "C:\\path\\", '\\"', "\\\\", "Éé 🟥 ✕", "a'b", "]) i] .card{color:red}", "\u007f\u2028"]) {
      assert.equal(cssStringLiteral(text), JSON.stringify(text), text);
      assert.equal(readCssString(cssStringLiteral(text)), text, text);
      assert.equal(searchRuleText(text), ruleFor(JSON.stringify(text)), text);
    }
  });

  test("control characters become CSS escapes that read back as the same text", () => {
    const cases = [
      ["a\nb", '"a\\a b"'],
      ["\tx", '"\\9 x"'],
      ["\u0001", '"\\1 "'],
      ["\r\n", '"\\d \\a "'],
      // A hex digit or a space after the escape stays part of the text.
      ["\nbad", '"\\a bad"'],
      ["\n ", '"\\a  "'],
      ["\u001f\\\"\n", '"\\1f \\\\\\"\\a "'],
    ];
    for (const [text, literal] of cases) {
      assert.equal(cssStringLiteral(text), literal, JSON.stringify(text));
      assert.equal(readCssString(literal), text, JSON.stringify(text));
      assert.doesNotMatch(searchRuleText(text), /[\u0000-\u001f]/, "no raw control character in the style sheet");
      assert.equal(searchRuleText(text), ruleFor(literal));
    }
  });
});
