// The parts of the main window that its first view doesn't draw, each imported the first time
// it is used and started once, when it arrives; and the calls the rest of the page makes into
// them, which until then answer for a part that has never been opened.

import { showError } from "./app.js";
import { typing } from "./keys.js";

// A part: `get()` imports its module the first time and starts it; `now` is what the start
// answered (the part's calls), once it has.
function part(load, start, what) {
  const p = { now: null, loading: null };
  p.get = () => {
    if (!p.loading)
      p.loading = load().then(
        (m) => {
          p.now = start(m);
          return p.now;
        },
        (e) => {
          // The next use tries again.
          p.loading = null;
          showError(`${what} couldn't be opened (${e && e.message ? e.message : e}). Try again, or restart Vesko.`);
          throw e;
        },
      );
    return p.loading;
  };
  return p;
}

const ask = part(() => import("./ask.js"), (m) => m.startAskBar(), "The search panel");

// The keys that open the bar: Ctrl+K or Ctrl+F anywhere, and / outside a field. Ctrl+K and
// Ctrl+F also bring the focus back to an open bar's field.
export function askOpenKey(e) {
  if (!e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return false;
  const k = String(e.key || "").toLowerCase();
  if (/^[a-z]$/.test(k)) return k === "k" || k === "f";
  return e.code === "KeyK" || e.code === "KeyF";
}

export function opensAsk(e) {
  if (askOpenKey(e)) return true;
  return e.key === "/" && !e.ctrlKey && !e.altKey && !e.metaKey && !typing(document.activeElement);
}

export const askBar = Object.freeze({
  open: () => ask.get().then((calls) => calls.askBar.open(), () => {}),
  // Whether the key was the bar's: an open bar takes its keys, a closed one only those that open it.
  key(e) {
    if (ask.now) return ask.now.askBar.key(e);
    if (!opensAsk(e)) return false;
    e.preventDefault();
    askBar.open();
    return true;
  },
  sync: () => ask.now && ask.now.askBar.sync(),
  isOpen: () => !!ask.now && ask.now.askBar.isOpen(),
  // The recent searches are kept by the page whether or not the bar was opened.
  forgetRecents: () => import("./askwords.js").then((m) => m.forgetRecents()),
});

// The calendar is drawn only in the open bar.
export function renderCalendar() {
  return ask.now ? ask.now.renderCalendar() : undefined;
}

// The first view's buttons into the parts loaded later.
export function startLater() {
  document.getElementById("open-ask").addEventListener("click", () => askBar.open());
}
