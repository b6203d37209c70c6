import { test } from "node:test";
import assert from "node:assert/strict";
import { tabLabels } from "../../../page/src/rules/tabLabels.js";

const tab = (name, path, room = 40) => ({ name, path, room });

test("tab labels tell apart names that read the same once cut", () => {
  const cases = [
    ["names that fit and differ stay", [tab("Todo", "/a/todo.md"), tab("Done", "/a/done.md")], ["Todo", "Done"]],
    [
      "cut alike, they show from the word where they part",
      [tab("Project alpha board", "/p/a.md", 6), tab("Project beta board", "/p/b.md", 6), tab("Shopping", "/s.md", 6)],
      ["\u2026alpha board", "\u2026beta board", "Shopping"],
    ],
    [
      "one word shared without a space: from where they part",
      [tab("Quarterly1", "/q1.md", 5), tab("Quarterly2", "/q2.md", 5)],
      ["\u2026" + "1", "\u2026" + "2"],
    ],
    [
      "the same name: the file name first",
      [tab("Board", "/home/ann/work.md"), tab("Board", "/home/ann/home.md")],
      ["work.md \u00b7 Board", "home.md \u00b7 Board"],
    ],
    [
      "the same name and file name: the folder",
      [tab("Board", "/home/ann/work/board.md"), tab("Board", "/home/ann/play/board.md"), tab("Other", "/x.md")],
      ["work/ \u00b7 Board", "play/ \u00b7 Board", "Other"],
    ],
    [
      "names that differ after the cut only where the cut falls",
      [tab("מה השעה? אחת", "/h1.md", 6), tab("מה השעה? שתיים", "/h2.md", 6)],
      ["\u2026אחת", "\u2026שתיים"],
    ],
  ];
  for (const [name, tabs, labels] of cases) assert.deepEqual(tabLabels(tabs), labels, name);
});
