// How the tab strip scrolls. The tabs scroll under "Add files" and the
// search field, which stay at the strip's right end; the opened tab is kept
// in sight whenever the strip changes, and the wheel scrolls it sideways.
// Nothing here runs unless the strip, its tabs or the window change.

import { byId } from "./dom.js";
import { relabelTabs } from "./tabNames.js";

// The strip's scrollLeft that brings [tabLeft, tabRight] into the part of
// the strip left free by the controls, [viewLeft, viewRight] (all in the
// same coordinates, for the current scrollLeft). A tab wider than that part
// shows its start, where its name begins.
function scrollToShow({ viewLeft, viewRight, tabLeft, tabRight, scrollLeft }) {
  if (tabLeft < viewLeft || tabRight - tabLeft > viewRight - viewLeft) return scrollLeft - (viewLeft - tabLeft);
  if (tabRight > viewRight) return scrollLeft + (tabRight - viewRight);
  return scrollLeft;
}

function revealActiveTab() {
  const strip = byId("tabs");
  const tab = strip.querySelector(":scope > button.active");
  if (!tab) return;
  const picker = byId("open_file_picker");
  const view = strip.getBoundingClientRect();
  const shown = tab.getBoundingClientRect();
  const wanted = scrollToShow({
    viewLeft: view.left,
    // The picker's left margin belongs to the controls.
    viewRight: Math.min(view.right, picker.getBoundingClientRect().left - parseFloat(getComputedStyle(picker).marginLeft)),
    tabLeft: shown.left,
    tabRight: shown.right,
    scrollLeft: strip.scrollLeft,
  });
  if (wanted !== strip.scrollLeft) strip.scrollLeft = wanted;
}

// Lines and pages of a wheel, in pixels.
const WHEEL_LINE_PX = 16;

function onWheel(event) {
  const strip = event.currentTarget;
  if (strip.scrollWidth <= strip.clientWidth || event.deltaX !== 0 || event.deltaY === 0) return;
  const unit = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? WHEEL_LINE_PX : event.deltaMode === WheelEvent.DOM_DELTA_PAGE ? strip.clientWidth : 1;
  strip.scrollLeft += event.deltaY * unit;
  event.preventDefault();
}

export function initTabStrip(win) {
  const strip = byId("tabs");
  // Tabs added, closed or renamed, and the active mark moving.
  // The labels' own changes are not news: they are taken off the record.
  const onChange = () => {
    relabelTabs();
    observer.takeRecords();
    revealActiveTab();
  };
  const observer = new MutationObserver(onChange);
  observer.observe(strip, {
    childList: true,
    subtree: true,
    characterData: true,
    attributes: true,
    attributeFilter: ["class"],
  });
  win.addEventListener("resize", onChange);
  strip.addEventListener("wheel", onWheel, { passive: false });
}
