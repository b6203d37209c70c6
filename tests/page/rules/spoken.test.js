import { test } from "node:test";
import assert from "node:assert/strict";
import { cardPlace, colourWords, hasColourSquare, listPlace, spokenTitle, taskProgressWords } from "../../../page/src/rules/spoken.js";
import { colorEmojis, toggleColour } from "../../../page/src/rules/operations.js";

const [GREEN, YELLOW, , RED, BLUE, , , BLACK] = colorEmojis;

test("titles are read with their colour squares as words, in the order they stand", () => {
  const cases = [
    ["Pay rent", null],
    ["", null],
    [`Pay rent ${RED}`, "Pay rent, red"],
    [`Pay rent ${RED} ${GREEN}`, "Pay rent, red, green"],
    [`${BLUE}Call${YELLOW}Bob`, "Call Bob, blue, yellow"],
    [`Plan ${BLACK}  trip`, "Plan trip, black"],
    [RED, "red"],
    [`${RED} ${RED}`, "red, red"],
    // Other coloured emoji are no tags: white square, red circle.
    ["Check \u2B1C \u{1F534}", null],
  ];
  for (const [title, spoken] of cases) assert.equal(spokenTitle(title), spoken, JSON.stringify(title));
});

test("every colour key's square has its word, as the keys toggle them", () => {
  assert.equal(colourWords.length, colorEmojis.length);
  colorEmojis.forEach((square, i) => assert.equal(spokenTitle(toggleColour("Card", square)), `Card, ${colourWords[i]}`));
});

test("places count from one", () => {
  assert.equal(cardPlace(1, 5, "To do"), "card 2 of 5 in To do");
  assert.equal(listPlace(3, 4), "list 4 of 4");
});

test("a title holds a colour square exactly when it is read with colour words", () => {
  for (const title of ["Pay rent", `Pay ${RED}`, `${BLACK}`, "\u2B1C", "", `a${GREEN}b`, "\u{1F7E4}"]) {
    assert.equal(hasColourSquare(title), spokenTitle(title) !== null, JSON.stringify(title));
  }
});

test("a card's task progress is read as words", () => {
  const cases = [
    [2, 3, "2 of 3 tasks done"],
    [0, 1, "0 of 1 task done"],
    [1, 1, "1 of 1 task done"],
    [0, 12, "0 of 12 tasks done"],
  ];
  for (const [done, total, words] of cases) assert.equal(taskProgressWords(done, total), words);
});
