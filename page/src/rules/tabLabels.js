// What each tab shows when tab names collide once cut to the room their
// tabs leave them: fifteen tabs all reading "Proje…" tell nothing apart.
// Tabs whose names differ show what follows the words they share; tabs of
// the same name show first the part of their paths that differs (the file
// name, or else the folder), as editors do for files of the same name.

const ELLIPSIS = "\u2026";

// What of `name` shows in `room` characters.
const shownPart = (name, room) => ([...name].length <= room ? name : [...name].slice(0, Math.max(room - 1, 0)).join("") + ELLIPSIS);

function commonPrefixLength(names) {
  let length = 0;
  for (;;) {
    const c = names[0][length];
    if (c === undefined || names.some((name) => name[length] !== c)) return length;
    length++;
  }
}

// The last part of each path that differs from the same part of another path
// of the group: the file name when those differ, else the nearest folder.
function distinguishingParts(paths) {
  const split = paths.map((path) => path.split("/").filter((part) => part !== ""));
  return split.map((parts, i) => {
    for (let back = 1; back <= parts.length; back++) {
      const part = parts[parts.length - back];
      const clash = split.some((others, j) => j !== i && others[others.length - back] === part);
      if (!clash) return back === 1 ? part : part + "/";
    }
    return parts.at(-1) ?? "";
  });
}

/**
 * Labels for tabs `{ name, path, room }` (room: the characters the tab's name
 * has space for): the name itself unless its cut form is another tab's too.
 */
export function tabLabels(tabs) {
  const labels = tabs.map((tab) => tab.name);
  const groups = new Map();
  tabs.forEach((tab, i) => {
    const key = shownPart(tab.name, tab.room);
    groups.set(key, [...(groups.get(key) ?? []), i]);
  });
  for (const members of groups.values()) {
    if (members.length < 2) continue;
    const names = members.map((i) => tabs[i].name);
    if (names.every((name) => name === names[0])) {
      const parts = distinguishingParts(members.map((i) => tabs[i].path));
      members.forEach((i, k) => (labels[i] = `${parts[k]} \u00b7 ${names[k]}`));
      continue;
    }
    // Names that differ: from the start of the word where they part.
    const common = commonPrefixLength(names);
    const wordStart = names[0].lastIndexOf(" ", common - 1) + 1;
    const from = wordStart > 0 ? wordStart : common;
    members.forEach((i, k) => (labels[i] = from > 0 ? ELLIPSIS + names[k].slice(from) : names[k]));
  }
  return labels;
}
