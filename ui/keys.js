// Keyboard navigation of the main window: one key handler for the whole window with its
// shortcuts, the sidebar, the list and the note as three columns, the list as one tab stop,
// focus that survives the page redrawing its parts, the calendar's arrow keys, focus into and
// out of the settings sheet, the tooltips that name the shortcuts, and the "?" overlay.

import { askBar, renderCalendar } from "./ask.js";
import { hideDialog, isLeaving, showDialog } from "./motion.js";
import { $ } from "./page.js";
import { capture, hideSheetNow, invoke, showError, superHeld } from "./app.js";
import { dayStart, esc, toast } from "./shared.js";
import {
  LIST_MORE,
  SECTIONS,
  clearSelection,
  drawRowsTo,
  pickAll,
  pickStep,
  placedAt,
  renderBar,
  rowsDrawn,
  setSection,
  ui,
} from "./main.js";
import { audio, select, syncPlayer } from "./note.js";
import { LIVE } from "./notetaking.js";
import {
  askPicks,
  block,
  closeDeleteMenu,
  closeShare,
  confirmDelete,
  deleteArmed,
  deleteButton,
  deleteConfirmed,
  plainNote,
} from "./delete.js";
import { closeStyleMenu } from "./summaries.js";
import { todoState } from "./todos.js";
import { bookmarkKey } from "./bookmarks.js";
import { voiceFocusKey } from "./voices.js";

// The rows of the "?" overlay; the handlers below are what make the keys work.
const SHORTCUTS = [
  [["←", "→"], "Sidebar, list and note"],
  [["↑", "↓"], "Previous or next in the list or sidebar, and open it"],
  [["K", "J"], "Previous or next in the list, from anywhere"],
  [["Home", "End"], "First or last in the list or sidebar"],
  [["Enter"], "Go into the open note"],
  [["Mod+K", "/"], "Search or ask your notes (Mod+F also)"],
  [["Mod+Enter"], "In that box: ask, whatever it says (Enter asks when it's a question)"],
  [["Mod+1"], "Notes"],
  [["Mod+2"], "Dictations"],
  [["Mod+3"], "To-dos"],
  [["N"], "My notes tab"],
  [["T"], "Transcript tab"],
  [["Space"], "Play or pause the recording, or tick a to-do"],
  [["Shift+←", "Shift+→"], "Back or forward 5 seconds"],
  [["C"], "Copy the note or dictation"],
  [["S"], "Share the note"],
  [["B"], "Bookmark this moment, while recording or in a note's recording"],
  [["F2"], "Rename the note"],
  [["Del"], "Delete the note or dictation, or all that are picked (asks first)"],
  [["Mod+click", "Shift+click"], "Pick several in the list, or a range"],
  [["Shift+↑", "Shift+↓"], "Pick a range with the keyboard"],
  [["Mod+A"], "Pick everything in the list"],
  [["Mod+N"], "Take notes"],
  [["Mod+I"], "Import audio, transcripts or notes"],
  [["Esc"], "Close, cancel, clear what's picked, or back to the list"],
  [["?"], "These shortcuts"],
];

// The pages are always told the system is "windows": every script uses Ctrl.
export function isMac() {
  return false;
}

export function modName() {
  return "Ctrl";
}

export function keyText(combo) {
  return String(combo).replace(/Mod/g, modName());
}

export function typing(el) {
  if (!el || el === document.body || !el.tagName) return false;
  if (el.isContentEditable) return true;
  if (el.tagName === "TEXTAREA" || el.tagName === "SELECT") return true;
  if (el.tagName === "INPUT") return !/^(checkbox|radio|button|submit|reset)$/i.test(el.type);
  return false;
}

const TABBABLE =
  'button, a[href], input, select, textarea, summary, [tabindex], [contenteditable="true"], [contenteditable=""]';

function shownEl(el) {
  return !!el && el.isConnected && el !== document.body && el.getClientRects().length > 0 && !el.closest("[hidden]");
}

export function trapTab(e, root) {
  if (e.key !== "Tab" || !root) return;
  const list = [...root.querySelectorAll(TABBABLE)].filter(
    (el) => el.getAttribute("tabindex") !== "-1" && !el.disabled && shownEl(el),
  );
  if (!list.length) return;
  const first = list[0];
  const last = list[list.length - 1];
  const at = document.activeElement;
  let to = null;
  if (!root.contains(at)) to = e.shiftKey ? last : first;
  else if (e.shiftKey && at === first) to = last;
  else if (!e.shiftKey && at === last) to = first;
  if (!to) return;
  e.preventDefault();
  to.focus();
}

// The list

const LIST_LABEL = { notes: "Notes", dictations: "Dictations", todos: "To-dos" };
const OPEN_WAIT_MS = 150;
let openTimer = null;
// The row highlighted while its opening waits for the key repeats to stop.
let pendingKey = null;

function listRows() {
  return [...$("items").querySelectorAll(".item")].filter((r) => !r.classList.contains("removing"));
}

function currentRow(list = listRows()) {
  if (pendingKey) {
    const held = list.find((r) => r.dataset.k === pendingKey);
    if (held) return held;
  }
  return list.find((r) => r.classList.contains("on")) || list[0] || null;
}

function sectionEntry() {
  return $(`nav-${ui.section}`);
}

export function focusList() {
  // The rows of a redraw made a moment ago may not be decorated yet.
  decorateList();
  const row = currentRow();
  if (row) {
    row.focus({ preventScroll: true });
    return;
  }
  const a = document.activeElement;
  if (typing(a)) a.blur();
  const nav = sectionEntry();
  if (nav) nav.focus({ preventScroll: true });
}

function rowItem(row) {
  if (row.dataset.live !== undefined) return { kind: "live" };
  if (row.dataset.note !== undefined) return { kind: "note", id: Number(row.dataset.note) };
  if (row.dataset.dictation !== undefined) return { kind: "dictation", id: Number(row.dataset.dictation) };
  return null;
}

function isOpenItem(item) {
  const sel = ui.selected;
  if (!sel || sel.kind !== item.kind) return false;
  if (item.kind === "live") return true;
  if (sel.id !== item.id) return false;
  return item.kind === "note" ? !!(ui.note && ui.note.id === item.id) : !!ui.dictation;
}

function highlightRow(row) {
  for (const r of listRows()) {
    if (r !== row) r.classList.remove("on");
    r.tabIndex = r === row ? 0 : -1;
  }
  row.classList.add("on");
  row.focus({ preventScroll: true });
  row.scrollIntoView({ block: "nearest" });
  if (row.dataset.todo !== undefined) todoState.at = row.dataset.todo;
}

// The note's column takes the focus (its scroller, so the arrows scroll it).
function focusNote() {
  const col = $("doc").parentElement;
  if (col) col.focus({ preventScroll: true });
}

export async function openRow(row, { into = false, defer = false } = {}) {
  if (!row) return;
  highlightRow(row);
  const item = rowItem(row);
  if (!item) return;
  if (item.id !== undefined && row.dataset.todo === undefined) ui.cursor = item.id;
  clearTimeout(openTimer);
  openTimer = null;
  const go = async () => {
    pendingKey = null;
    if (!isOpenItem(item)) await select(item);
    if (into) focusNote();
  };
  if (defer) {
    pendingKey = row.dataset.k || null;
    openTimer = setTimeout(() => {
      openTimer = null;
      go();
    }, OPEN_WAIT_MS);
    return;
  }
  await go();
}

function moveInList(to, opts = {}) {
  // Rows past the last one drawn are drawn first (main.js draws a long list as it is reached).
  const drawn = listRows();
  if (to === "last") drawRowsTo(Infinity);
  else if (typeof to === "number" && drawn.indexOf(currentRow(drawn)) + to >= drawn.length - 1)
    drawRowsTo(rowsDrawn + LIST_MORE);
  const list = listRows();
  if (!list.length) return false;
  const at = list.indexOf(currentRow(list));
  const on = list.some((r) => r.classList.contains("on")) || pendingKey;
  let i;
  if (to === "first") i = 0;
  else if (to === "last") i = list.length - 1;
  else if (!on) i = 0;
  else i = Math.max(0, Math.min(list.length - 1, at + to));
  openRow(list[i], opts);
  return true;
}

function decorateList() {
  const items = $("items");
  const list = listRows();
  const lost = focusZone === "items" && (!document.activeElement || document.activeElement === document.body);
  if (list.length) {
    items.setAttribute("role", "listbox");
    items.setAttribute("aria-multiselectable", "true");
    items.setAttribute("aria-label", LIST_LABEL[ui.section] || "Items");
  } else {
    items.removeAttribute("role");
    items.removeAttribute("aria-multiselectable");
  }
  items.tabIndex = -1;
  const current = currentRow(list);
  markCurrent(list, current);
  for (const s of SECTIONS) {
    const nav = $(`nav-${s}`);
    if (nav) nav.setAttribute("aria-current", String(s === ui.section));
  }
  applyTitles();
  if (lost && current) current.focus({ preventScroll: true });
}

function markCurrent(rows, current) {
  if (pendingKey && current && current.dataset.k === pendingKey)
    for (const r of rows) r.classList.toggle("on", r === current);
  for (const r of rows) {
    r.setAttribute("role", "option");
    r.setAttribute("aria-selected", String(r.classList.contains("on") || r.classList.contains("picked")));
    r.tabIndex = r === current ? 0 : -1;
  }
}

// The rows a change of selection touched (main.js), decorated without walking the whole list:
// the row the Tab key reached before gives its place to the current one, and the focus moves
// with the selection as it would after a redraw.
export function decorateRows(rows) {
  const items = $("items");
  const live = ".item:not(.removing)";
  const current =
    (pendingKey && items.querySelector(`${live}[data-k="${CSS.escape(pendingKey)}"]`)) ||
    items.querySelector(`${live}.on`) ||
    items.querySelector(live);
  const touched = new Set(rows);
  for (const r of items.querySelectorAll('.item[tabindex="0"]')) touched.add(r);
  if (current) touched.add(current);
  markCurrent([...touched].filter((r) => !r.classList.contains("removing")), current);
  const a = document.activeElement;
  if (current && a !== current && a && a.matches && a.matches("#items .item")) current.focus({ preventScroll: true });
}

// Copying the highlighted row

async function copyRow() {
  const row = $("items").querySelector(".item.on");
  if (!row) return;
  let text = "";
  try {
    if (row.dataset.dictation !== undefined) {
      const id = Number(row.dataset.dictation);
      const d = ui.rows.find((r) => r.id === id);
      text = d ? d.text : "";
    } else if (row.dataset.note !== undefined) {
      const id = Number(row.dataset.note);
      const n = ui.note && ui.note.id === id ? ui.note : await invoke("library_get", { id });
      text = n ? plainNote(n) : "";
    }
    if (!text) return;
    await invoke("copy_text", { text });
    toast("Copied");
  } catch (e) {
    showError(String(e));
  }
}

// The second Del on an armed toolbar deletes; the first arms it for the whole item.
function askDelete() {
  if ($("toolbar").hidden) return false;
  closeDeleteMenu(false);
  if (deleteArmed("item")) {
    deleteConfirmed();
    return true;
  }
  confirmDelete(true, "item");
  deleteButton().focus();
  return true;
}

// The player

function playerThere() {
  const n = ui.note;
  return !!(n && n.audio_path && $("play") && audio.el && audio.id === n.id && ui.selected && ui.selected.kind === "note");
}

function nudge(by) {
  if (audio.failed) return;
  const el = audio.el;
  const length = Number.isFinite(el.duration) && el.duration > 0 ? el.duration : Number(ui.note.seconds) || 0;
  el.currentTime = Math.max(0, Math.min(length, (el.currentTime || 0) + by));
  syncPlayer();
}

// Focus zones: the parts the page redraws with fresh markup

const ZONES = ["items", "doc", "cal", "side-tags"];
const KEY_ATTRS = ["tab", "seek", "speaker", "untag", "tag", "month", "day", "quick", "tk", "cal"];
let focusZone = null;
const zoneKeys = {};
// The calendar's day to focus once it is drawn: null, "current", or a day's time in ms.
let calFocus = null;

function focusKeyOf(el) {
  if (el.id) return `#${CSS.escape(el.id)}`;
  for (const a of KEY_ATTRS) {
    const v = el.dataset[a];
    if (v !== undefined) return `[data-${a}="${CSS.escape(v)}"]`;
  }
  return null;
}

function zoneOf(el) {
  return ZONES.find((id) => $(id) && $(id).contains(el)) || null;
}

function sideCurrent() {
  return $("side-tags").querySelector(".tag.on") || sectionEntry();
}

function calendarDays() {
  return [...$("cal").querySelectorAll("[data-day]")];
}

function calendarCurrent() {
  const days = calendarDays();
  const today = dayStart(Date.now());
  return days.find((d) => d.classList.contains("picked")) || days.find((d) => Number(d.dataset.day) === today) || days[0] || null;
}

function restore(id) {
  if (focusZone !== id) return;
  const a = document.activeElement;
  if (a && a !== document.body) return;
  const key = zoneKeys[id];
  const el = key ? (key.startsWith("#") ? document.querySelector(key) : $(id).querySelector(key)) : null;
  if (shownEl(el)) {
    el.focus({ preventScroll: true });
    return;
  }
  if (id === "doc") {
    if (ui.note && $("title")) focusNote();
    else focusList();
  } else if (id === "side-tags") {
    const entry = sideCurrent();
    if (entry) entry.focus({ preventScroll: true });
  } else if (id === "cal") {
    const day = calendarCurrent();
    if (day) day.focus({ preventScroll: true });
  }
}

function decorateNote() {
  const doc = $("doc");
  for (const el of doc.querySelectorAll("#tags-row .tag[data-tag], .chip")) {
    if (el.tagName === "BUTTON") continue;
    el.setAttribute("role", "button");
    el.tabIndex = 0;
  }
  for (const x of doc.querySelectorAll("[data-untag]")) x.setAttribute("aria-label", `Remove tag ${x.dataset.untag}`);
  const tip = (el, text) => {
    if (el && (el.getAttribute("title") || el.getAttribute("data-tip")) !== text) el.title = text;
  };
  tip(doc.querySelector('[data-tab="notes"]'), "My notes (N)");
  tip(doc.querySelector('[data-tab="transcript"]'), "Transcript (T)");
  tip($("play"), "Play or pause (Space)");
  if ($("seek")) $("seek").setAttribute("aria-label", "Position in the recording");
}

function decorateSideTags() {
  for (const t of $("side-tags").querySelectorAll(".tag")) {
    t.setAttribute("role", "button");
    t.tabIndex = 0;
    t.setAttribute("aria-pressed", String(t.classList.contains("on")));
  }
}

function calendarDrawn() {
  const current = calendarCurrent();
  for (const d of calendarDays()) d.tabIndex = d === current ? 0 : -1;
  if (calFocus !== null) {
    const want = calFocus === "current" ? current : $("cal").querySelector(`[data-day="${calFocus}"]`);
    calFocus = null;
    if (want) {
      for (const d of calendarDays()) d.tabIndex = d === want ? 0 : -1;
      want.focus({ preventScroll: true });
      return;
    }
  }
  restore("cal");
}

// The calendar's keys

export function calendarKey(e) {
  const el = document.activeElement;
  if (!el || !el.dataset || !el.dataset.day || !$("cal").contains(el)) return false;
  const d = new Date(Number(el.dataset.day));
  const [y, m, day] = [d.getFullYear(), d.getMonth(), d.getDate()];
  const shownMonth = ui.calMonth || new Date(y, m, 1);
  let t;
  if (e.key === "ArrowLeft") t = new Date(y, m, day - 1);
  else if (e.key === "ArrowRight") t = new Date(y, m, day + 1);
  else if (e.key === "ArrowUp") t = new Date(y, m, day - 7);
  else if (e.key === "ArrowDown") t = new Date(y, m, day + 7);
  else if (e.key === "PageUp" || e.key === "PageDown") {
    const to = m + (e.key === "PageUp" ? -1 : 1);
    const last = new Date(y, to + 1, 0).getDate();
    t = new Date(y, to, Math.min(day, last));
  } else if (e.key === "Home") t = new Date(shownMonth.getFullYear(), shownMonth.getMonth(), 1);
  else if (e.key === "End") t = new Date(shownMonth.getFullYear(), shownMonth.getMonth() + 1, 0);
  else return false;
  e.preventDefault();
  const target = $("cal").querySelector(`[data-day="${t.getTime()}"]`);
  if (target && t.getMonth() === shownMonth.getMonth() && t.getFullYear() === shownMonth.getFullYear()) {
    for (const x of calendarDays()) x.tabIndex = x === target ? 0 : -1;
    target.focus({ preventScroll: true });
  } else {
    calFocus = t.getTime();
    ui.calMonth = new Date(t.getFullYear(), t.getMonth(), 1);
    renderCalendar();
  }
  return true;
}

function closeCalendar() {
  $("cal").hidden = true;
  $("cal-btn").classList.remove("on");
}

// The settings sheet: the focus goes in when it opens and back out when it closes.

let settingsOpener = null;

// The "?" overlay

const keysSheet = document.createElement("div");
let keysOpener = null;

function shortcutsOpen() {
  return !keysSheet.hidden && !isLeaving(keysSheet);
}

function openShortcuts() {
  if (shortcutsOpen()) return;
  keysOpener = document.activeElement;
  const lines = SHORTCUTS.map(
    ([keys, what]) =>
      `<tr><td class="caps">${keys.map((k) => `<kbd>${esc(keyText(k))}</kbd>`).join(" ")}</td><td>${esc(keyText(what))}</td></tr>`,
  ).join("");
  keysSheet.innerHTML =
    '<div class="sheet keys-sheet" role="dialog" aria-modal="true" aria-labelledby="keys-title">' +
    '<div class="sheet-head"><h2 id="keys-title">Keyboard shortcuts</h2>' +
    '<button id="close-keys" class="icon-btn" type="button" title="Close (Esc)">×</button></div>' +
    `<div class="sheet-body"><table class="keys-table"><tbody>${lines}</tbody></table>` +
    "<p class=\"hint\">Letters and arrows work when you're not typing. Tab also moves between the sidebar, the list and the note.</p></div></div>";
  showDialog(keysSheet);
  $("close-keys").focus();
}

function closeShortcuts() {
  if (!shortcutsOpen()) return;
  hideDialog(keysSheet);
  const back = keysOpener;
  keysOpener = null;
  if (shownEl(back)) back.focus();
  else focusList();
}

// Tooltips that name the shortcuts

function setTip(el, text) {
  if (!el) return;
  const shownTip = el.hasAttribute("title") ? el.getAttribute("title") : el.getAttribute("data-tip");
  if (shownTip !== text) el.title = text;
}

function applyTitles() {
  const mod = modName();
  setTip($("nav-notes"), `Notes (${mod}+1)`);
  setTip($("nav-dictations"), `Dictations (${mod}+2)`);
  setTip($("nav-todos"), `To-dos (${mod}+3)`);
  setTip($("open-ask"), `Search or ask your notes (${mod}+K or /)`);
  setTip($("import-btn"), `Import (${mod}+I)`);
  setTip($("tb-copy"), "Copy (C)");
  setTip($("tb-share-btn"), "Share (S)");
  const phase = ui.session ? ui.session.phase : "idle";
  setTip($("fab"), phase === "recording" ? "Stop taking notes" : LIVE.includes(phase) ? "" : `Take notes (${mod}+N)`);
  askBar.sync();
}

// The key handler

export const onlyCtrl = (e) => e.ctrlKey && !e.altKey && !e.shiftKey && !superDown(e);

function superDown(e) {
  return e.metaKey || superHeld.size > 0;
}

// The letter the layout types when it is a Latin letter, else the physical key's.
function keyLetter(e) {
  const k = String(e.key || "");
  if (/^[a-z]$/i.test(k)) return k.toLowerCase();
  const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(e.code || "");
  if (m) return (m[1] || m[2]).toLowerCase();
  return k;
}

function leaveField() {
  const a = document.activeElement;
  if (typing(a)) a.blur();
}

function modKey(e) {
  if (!onlyCtrl(e)) return false;
  const k = keyLetter(e);
  let act = null;
  if (k === "k" || k === "f") {
    e.preventDefault();
    askBar.open();
    return true;
  }
  if (k === "1" || k === "2" || k === "3") act = () => setSection(SECTIONS[Number(k) - 1]);
  else if (k === "n")
    act = () => {
      const phase = ui.session ? ui.session.phase : "idle";
      const fab = $("fab");
      if (!LIVE.includes(phase) && !fab.hidden && !fab.disabled) fab.click();
    };
  else if (k === "i") act = () => $("import-btn").click();
  if (!act) return false;
  e.preventDefault();
  leaveField();
  act();
  return true;
}

function selectAllKey(e) {
  if (!e.ctrlKey || e.altKey || e.shiftKey || superDown(e) || keyLetter(e) !== "a") return false;
  if (!$("items").contains(document.activeElement)) return false;
  e.preventDefault();
  pickAll();
  return true;
}

function escapeKey(e) {
  if (!$("del-pop").hidden) {
    e.preventDefault();
    closeDeleteMenu(true);
    return;
  }
  if (!$("share-pop").hidden) {
    e.preventDefault();
    closeShare(true);
    return;
  }
  const style = $("style-pop");
  if (style && !style.hidden) {
    e.preventDefault();
    closeStyleMenu(true);
    return;
  }
  if (deleteArmed()) {
    confirmDelete(false);
    deleteButton().focus();
    return;
  }
  if (ui.ask) {
    ui.ask = null;
    renderBar();
    focusList();
    return;
  }
  if (ui.picks.size >= 2) {
    clearSelection();
    focusList();
    return;
  }
  const a = document.activeElement;
  if (a && a.classList && (a.classList.contains("rename") || a.classList.contains("tag-input"))) return;
  if (a && a.id === "title" && ui.note) {
    a.textContent = ui.note.title || "";
    focusList();
    return;
  }
  focusList();
}

function columnOf(el) {
  if (!el || el === document.body) return "list";
  if (el.closest(".side")) return "side";
  if (el.closest(".detail")) return "note";
  if (el.closest(".list")) return "list";
  return null;
}

function sideEntries() {
  return [...document.querySelectorAll(".side button, .side [role=button]")].filter(
    (el) => !el.disabled && shownEl(el) && el.getAttribute("tabindex") !== "-1",
  );
}

function columnKey(e) {
  const k = e.key;
  const a = document.activeElement;
  const col = columnOf(a);
  if (col === "side") {
    if (k === "ArrowLeft") return true;
    if (k === "ArrowRight") {
      const row = currentRow();
      if (row) row.focus({ preventScroll: true });
      return true;
    }
    const list = sideEntries();
    if (!list.length) return true;
    const at = list.indexOf(a);
    let i;
    if (k === "Home") i = 0;
    else if (k === "End") i = list.length - 1;
    else if (at < 0) i = 0;
    else i = Math.max(0, Math.min(list.length - 1, at + (k === "ArrowDown" ? 1 : -1)));
    const to = list[i];
    to.focus({ preventScroll: true });
    const section = SECTIONS.find((s) => to.id === `nav-${s}`);
    if (section) setSection(section);
    return true;
  }
  if (col === "list") {
    if (k === "ArrowLeft") {
      const entry = sideCurrent();
      if (entry) entry.focus({ preventScroll: true });
      return true;
    }
    if (k === "ArrowRight") {
      const row = currentRow();
      if (row) openRow(row, { into: true });
      return true;
    }
    if (a && a !== document.body && !$("items").contains(a)) return false;
    if (k === "Home" || k === "End") return moveInList(k === "Home" ? "first" : "last");
    return moveInList(k === "ArrowDown" ? 1 : -1, { defer: e.repeat });
  }
  if (col === "note") {
    if (k === "ArrowLeft") {
      focusList();
      return true;
    }
    return k === "ArrowRight";
  }
  return false;
}

// What Space and Enter act on when it has the focus, rather than the player or the list.
const CONTROL_ROLES = ["button", "checkbox", "switch", "menuitem", "tab", "option"];
const CONTROL = `button, a, input, select, textarea, summary, ${CONTROL_ROLES.map((r) => `[role="${r}"]`).join(", ")}`;

function openNoteShown() {
  return !!(ui.selected && ui.selected.kind === "note" && ui.note && ui.note.id === ui.selected.id);
}

function plainKey(e) {
  const a = document.activeElement;
  const onRow = !!(a && a.matches && a.matches("#items .item"));
  const k = e.key;
  if (e.shiftKey && (k === "ArrowLeft" || k === "ArrowRight")) {
    if (!playerThere()) return false;
    nudge(k === "ArrowLeft" ? -5 : 5);
    return true;
  }
  if (e.shiftKey && (k === "ArrowUp" || k === "ArrowDown")) {
    if (!onRow) return false;
    pickStep(k === "ArrowUp" ? -1 : 1);
    return true;
  }
  if (k === "j" || k === "k") return moveInList(k === "j" ? 1 : -1, { defer: e.repeat });
  if (!e.shiftKey && ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End"].includes(k)) return columnKey(e);
  if (k === "Enter") {
    if (!onRow) return false;
    openRow(a, { into: true });
    return true;
  }
  if (k === "?") {
    openShortcuts();
    return true;
  }
  if (k === "F2") {
    const title = $("title");
    if (!openNoteShown() || !title || !title.isContentEditable) return false;
    title.focus();
    const range = document.createRange();
    range.selectNodeContents(title);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    return true;
  }
  if (k === "c") {
    copyRow();
    return true;
  }
  if (k === "b") {
    if (e.repeat) return true;
    return !!bookmarkKey();
  }
  if (k === "s") {
    const btn = $("tb-share-btn");
    if ($("toolbar").hidden || $("tb-share").hidden) return false;
    btn.click();
    return true;
  }
  if (k === "Delete" || k === "Backspace") {
    if (ui.picks.size >= 2) {
      askPicks();
      return true;
    }
    return askDelete();
  }
  if (k === "n" || k === "t") {
    const tab = openNoteShown() ? $("doc").querySelector(`[data-tab="${k === "n" ? "notes" : "transcript"}"]`) : null;
    if (!tab) return false;
    tab.click();
    return true;
  }
  if (k === " ") {
    // A focused control takes its own Space (the play button plays by itself).
    if (a && a !== document.body && !onRow && a.closest(CONTROL)) return false;
    if (playerThere()) {
      $("play").click();
      return true;
    }
    return onRow;
  }
  return false;
}

function onKey(e) {
  if ($("app").hidden || e.isComposing || e.keyCode === 229 || capture) return;
  if (shortcutsOpen()) {
    if (e.key === "Escape" || e.key === "?") {
      e.preventDefault();
      closeShortcuts();
    } else if (e.key === "Tab") trapTab(e, keysSheet.querySelector(".sheet"));
    return;
  }
  const long = $("import-long");
  if (!long.hidden && !isLeaving(long)) {
    if (e.key === "Escape") {
      e.preventDefault();
      $("import-long-no").click();
    } else if (e.key === "Tab") trapTab(e, long.querySelector(".sheet"));
    return;
  }
  const sheet = $("settings-sheet");
  if (!sheet.hidden && !isLeaving(sheet)) {
    if (e.key === "Tab") trapTab(e, sheet.querySelector(".sheet"));
    return;
  }
  const a = document.activeElement;
  if ((e.key === "Enter" || e.key === " ") && a && a.id === "cal-btn" && $("cal").hidden) calFocus = "current";
  if (askBar.key(e)) return;
  if (e.key === "Escape") {
    escapeKey(e);
    return;
  }
  if (selectAllKey(e) || modKey(e)) return;
  if (e.ctrlKey || e.altKey || superDown(e)) return;
  if (e.key === "Enter" && a && a.classList && a.classList.contains("rename") && $("doc").contains(a)) {
    focusZone = "doc";
    zoneKeys.doc = `.chip[data-speaker="${CSS.escape(a.value.trim())}"]`;
  }
  if (typing(a)) return;
  if (a && a.closest && a.closest("#del-pop, #share-pop, #style-pop")) return;
  if (a && a.dataset && a.dataset.day && $("cal").contains(a)) {
    calendarKey(e);
    return;
  }
  if ((e.key === "Enter" || e.key === " ") && a && a.getAttribute && ["button", "checkbox", "switch"].includes(a.getAttribute("role")) && a.tagName !== "BUTTON") {
    e.preventDefault();
    a.click();
    return;
  }
  if (plainKey(e)) e.preventDefault();
}

// Binds this part's controls and events.
export function startKeys() {
  document.addEventListener("focusin", (e) => {
    const el = e.target;
    if (!(el instanceof Element)) return;
    const z = zoneOf(el);
    if (z) {
      focusZone = z;
      if (z !== "items") zoneKeys[z] = focusKeyOf(el);
    }
    if (!$("cal").hidden && !el.closest("#cal, #cal-btn")) closeCalendar();
    if (el.dataset.day && $("cal").contains(el))
      for (const d of $("cal").querySelectorAll("[data-day]")) d.tabIndex = d === el ? 0 : -1;
  });
  // A click on something that can't take the focus leaves nothing to put back.
  document.addEventListener("focusout", (e) => {
    const el = e.target;
    setTimeout(() => {
      const a = document.activeElement;
      if ((!a || a === document.body) && document.hasFocus() && el.isConnected) focusZone = null;
    }, 0);
  });
  new MutationObserver(() => decorateList()).observe($("items"), { childList: true });
  new MutationObserver(() => {
    decorateNote();
    restore("doc");
  }).observe($("doc"), { childList: true });
  new MutationObserver(() => {
    decorateSideTags();
    restore("side-tags");
  }).observe($("side-tags"), { childList: true });
  new MutationObserver(() => {
    if (calendarDays().length) calendarDrawn();
  }).observe($("cal"), { childList: true });
  // Where the focus goes after a control removes itself, decided before its own handler redraws.
  document.addEventListener(
    "click",
    (e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (!t) return;
      if (t.closest("#doc [data-untag]")) {
        focusZone = "doc";
        zoneKeys.doc = "#add-tag";
      } else if (t.closest("#doc [data-voice]")) {
        focusZone = "doc";
        zoneKeys.doc = voiceFocusKey(t.closest("[data-voice]"));
      } else if (t.closest("#select-confirm-yes, #select-clear")) focusZone = "items";
    },
    true,
  );
  // After a click in the calendar that closed it, the focus goes back to its button.
  document.addEventListener("click", (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !t.closest("#cal [data-day], #cal [data-cal=today], #cal [data-cal=yesterday], #cal [data-cal=week]")) return;
    if ($("cal").hidden) $("cal-btn").focus();
  });
  new MutationObserver(() => {
    const sheet = $("settings-sheet");
    if (!sheet.hidden && settingsOpener === null) {
      settingsOpener = document.activeElement || document.body;
      $("close-settings").focus();
      // Open, drawn and holding the focus: what drives the window from outside can type now.
      placedAt("settings-open", $("appearance"));
    } else if (sheet.hidden && settingsOpener !== null) {
      const back = settingsOpener;
      settingsOpener = null;
      const a = document.activeElement;
      if (a && a !== document.body && !sheet.contains(a)) return;
      if (shownEl(back)) back.focus();
      else if (!$("app").hidden) focusList();
    }
  }).observe($("settings-sheet"), { attributes: true, attributeFilter: ["hidden"] });
  keysSheet.id = "keys-sheet";
  keysSheet.className = "scrim";
  keysSheet.hidden = true;
  document.body.appendChild(keysSheet);
  keysSheet.addEventListener("click", (e) => {
    if (e.target === keysSheet || (e.target instanceof Element && e.target.closest("#close-keys"))) closeShortcuts();
  });
  $("shortcuts-btn").addEventListener("click", () => {
    hideSheetNow();
    setTimeout(openShortcuts, 0);
  });
  new MutationObserver(applyTitles).observe($("fab"), { childList: true });
  window.addEventListener("keydown", onKey, true);
  $("doc").parentElement.tabIndex = -1;
  decorateList();
}
