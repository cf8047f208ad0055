// The update banner across the top of the main window, the what's-new notice after an update,
// and the signals the program needs to pick the moment of a restart: a ping when the window is
// used, a ping while something typed is being edited, and leaving the field being edited (so it
// saves) just before the restart.

import { $, listen } from "./page.js";
import { capture, invoke, render, showError } from "./app.js";
import { rememberView } from "./main.js";

// Binds the banner to the update state and starts following it.
export function startUpdates() {
  const PING_MS = 5000;
  const REFRESH_MS = 30 * 60 * 1000;
  const EDIT_PING_MS = 30000;
  const EDITING_FOR_MS = 15 * 60 * 1000;

  let els = null;
  let snap = null;
  let news = null;
  let shown = null;
  let lastPing = 0;
  let typedAt = 0;

  // Release notes carry only bold and code marks.
  function inline(text) {
    return String(text || "")
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>")
      .replace(/`(.+?)`/g, "<code>$1</code>");
  }

  function updateView(s) {
    const v = s.version ? `Vesko ${s.version}` : "Vesko";
    const notes = inline(s.notes);
    const extra = s.hint ? ` ${inline(s.hint)}` : "";
    const view = { kind: "update", phase: s.phase, button: s.button || null, percent: null, later: true };
    if (s.phase === "available") {
      view.title = `${v} is available`;
      view.notes = `${notes}${extra}`.trim();
    } else if (s.phase === "downloading") {
      view.percent = typeof s.percent === "number" ? s.percent : null;
      view.title = view.percent === null ? `Downloading ${v}…` : `Downloading ${v} · ${view.percent}%`;
      view.notes = s.restart_requested ? "Vesko restarts as soon as you're not dictating or taking notes." : notes;
      view.later = !s.restart_requested;
    } else if (s.phase === "ready") {
      view.title = s.version ? `${v} is ready` : "Vesko was updated";
      view.notes =
        (s.restart_requested
          ? "Restarting as soon as you're not dictating or taking notes."
          : "Vesko restarts by itself when you're not using it, or restart it now.") + extra;
      view.later = !s.restart_requested;
    } else {
      view.title = `Couldn't update to ${v}`;
      view.notes = s.error ? inline(s.error) : "Try again in a little while.";
    }
    return view;
  }

  function build() {
    const banner = document.createElement("div");
    banner.id = "update-banner";
    banner.className = "update-banner";
    banner.setAttribute("role", "status");
    banner.hidden = true;
    banner.innerHTML =
      '<div class="update-text"><div id="update-title" class="update-title"></div><div id="update-notes" class="update-notes"></div></div>' +
      '<div class="update-actions">' +
      '<button id="update-more" class="link" type="button" title="Open the release notes">Release notes</button>' +
      '<button id="update-later" class="plain" type="button" title="Remind me tomorrow">Later</button>' +
      '<button id="update-dismiss" class="plain" type="button" title="Dismiss">Dismiss</button>' +
      '<button id="update-go" type="button" title="Install the update"></button></div>' +
      '<div id="update-bar" class="update-bar" hidden><i></i></div>';
    const app = $("app");
    app.insertBefore(banner, app.firstChild);
    els = {
      banner,
      title: $("update-title"),
      notes: $("update-notes"),
      more: $("update-more"),
      later: $("update-later"),
      dismiss: $("update-dismiss"),
      go: $("update-go"),
      bar: $("update-bar"),
    };
    els.go.addEventListener("click", () => invoke("update_now").catch((e) => showError(String(e))));
    els.later.addEventListener("click", () => invoke("update_later").catch((e) => showError(String(e))));
    els.dismiss.addEventListener("click", async () => {
      news = null;
      await invoke("whats_new_dismiss").catch(() => {});
      render();
    });
    els.more.addEventListener("click", () => {
      // The notes of what the banner shows: a snoozed update leaves it to the notice.
      let version = null;
      if (snap && snap.phase !== "none" && !snap.snoozed && snap.version) version = snap.version;
      else if (news && news.version) version = news.version;
      invoke("update_open_notes", { version }).catch((e) => showError(String(e)));
    });
  }

  function render() {
    if (!els) build();
    let view = null;
    if (snap && snap.phase !== "none" && !snap.snoozed) view = updateView(snap);
    else if (news)
      view = { kind: "news", title: `New in Vesko ${news.version}`, notes: inline(news.summary), button: null, later: false, percent: null };
    const json = JSON.stringify(view);
    if (json === shown) return;
    shown = json;
    els.banner.hidden = !view;
    $("app").classList.toggle("has-update", !!view);
    if (!view) return;
    els.title.textContent = view.title;
    els.notes.innerHTML = view.notes || "";
    els.notes.hidden = !view.notes;
    els.go.hidden = !view.button;
    if (view.button) {
      els.go.textContent = view.button;
      els.go.title =
        view.button === "Restart now"
          ? "Restart Vesko into the new version"
          : view.button === "Try again"
            ? "Try the update again"
            : "Install the update";
    }
    els.later.hidden = !view.later;
    els.dismiss.hidden = view.kind !== "news";
    const downloading = view.kind === "update" && view.phase === "downloading";
    els.bar.hidden = !downloading;
    els.bar.classList.toggle("busy", downloading && view.percent === null);
    if (downloading && view.percent !== null) els.bar.style.setProperty("--p", String(view.percent / 100));
  }

  async function refresh() {
    try {
      snap = await invoke("update_state");
    } catch {
      // The last state stays.
    }
    render();
  }

  // Use of the window

  function used() {
    const now = Date.now();
    if (now - lastPing < PING_MS) return;
    lastPing = now;
    invoke("ui_active").catch(() => {});
  }

  function editable(el) {
    if (!el || el === $("search")) return false;
    if (el.isContentEditable || el.tagName === "TEXTAREA") return true;
    return el.tagName === "INPUT" && !/^(checkbox|radio|button|range)$/.test(el.type);
  }

  function editing() {
    if (Date.now() - typedAt >= EDITING_FOR_MS) return false;
    const sheet = $("settings-sheet");
    const wizard = $("wizard");
    return (sheet && !sheet.hidden) || (wizard && !wizard.hidden) || editable(document.activeElement);
  }

  for (const type of ["keydown", "pointerdown", "wheel", "input", "timeupdate"])
    window.addEventListener(type, used, { capture: true, passive: true });
  window.addEventListener(
    "input",
    (e) => {
      if (e.target !== $("search")) typedAt = Date.now();
    },
    { capture: true, passive: true },
  );
  setInterval(() => {
    if (!editing()) return;
    lastPing = 0;
    used();
  }, EDIT_PING_MS);
  setInterval(refresh, REFRESH_MS);

  listen("update-changed", (e) => {
    snap = e.payload;
    render();
  });
  listen("update-restarting", () => {
    const el = document.activeElement;
    if (el && el !== document.body) el.blur();
    rememberView();
  });

  (async () => {
    try {
      news = await invoke("whats_new");
    } catch {
      news = null;
    }
    await refresh();
  })();
}
