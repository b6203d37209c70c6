// The names the tabs show. A tab keeps its board's whole name in
// `data-name` (the window title and the tooltip's neighbour read it there)
// and shows it in its `.tabName`, in the name's own direction.

import { tabLabels } from "../rules/tabLabels.js";

export function setTabName(tab, name) {
  tab.setAttribute("data-name", name);
  const shown = tab.querySelector(".tabName");
  if (shown && shown.textContent !== name) shown.textContent = name;
}

// Shows each tab's label (tabLabels.js) in place of its name where cut names
// collide. The names are measured as they are, whatever labels show now, so
// the outcome depends on the names and the room alone and a second call
// changes nothing.
let charWidth = 0;

function measureCharWidth(span) {
  const probe = document.createElement("span");
  probe.textContent = "0".repeat(10);
  probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre";
  span.append(probe);
  const width = probe.getBoundingClientRect().width / 10;
  probe.remove();
  return width;
}

export function relabelTabs() {
  const tabs = [...document.querySelectorAll("#tabs > button[data-opens]")];
  if (tabs.length === 0) return;
  const spans = tabs.map((tab) => tab.querySelector(".tabName"));
  const names = tabs.map((tab) => tab.getAttribute("data-name") ?? "");
  spans.forEach((span, i) => {
    if (span.textContent !== names[i]) span.textContent = names[i];
  });
  if (tabs.length < 2) return;
  if (charWidth === 0) charWidth = measureCharWidth(spans[0]);
  if (!(charWidth > 0)) return;
  const labels = tabLabels(
    tabs.map((tab, i) => ({
      name: names[i],
      path: tab.getAttribute("data-opens"),
      room: spans[i].scrollWidth > spans[i].clientWidth + 1 ? Math.max(1, Math.floor(spans[i].clientWidth / charWidth)) : Infinity,
    })),
  );
  labels.forEach((label, i) => {
    if (spans[i].textContent !== label) spans[i].textContent = label;
  });
}
