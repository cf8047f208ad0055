// The colour theme and light or dark mode of every page.
//
// Runs first in each page's head, before any style sheet, so the root element carries its
// theme before anything is drawn. The settings file holds the truth; local storage is only a
// cache that lets a page start in the right colours before the program has answered.
(function () {
  "use strict";
  const THEMES = ["ink", "counsel", "pop", "signal"];
  const APPEARANCES = ["system", "light", "dark"];
  const STORE_KEY = "vesko-appearance";
  const root = document.documentElement;
  const darkQuery = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;

  let current = { theme: "counsel", appearance: "system" };

  // Only a choice with both a listed theme and a listed appearance counts.
  function valid(next) {
    return (
      next !== null &&
      typeof next === "object" &&
      THEMES.includes(next.theme) &&
      APPEARANCES.includes(next.appearance)
    );
  }

  function resolvedMode() {
    if (current.appearance === "light" || current.appearance === "dark") return current.appearance;
    return darkQuery && darkQuery.matches ? "dark" : "light";
  }

  function apply(next) {
    if (valid(next)) current = { theme: next.theme, appearance: next.appearance };
    const mode = resolvedMode();
    root.setAttribute("data-theme", current.theme);
    root.setAttribute("data-mode", mode);
    for (const el of document.querySelectorAll("[data-theme-preview]")) el.setAttribute("data-mode", mode);
    try {
      localStorage.setItem(STORE_KEY, JSON.stringify(current));
    } catch (e) {
      // A full or refused storage only loses the cache; the next page asks the program.
    }
    document.dispatchEvent(
      new CustomEvent("vesko-theme", {
        detail: { theme: current.theme, appearance: current.appearance, mode },
      }),
    );
  }

  try {
    const stored = JSON.parse(localStorage.getItem(STORE_KEY));
    if (valid(stored)) current = { theme: stored.theme, appearance: stored.appearance };
  } catch (e) {
    // No storage or a damaged value: the default until the program answers.
  }

  // A page's own choice (the settings sheet's theme cards) arrives as a document event, so
  // nothing of this script is global.
  document.addEventListener("vesko-theme-choose", (e) => apply(e.detail));

  apply();
  // The theme cards of Settings exist only once the document is there.
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => apply());
  else apply();
  if (darkQuery) {
    const follow = () => apply();
    if (darkQuery.addEventListener) darkQuery.addEventListener("change", follow);
    else if (darkQuery.addListener) darkQuery.addListener(follow);
  }

  // A page opened outside the program keeps the stored or default choice.
  const iface = window.__VESKO__;
  if (iface && iface.core && iface.event) {
    iface.event.listen("appearance-changed", (e) => apply(e.payload)).catch(() => {});
    iface.core.invoke("get_appearance").then(apply, () => {});
  }
})();
