// The search field: its text becomes the filter's style rule.

import { searchRuleText } from "../rules/searchRule.js";

let searchField = null;
let searchStyleTag = null;

export function clearSearch() {
  searchField.value = "";
  searchStyleTag.textContent = "";
}

export function initSearch(doc) {
  searchField = doc.getElementById("search");
  searchStyleTag = doc.getElementById("searchStyleTag");
  searchField.addEventListener("input", () => {
    searchStyleTag.textContent = searchRuleText(searchField.value);
  });
  searchField.addEventListener("keyup", (event) => {
    if (event.key === "Escape") clearSearch();
  });
  doc.getElementById("clear_search").addEventListener("click", () => clearSearch());
}
