// The main window's library: the view record, start-up, the sidebar, the list and its rows,
// picking.

import {
  LONG_FORMAT,
  bdi,
  clock,
  esc,
  initials,
  lengthLabel,
  speakerColor,
  whenLabel,
} from "./shared.js";
import { loopPhase, motionWait, reducedMotion } from "./motion.js";
import { $, listen } from "./page.js";
import { accountUsage, invoke, keyLabel, render, showError, state } from "./app.js";
import { stateForm } from "./wizard.js";
import { audio, audioSpots, listDrawn, renderDetail, select, stopAudio } from "./note.js";
import { LIVE, firstSession, renderFab } from "./notetaking.js";
import {
  askPicks,
  closeDeleteMenu,
  closeShare,
  ARMED_FOR_MS,
  confirmDelete,
  flushNoteEdits,
  runAsk,
} from "./delete.js";
import { renderSummaryBar } from "./summaries.js";
import { renderRecoverBar, stateBadge, stateSnippet } from "./recover.js";
import { renderImportBar } from "./import.js";
import { loadTodoCount, loadTodoRows, renderTodoSection } from "./todos.js";
import { decorateRows } from "./keys.js";

// The view shared by every script of the window. Note and dictation ids are separate
// numberings, so an id always travels with its kind.
export const ui = {
  ready: false,
  section: "notes",
  tag: null,
  rows: [],
  selected: null,
  note: null,
  dictation: null,
  tab: "notes",
  picks: new Set(),
  pickKind: null,
  anchor: null,
  ask: null,
  confirmWhat: "item",
  session: null,
  sources: null,
  calMonth: null,
  // The highlighted row's id (the keyboard's place in the list).
  cursor: null,
};

const VIEW_KEY = "vesko-view";
export const SECTIONS = ["notes", "dictations", "todos"];
const ENTER_MS = 200;
const STAGGER_MS = 24;
const STAGGER_MAX = 8;
// Rows past about a screenful arrive without an entrance, which no one would see: a first
// drawing of a long list would otherwise animate every one of its rows at once.
const ENTER_MAX = 24;

let listSeq = 0;
// The section the held rows belong to: the old rows stay held until the new ones arrive.
export let rowsSection = null;
// Rows whose entrance is under way: key to start time.
export const entering = new Map();

export function query() {
  return { text: "", fromMs: null, toMs: null };
}

export function longDate(ms) {
  return LONG_FORMAT.format(new Date(ms));
}

export function tagPill(t, cls, extra) {
  const title = cls === "on" ? "Clear the tag filter" : "Filter by this tag";
  return `<span class="tag${cls ? ` ${cls}` : ""}" data-tag="${esc(t)}" title="${title}">${esc(t)}${extra || ""}</span>`;
}

export function appName(app) {
  return String(app || "")
    .replace(/[-_]+/g, " ")
    .replace(/(^|\s)(\S)/g, (m, sp, c) => sp + c.toUpperCase());
}

// The kind of item a section lists (to-do rows belong to notes).
export function itemKind(section = ui.section) {
  return section === "dictations" ? "dictation" : "note";
}

export function itemNoun(n, kind) {
  return n === 1 ? kind : `${kind}s`;
}

// The id of the item a row stands for.
export function rowId(r) {
  return ui.section === "todos" ? r.note_id : r.id;
}

// Without a tray host nothing on the desktop shows that Vesko runs on once its window is
// closed: the sidebar and the guide say where it is, and the window keeps a Quit.
let trayShown = true;
function renderTrayHints() {
  $("no-tray").hidden = trayShown;
  const key = state && state.hotkey ? ` (${keyLabel(state.hotkey)})` : "";
  const where = `Closing this window keeps Vesko running: your hotkey${key} still works, and running vesko again brings the window back.`;
  $("no-tray-text").textContent = where;
  $("wizard-where").textContent = trayShown
    ? "Change any of this later in Settings, from the Vesko icon in your menu bar or tray."
    : `Change any of this later in Settings. ${where}`;
}

export function onAppState(s) {
  renderTrayHints();
  const ready = !!(s && s.signed_in && s.setup_done);
  if (ready && !ui.ready) {
    ui.ready = true;
    start();
  } else if (!ready && ui.ready) {
    // Signed out: nothing of the last session keeps playing or stays picked.
    ui.ready = false;
    stopAudio();
    clearPicks();
    ui.ask = null;
    ui.selected = null;
    ui.note = null;
    ui.dictation = null;
    closeShare(false);
    closeDeleteMenu(false);
  }
  renderFab();
}

function readView() {
  try {
    const v = JSON.parse(localStorage.getItem(VIEW_KEY));
    if (!v || typeof v !== "object" || !SECTIONS.includes(v.section)) return null;
    return v;
  } catch {
    return null;
  }
}

export function rememberView() {
  const sel = ui.selected && ui.selected.kind !== "live" ? { kind: ui.selected.kind, id: ui.selected.id } : null;
  let spot = null;
  if (sel && sel.kind === "note" && audio.el && audio.id === sel.id)
    spot = { time: audio.el.currentTime, rate: audio.el.playbackRate };
  try {
    localStorage.setItem(VIEW_KEY, JSON.stringify({ section: ui.section, selected: sel, tab: ui.tab, spot }));
  } catch {
    // Full or unavailable storage: the view is only a convenience.
  }
}

// How long a drawing took until its frame was on screen, as a line on the page's console for
// measuring the window (the program shows the console only when asked to).
export function drawnIn(what, since) {
  requestAnimationFrame(() =>
    setTimeout(() => console.info(`vesko-timing ${what} ms=${(performance.now() - since).toFixed(1)} at=${Date.now()}`), 0),
  );
}

// Where a control is on screen once its frame is drawn, in page pixels, as a line on the same
// console: what drives the real window from outside clicks the control, not a guessed spot.
// A control still hidden (its part of the page drawn with a later frame) is looked at again on
// the frames that follow, for about two seconds, so the place is never an empty box at 0,0.
export function placedAt(what, element, frames = 120) {
  requestAnimationFrame(() =>
    setTimeout(() => {
      const r = element.getBoundingClientRect();
      if ((r.width === 0 || r.height === 0) && frames > 0) return placedAt(what, element, frames - 1);
      console.info(`vesko-place ${what} x=${Math.round(r.left)} y=${Math.round(r.top)} w=${Math.round(r.width)} h=${Math.round(r.height)}`);
    }, 0),
  );
}

function listSkeleton() {
  const row = '<div class="skeleton-row"><i></i><i></i><i></i></div>';
  return `<div class="skeleton" aria-hidden="true">${row.repeat(5)}</div>`;
}

export async function start() {
  let view = null;
  if (!ui.rows.length) {
    $("items").innerHTML = listSkeleton();
    $("items").setAttribute("aria-busy", "true");
  }
  // Asked at once and side by side: the first screenful of notes (the section the window opens
  // on, unless it comes back from an update to another one), the recorder's state, and the
  // audio sources, which take a while to find and only a live note needs.
  const tag = ui.tag;
  const firstRows = invoke("library_list", { query: { ...query(), tag }, limit: LIST_FIRST });
  firstRows.catch(() => {});
  const session = invoke("notes_state").catch(() => null);
  const sources = invoke("notes_sources").catch(() => null);
  const back = await invoke("came_back_after_update").catch(() => false);
  if (back === true) view = readView();
  if (view) {
    const sel = view.selected;
    if (sel && sel.kind === "note" && view.spot && typeof view.spot.time === "number")
      audioSpots.set(sel.id, { time: view.spot.time, rate: Number(view.spot.rate) || 1 });
    ui.section = view.section;
    ui.tab = view.tab === "transcript" ? "transcript" : "notes";
  }
  ui.session = firstSession(await session);
  const wanted = view && view.selected;
  const live = ui.session && LIVE.includes(ui.session.phase);
  // Opening the newest note, the list is drawn with it: one frame, not two, and a first frame
  // costs the most.
  const together = !live && !wanted && ui.section === "notes";
  const early = ui.section === "notes" && ui.tag === tag ? { first: firstRows } : {};
  await loadList({ ...early, render: !together });
  if (!together) {
    if ($("items").querySelector(".skeleton")) renderList();
    drawnIn(`list rows=${ui.rows.length}`, 0);
  }
  placedAt("delete-older", $("delete-older"));
  // The rest of the list, the tags, the quota and the to-do count are asked once the first
  // item is read: the store answers one question at a time, and the first note comes first.
  let more = null;
  const rest = () =>
    (more ||= Promise.all([
      rowsPartial ? loadList() : null,
      loadTags(),
      loadQuota(false),
      loadTodoCount(),
      loadFailed(),
      sources.then((s) => {
        ui.sources = s;
      }),
    ]));
  // The item shown before an update may lie past the first screenful.
  if (wanted) await rest();
  if (live) await select({ kind: "live" }, rest);
  else if (wanted && rowsSection === ui.section && ui.rows.some((r) => rowId(r) === wanted.id) && itemKind() === wanted.kind)
    await select({ kind: wanted.kind, id: wanted.id });
  else if (ui.section === "notes" && ui.rows.length) {
    await select({ kind: "note", id: ui.rows[0].id }, rest);
    if (together) drawnIn(`list rows=${ui.rows.length}`, 0);
    drawnIn("first-note", 0);
  } else {
    renderList();
    renderDetail();
  }
  await rest();
  renderFab();
}

export async function loadQuota(again = true) {
  try {
    const account = await accountUsage(again);
    const q = account && account.notes_quota;
    if (!q) return;
    $("quota").hidden = false;
    $("quota-text").textContent = `Notes today: ${lengthLabel(q.used_seconds)} of ${lengthLabel(q.daily_seconds)}`;
    const used = q.daily_seconds > 0 ? Math.min(1, Math.max(0, q.used_seconds / q.daily_seconds)) : 1;
    $("quota-bar").style.transform = `scaleX(${used})`;
  } catch {
    $("quota").hidden = true;
  }
}

// The tags last read: a read that fails keeps them drawn, with its sentence under them.
let tagsHeld = [];

export async function loadTags() {
  let tags;
  try {
    tags = await invoke("library_tags");
  } catch (e) {
    readEnded("tags", String(e), loadTags);
    drawTags();
    return;
  }
  tagsHeld = Array.isArray(tags) ? tags : [];
  readEnded("tags", null);
  drawTags();
}

function drawTags() {
  const why = readFailure("tags");
  $("tags-group").hidden = tagsHeld.length === 0 && why === null;
  $("side-tags").innerHTML =
    tagsHeld.map((t) => tagPill(t, t === ui.tag ? "on" : "", "")).join("") +
    (why === null ? "" : `<p class="read-failed" role="alert">${esc(why)}</p>`);
}

// Reads the section's rows and draws them. `first`: the reply of a first screenful of notes
// already asked (library_list with a limit of LIST_FIRST); the rest is read by a later load.
export async function loadList({ render = true, first = null } = {}) {
  const seq = ++listSeq;
  const section = ui.section;
  let rows;
  try {
    if (first) rows = await first;
    else if (section === "notes") rows = await invoke("library_list", { query: { ...query(), tag: ui.tag } });
    else if (section === "todos") rows = await loadTodoRows();
    else if (state && state.history) rows = await invoke("history_search", { query: { ...query(), limit: 500 } });
    else rows = [];
  } catch (e) {
    if (seq !== listSeq) return false;
    showError(String(e));
    failedList(section, String(e));
    return false;
  }
  if (seq !== listSeq) return false;
  const readAgain = listFailure(section) !== null;
  readEnded("list", null);
  rows = Array.isArray(rows) ? rows : [];
  const partial = !!first && rows.length >= LIST_FIRST;
  if (section === "notes") rows = rows.filter((r) => r.state !== "recording");
  // The whole list after its first screenful: the rows drawn stay when they are the same.
  const extending = rowsPartial && !partial && rowsSection === section && startsWith(rows, ui.rows);
  rowsPartial = partial;
  ui.rows = rows;
  if (rowsSection !== section) rowsDrawn = 0;
  rowsSection = section;
  if (ui.pickKind && ui.pickKind !== itemKind(section)) clearPicks();
  const wasPicking = ui.picks.size >= 2;
  const listed = new Set(rows.map((r) => r.id));
  for (const id of [...ui.picks]) if (!listed.has(id)) ui.picks.delete(id);
  if (ui.picks.size < 2) clearPicks();
  if (render && extending) extendList();
  else if (render) {
    renderList();
    // Picking ended by the reload: the right side leaves the picks' page.
    if ((wasPicking && ui.picks.size < 2) || readAgain) renderDetail();
  }
  return true;
}

// Reads of the library that failed, by what they read: "list" (a section's rows), "tags",
// "count" (the notes' count), "todo-count", "failed" (the dictations kept unsent), "note:..."
// (the open note read again). Each failure's sentence is drawn where what it reads is drawn, or
// in the banner when that has no place of its own, and what was drawn before stays. While any
// fails, one timer reads every one of them again every few seconds, so each comes back by
// itself once the library can be read.
const failedReads = new Map();
const READ_AGAIN_MS = 3000;
let readTimer = 0;

export function readFailure(what) {
  const f = failedReads.get(what);
  return f ? f.why : null;
}

// Why the rows of `section` couldn't be read, while they can't.
export function listFailure(section = ui.section) {
  const f = failedReads.get("list");
  return f && f.section === section ? f.why : null;
}

// The line a list shows in place of its empty one while the rows of `section` can't be read;
// empty while they can.
export function listFailureLine(section = ui.section) {
  const why = listFailure(section);
  return why === null ? "" : `<p class="empty read-failed" role="alert">${esc(why)}</p>`;
}

// How a read of `what` ended: `why` is its failure's sentence, or null when it read; `again`
// reads it again. A read with no place of its own (`banner`) tells its failure in the banner,
// unless the banner already tells another.
export function readEnded(what, why, again, { banner = false, section = null } = {}) {
  const had = failedReads.get(what);
  if (why === null) {
    if (!had) return;
    failedReads.delete(what);
    // The banner that told of the failure goes with it.
    if (!$("error").hidden && $("error-text").textContent === had.why) showError(null);
    if (!failedReads.size) {
      clearTimeout(readTimer);
      readTimer = 0;
    }
    return;
  }
  failedReads.set(what, { why, again, section });
  if (banner && $("error").hidden) showError(why);
  if (!readTimer) readTimer = setTimeout(readAllAgain, READ_AGAIN_MS);
}

function readAllAgain() {
  readTimer = 0;
  // Signed out: nothing of the library is on screen to bring back.
  if (!ui.ready) {
    failedReads.clear();
    return;
  }
  for (const f of [...failedReads.values()]) f.again();
  // A read still under way, or one its page no longer shows, is asked again on the next round.
  if (failedReads.size && !readTimer) readTimer = setTimeout(readAllAgain, READ_AGAIN_MS);
}

// The list says why in place of "No notes yet" (or the section's own empty line), and the rows
// it holds of the section stay.
function failedList(section, why) {
  readEnded("list", why, () => ui.section === section && loadList(), { section });
  if (!(rowsSection === section && ui.rows.length)) {
    renderList();
    renderDetail();
  }
}

function liveRowHtml() {
  const s = ui.session;
  const what = { recording: "recording", sending: "sending", speakers: "finding speakers" }[s.phase];
  const last = (s.chunks || []).length ? s.chunks[s.chunks.length - 1].text : "";
  const on = ui.selected && ui.selected.kind === "live" ? " on" : "";
  return (
    `<div class="item live-row${on}" role="option" data-live="1" data-k="notes:live">` +
    `<div class="t"><span class="live" style="${loopPhase(1400)}"></span><span class="tt">${esc(s.title || "Taking notes")}</span></div>` +
    `<div class="m">Now · ${what}</div>` +
    `<div class="s">${esc(last || "Listening…")}</div></div>`
  );
}

function rowMarks(kind, id) {
  return {
    on: !!(ui.selected && ui.selected.kind === kind && ui.selected.id === id),
    picked: ui.picks.has(id) && ui.pickKind === kind,
    cursor: ui.cursor === id,
  };
}

function rowClasses(kind, id) {
  const marks = rowMarks(kind, id);
  return ["item", ...Object.keys(marks).filter((m) => marks[m])].join(" ");
}

function speakerDots(speakers) {
  const list = Array.isArray(speakers) ? speakers : [];
  const dots = list
    .slice(0, 3)
    .map((name) => `<i style="background:${speakerColor(name, list)}">${esc(Array.from(initials(name))[0] || "?")}</i>`)
    .join("");
  return dots ? `<span class="dots" aria-hidden="true">${dots}</span>` : "";
}

// A recovery badge (recover.js) is markup; its state text for an empty snippet is plain text.
function noteRowHtml(r) {
  const badge = stateBadge(r) || "";
  const title = bdi(r.title || "Untitled");
  const meta = [esc(whenLabel(r.created_ms))];
  if (!(r.imported && !r.seconds)) meta.push(esc(lengthLabel(r.seconds)));
  const snippet = r.snippet || stateSnippet(r) || "";
  const tags = (r.tags || []).map((t) => tagPill(t, "", "")).join("");
  const cls = rowClasses("note", r.id);
  return (
    `<div class="${cls}" role="option" aria-selected="${cls.includes(" on")}" data-note="${esc(r.id)}" data-k="notes:${esc(r.id)}">` +
    `<div class="t">${badge ? `<span class="tt">${title}</span>${badge}` : title}</div>` +
    `<div class="m">${meta.join(" · ")}${speakerDots(r.speakers)}</div>` +
    (snippet ? `<div class="s">${esc(snippet)}</div>` : "") +
    (tags ? `<div class="row-tags">${tags}</div>` : "") +
    `</div>`
  );
}

function dictationTitle(text) {
  const words = String(text || "").trim().split(/\s+/).filter(Boolean);
  return words.slice(0, 8).join(" ") + (words.length > 8 ? "…" : "");
}

function dictationRowHtml(r) {
  const meta = [esc(whenLabel(r.created_ms))];
  if (r.app) meta.push(esc(appName(r.app)));
  if (typeof r.seconds === "number") meta.push(esc(clock(r.seconds)));
  const cls = rowClasses("dictation", r.id);
  return (
    `<div class="${cls}" role="option" aria-selected="${cls.includes(" on")}" data-dictation="${esc(r.id)}" data-k="dictations:${esc(r.id)}">` +
    `<div class="t">${esc(dictationTitle(r.text))}</div>` +
    `<div class="m">${meta.join(" · ")}</div>` +
    `<div class="s">${esc(r.text)}</div></div>`
  );
}

// Dictations whose transcription failed, kept as recordings until the user sends them again or
// discards them: listed at the top of the Dictations section whether or not history is kept.
let failedRows = [];
let failedSeq = 0;
const failedBusy = new Set();

export async function loadFailed() {
  const seq = ++failedSeq;
  let rows;
  try {
    rows = await invoke("dictation_failed_list");
  } catch (e) {
    // The recordings listed stay listed, and are read again until they can be.
    if (seq === failedSeq) readEnded("failed", String(e), loadFailed, { banner: true });
    return;
  }
  if (seq !== failedSeq) return;
  readEnded("failed", null);
  const since = performance.now();
  failedRows = (Array.isArray(rows) ? rows : []).slice().sort((a, b) => b.created_ms - a.created_ms);
  renderFailed();
  drawnIn(`failed-dictations [${failedRows.map((r) => r.id).join(" ")}]`, since);
}

// The row whose Discard was clicked once: the recording may be the only copy of what the user
// said, so it goes only on a second click, as a note's delete does.
let failedArmed = null;
let failedArmTimer = null;

function armDiscard(id) {
  clearTimeout(failedArmTimer);
  failedArmTimer = null;
  failedArmed = id;
  if (id !== null) failedArmTimer = setTimeout(() => armDiscard(null), ARMED_FOR_MS);
  renderFailed();
}

function failedRowHtml(r) {
  const busy = failedBusy.has(r.id) ? " disabled" : "";
  const armed = failedArmed === r.id;
  return (
    `<div class="failed-row" data-failed="${esc(r.id)}">` +
    `<span class="failed-what">${esc(whenLabel(r.created_ms))} · ${esc(clock(r.seconds))}</span>` +
    `<button class="small-btn" type="button" data-act="resend" title="Send this recording to be transcribed"${busy}>Send again</button>` +
    (armed
      ? `<button class="small-btn danger armed" type="button" data-act="discard" title="Deletes this recording for good"${busy}>Click again to discard</button>`
      : `<button class="small-btn danger" type="button" data-act="discard" title="Delete this recording for good"${busy}>Discard</button>`) +
    `</div>`
  );
}

function renderFailed() {
  const box = $("failed");
  const shown = ui.section === "dictations" && failedRows.length > 0;
  box.hidden = !shown;
  box.innerHTML = shown
    ? `<h3>${failedRows.length === 1 ? "1 dictation wasn't sent" : `${failedRows.length} dictations weren't sent`}</h3>` +
      failedRows.map(failedRowHtml).join("")
    : "";
}

async function actOnFailed(id, act) {
  if (failedBusy.has(id)) return;
  failedBusy.add(id);
  renderFailed();
  try {
    if (act === "resend") await invoke("dictation_resend", { id });
    else await invoke("dictation_discard", { id });
  } catch (e) {
    showError(String(e));
  } finally {
    failedBusy.delete(id);
  }
  await loadFailed();
}

export function listSnapshot() {
  const keys = new Set();
  const marked = new Set();
  for (const el of $("items").querySelectorAll(".item[data-k]")) {
    keys.add(el.dataset.k);
    if (el.classList.contains("on") || el.classList.contains("picked")) marked.add(el.dataset.k);
  }
  return { keys, marked };
}

export function animateRows(before) {
  const now = performance.now();
  let fresh = 0;
  for (const el of $("items").querySelectorAll(".item[data-k]")) {
    const k = el.dataset.k;
    if (!before.keys.has(k) && !entering.has(k) && fresh < ENTER_MAX) {
      entering.set(k, now + STAGGER_MS * Math.min(fresh, STAGGER_MAX));
      fresh++;
    }
    const startAt = entering.get(k);
    if (startAt !== undefined && now - startAt < ENTER_MS) {
      el.classList.add("fresh");
      el.style.animationDelay = `${Math.round(startAt - now)}ms`;
      continue;
    }
    const was = before.marked.has(k);
    const is = el.classList.contains("on") || el.classList.contains("picked");
    if (is && !was) el.classList.add("turn-on");
    else if (was && !is) el.classList.add("turn-off");
  }
  for (const [k, t] of entering) if (now - t >= ENTER_MS) entering.delete(k);
}

export function rowTops() {
  const tops = new Map();
  for (const el of $("items").querySelectorAll(".item[data-k]")) tops.set(el.dataset.k, el.getBoundingClientRect().top);
  return tops;
}

export function slideRows(before) {
  if (reducedMotion.matches || !before) return;
  for (const el of $("items").querySelectorAll(".item[data-k]")) {
    const old = before.get(el.dataset.k);
    if (old === undefined) continue;
    const dy = old - el.getBoundingClientRect().top;
    if (Math.abs(dy) < 1) continue;
    el.animate([{ transform: `translateY(${dy}px)` }, { transform: "none" }], {
      duration: 220,
      easing: "cubic-bezier(0.2, 0.8, 0.2, 1)",
    });
  }
}

export async function fadeOutRows(kind, ids) {
  if (itemKind() !== kind || !ids.length) return;
  const attr = kind === "dictation" ? "data-dictation" : "data-note";
  let any = false;
  for (const id of ids)
    for (const el of $("items").querySelectorAll(`.item[${attr}="${CSS.escape(String(id))}"]`)) {
      el.classList.add("removing");
      any = true;
    }
  if (any) await motionWait(170);
}

// A long list is drawn a screenful at a time: the first rows at once, more as it is scrolled
// near its end or the keyboard goes past the last row drawn. Rows not drawn cost nothing, so a
// list of 2,000 notes opens as fast as one of twenty. A redraw keeps as many rows as were drawn.
const LIST_FIRST = 60;
export const LIST_MORE = 100;
export let rowsDrawn = 0;
// The rows held are only the list's first screenful; the whole list is still to be read.
let rowsPartial = false;
const moreRows = new IntersectionObserver(
  (seen) => {
    if (seen.some((e) => e.isIntersecting)) drawRowsTo(rowsDrawn + LIST_MORE);
  },
  { root: $("items"), rootMargin: "0px 0px 800px 0px" },
);

function listRowHtml(r) {
  return ui.section === "dictations" ? dictationRowHtml(r) : noteRowHtml(r);
}

function rowsHtml(rows) {
  const want = [ui.selected && ui.selected.id, ui.cursor].map((id) => rows.findIndex((r) => r.id === id));
  rowsDrawn = Math.min(rows.length, Math.max(LIST_FIRST, rowsDrawn, ...want.map((i) => i + 1)));
  const more = rowsDrawn < rows.length ? '<div class="more-rows" aria-hidden="true"></div>' : "";
  return rows.slice(0, rowsDrawn).map(listRowHtml).join("") + more;
}

// Draws the listed rows up to `count` (all of them for Infinity).
export function drawRowsTo(count) {
  const items = $("items");
  const more = items.querySelector(".more-rows");
  if (!more || ui.section === "todos" || rowsSection !== ui.section) return;
  const to = Math.min(ui.rows.length, count);
  if (to <= rowsDrawn) return;
  more.insertAdjacentHTML("beforebegin", ui.rows.slice(rowsDrawn, to).map(listRowHtml).join(""));
  rowsDrawn = to;
  moreRows.unobserve(more);
  if (to >= ui.rows.length) more.remove();
  // Observed again, so a list still short of the screen's end draws on.
  else moreRows.observe(more);
}

// Whether `rows` begins with the rows of `head`, each the same.
function startsWith(rows, head) {
  return head.length <= rows.length && head.every((r, i) => JSON.stringify(r) === JSON.stringify(rows[i]));
}

// The whole list has arrived after its first screenful, which is drawn: the rows drawn stay
// untouched and the rest are drawn as the list is scrolled.
function extendList() {
  const items = $("items");
  if (rowsDrawn < ui.rows.length && !items.querySelector(".more-rows")) {
    items.insertAdjacentHTML("beforeend", '<div class="more-rows" aria-hidden="true"></div>');
    moreRows.observe(items.lastElementChild);
  }
  countNotes();
}

// The library lists at most this many notes; a longer one is counted by the store, once per
// list read, so the sidebar shows the library's real count rather than the rows listed.
const LIST_MAX = 2000;
let countedRows = null;
let libraryCount = 0;

function countNotes() {
  if (!(ui.section === "notes" && !ui.tag && rowsSection === "notes" && !rowsPartial)) return;
  const rows = ui.rows;
  const shown = () => {
    const n = rows.length >= LIST_MAX ? Math.max(libraryCount, rows.length) : rows.length;
    $("count-notes").textContent = n ? String(n) : "";
  };
  if (rows.length >= LIST_MAX && countedRows !== rows) {
    countedRows = rows;
    invoke("library_count_before", { beforeMs: null }).then(
      (total) => {
        readEnded("count", null);
        if (countedRows !== rows || ui.rows !== rows) return;
        libraryCount = Number(total) || 0;
        shown();
      },
      (e) => {
        // The count last read stays; it is asked again until it reads.
        if (countedRows === rows) countedRows = null;
        readEnded("count", String(e), countNotes, { banner: true });
      },
    );
  }
  shown();
}

export function renderList() {
  renderFailed();
  if (renderTodoSection()) return;
  const items = $("items");
  const section = ui.section;
  const rows = rowsSection === section ? ui.rows : [];
  const live = section === "notes" && ui.session && LIVE.includes(ui.session.phase);
  let html = live ? liveRowHtml() : "";
  let historyOff = false;
  if (section === "notes") {
    html += rowsHtml(rows);
    if (!html) html = listFailureLine();
    if (!html && rowsSection === section)
      html = `<p class="empty">${ui.tag ? "No notes match." : "No notes yet. Press Take notes to record a meeting."}</p>`;
  } else if (section === "dictations") {
    if (state && !state.history) {
      historyOff = true;
      html =
        '<p class="empty">Dictation history is off. <button id="history-on" class="link" type="button" ' +
        'title="Keep dictations on this computer">Turn it on</button> to keep what you dictate here, on this computer only.</p>';
    } else {
      html = rowsHtml(rows);
      if (!html) html = listFailureLine();
      if (!html && rowsSection === section) html = '<p class="empty">Nothing dictated yet.</p>';
    }
  }
  const before = listSnapshot();
  items.innerHTML = html;
  items.removeAttribute("aria-busy");
  animateRows(before);
  const more = items.querySelector(".more-rows");
  if (more) moreRows.observe(more);

  $("dictation-tools").hidden = historyOff || section === "todos";
  $("export-group").hidden = section !== "dictations";
  renderBar();
  renderSummaryBar();
  renderImportBar();
  renderRecoverBar();
  for (const s of ["notes", "dictations", "todos"]) $(`nav-${s}`).classList.toggle("on", s === section);
  countNotes();
  listDrawn();
}

// Draws a change of the selection, the picks or the keyboard's place without redrawing the
// list: only the rows whose marks change are touched, so a click costs the same in a long list
// as in a short one. A list that isn't drawn yet, or the to-dos, are drawn whole.
export function markRows() {
  const items = $("items");
  if (ui.section === "todos" || rowsSection !== ui.section || items.querySelector(".skeleton")) {
    renderList();
    return;
  }
  const kind = itemKind();
  const at = [ui.selected && ui.selected.id, ui.cursor].map((id) => ui.rows.findIndex((r) => r.id === id));
  drawRowsTo(Math.max(...at) + 1);
  const touched = new Set(items.querySelectorAll(".item.on, .item.picked, .item.cursor, .item.turn-on, .item.turn-off"));
  const row = (id) => items.querySelector(`.item[data-k="${CSS.escape(`${ui.section}:${id}`)}"]`);
  const ids = [...ui.picks];
  if (ui.selected && ui.selected.kind === kind) ids.push(ui.selected.id);
  if (ui.cursor !== null) ids.push(ui.cursor);
  for (const id of ids) {
    const el = row(id);
    if (el) touched.add(el);
  }
  const live = items.querySelector(".item[data-live]");
  if (live) touched.add(live);
  const now = performance.now();
  for (const el of touched) {
    const was = el.classList.contains("on") || el.classList.contains("picked");
    el.classList.remove("turn-on", "turn-off");
    const marks =
      el.dataset.live !== undefined
        ? { on: !!(ui.selected && ui.selected.kind === "live") }
        : rowMarks(kind, Number(kind === "dictation" ? el.dataset.dictation : el.dataset.note));
    for (const m of Object.keys(marks)) el.classList.toggle(m, marks[m]);
    const is = el.classList.contains("on") || el.classList.contains("picked");
    el.setAttribute("aria-selected", String(is));
    const startAt = entering.get(el.dataset.k);
    if (startAt !== undefined && now - startAt < ENTER_MS) continue;
    el.classList.remove("fresh");
    el.style.animationDelay = "";
    if (is && !was) el.classList.add("turn-on");
    else if (was && !is) el.classList.add("turn-off");
  }
  decorateRows([...touched]);
  renderBar();
}

export function setSection(section) {
  if (ui.section === section) return Promise.resolve();
  ui.section = section;
  rememberView();
  flushNoteEdits();
  ui.selected = null;
  ui.note = null;
  ui.dictation = null;
  ui.ask = null;
  clearPicks();
  confirmDelete(false);
  if (section !== "notes") ui.tag = null;
  renderBar();
  renderDetail();
  loadTags();
  if (section === "dictations") loadFailed();
  // Callers that open an item in the new section await the list first, so
  // the item is looked up in the rows it belongs to and isn't drawn over.
  return loadList().then(() => renderDetail());
}

export function setTag(tag) {
  const next = ui.tag === tag ? null : tag;
  if (ui.section !== "notes") {
    ui.tag = next;
    setSection("notes");
    return;
  }
  ui.tag = next;
  loadTags();
  loadList();
}

export function showNotesSection() {
  if (ui.section === "notes") return;
  ui.section = "notes";
  ui.rows = [];
  rowsSection = null;
  ui.ask = null;
  clearPicks();
  confirmDelete(false);
  loadList();
}

// Picking several rows

export function clearPicks() {
  ui.picks.clear();
  ui.pickKind = null;
  ui.anchor = null;
  if (ui.ask && ui.ask.picks) ui.ask = null;
}

function listedIds() {
  return ui.section === "todos" ? [] : ui.rows.map((r) => r.id);
}

function openRowId() {
  return ui.selected && ui.selected.kind === itemKind() && listedIds().includes(ui.selected.id) ? ui.selected.id : null;
}

function startPicking() {
  if (ui.picks.size) return;
  const open = openRowId();
  if (open === null) return;
  ui.picks.add(open);
  ui.anchor = open;
  ui.pickKind = itemKind();
}

function togglePick(id) {
  startPicking();
  if (ui.picks.has(id)) ui.picks.delete(id);
  else ui.picks.add(id);
  ui.anchor = id;
  showPicks(id);
}

function pickRange(id) {
  const ids = listedIds();
  const from = ui.anchor !== null ? ui.anchor : openRowId();
  const a = ids.indexOf(from);
  const b = ids.indexOf(id);
  if (from === null || a < 0 || b < 0) {
    togglePick(id);
    return;
  }
  ui.anchor = from;
  ui.picks = new Set(ids.slice(Math.min(a, b), Math.max(a, b) + 1));
  showPicks(id);
}

export function pickStep(by) {
  const ids = listedIds();
  const at = ids.indexOf(ui.cursor);
  if (at < 0 || at + by < 0 || at + by >= ids.length) return;
  startPicking();
  const anchor = ui.anchor !== null && ids.includes(ui.anchor) ? ui.anchor : ui.cursor;
  const a = ids.indexOf(anchor);
  const b = at + by;
  ui.anchor = anchor;
  ui.picks = new Set(ids.slice(Math.min(a, b), Math.max(a, b) + 1));
  showPicks(ids[b]);
}

export function pickAll() {
  const ids = listedIds();
  if (!ids.length) return;
  ui.picks = new Set(ids);
  ui.anchor = ids[0];
  showPicks(ids.includes(ui.cursor) ? ui.cursor : ids[0]);
}

function showPicks(cursor) {
  if (ui.ask && ui.ask.picks) ui.ask = null;
  if (ui.picks.size < 2) {
    const left = ui.picks.size === 1 ? [...ui.picks][0] : cursor;
    clearPicks();
    openItem(itemKind(), left);
    return;
  }
  ui.pickKind = itemKind();
  ui.cursor = cursor;
  stopAudio();
  closeShare(false);
  markRows();
  renderDetail();
}

export function clearSelection() {
  const cursor = ui.cursor !== null ? ui.cursor : [...ui.picks][0];
  clearPicks();
  ui.ask = null;
  if (cursor !== undefined && cursor !== null) openItem(itemKind(), cursor);
  else {
    markRows();
    renderDetail();
  }
}

// Opens a row; the item already open and loaded is drawn again, not reloaded.
function openItem(kind, id) {
  const sel = ui.selected;
  const loaded = kind === "note" ? ui.note && ui.note.id === id : ui.dictation && ui.dictation.id === id;
  if (sel && sel.kind === kind && sel.id === id && loaded) {
    ui.cursor = id;
    markRows();
    renderDetail();
    return;
  }
  select({ kind, id });
}

// A click with Shift or Ctrl on a row picks instead of opening; answers whether it did.
function pickingClick(ev) {
  if (!(ev.shiftKey || ev.ctrlKey || ev.metaKey) || ui.section === "todos") return false;
  const row = ev.target.closest(".item[data-note], .item[data-dictation]");
  if (!row) return false;
  const id = Number(row.dataset.note !== undefined ? row.dataset.note : row.dataset.dictation);
  if (ev.shiftKey) pickRange(id);
  else togglePick(id);
  return true;
}

export function renderBar() {
  const bar = $("select-bar");
  if (!ui.ask && ui.picks.size < 2) {
    bar.hidden = true;
    bar.classList.remove("asking");
    return;
  }
  bar.hidden = false;
  bar.classList.toggle("asking", !!ui.ask);
  $("select-text").textContent = ui.ask ? ui.ask.text : `${ui.picks.size} selected`;
  $("select-actions").hidden = !!ui.ask;
  $("select-confirm").hidden = !ui.ask;
}

async function turnHistoryOn() {
  if (!state) return;
  try {
    render(await invoke("save_settings", { form: { ...stateForm(state), history: true } }));
    await loadList();
    renderDetail();
  } catch (e) {
    showError(String(e));
  }
}

// A library kept by an older version is brought to the new layout before it can be read or
// changed: until that ends the window shows how far the copy is and takes no input. The
// commands the page sent meanwhile are answered once it has ended.
const updating = { shown: false, made: [] };

// Binds this part's controls and events.
export function startList() {
  // The window's Quit is placed each time it comes, for what drives the window from outside.
  const trayTold = (shown) => {
    trayShown = shown;
    renderTrayHints();
    if (!trayShown) placedAt("quit-app", $("quit-app"));
  };
  invoke("tray_shown").then(
    (shown) => trayTold(shown !== false),
    () => {},
  );
  listen("tray-shown", (e) => trayTold(!e || e.payload !== false));
  $("quit-app").addEventListener("click", () => invoke("quit_app").catch((e) => showError(String(e))));
  $("failed").addEventListener("click", (e) => {
    const button = e.target.closest("button[data-act]");
    const row = button && button.closest("[data-failed]");
    if (!row) return;
    const id = row.dataset.failed;
    const act = button.dataset.act;
    if (act === "discard" && failedArmed !== id) {
      armDiscard(id);
      return;
    }
    if (failedArmed !== null) armDiscard(null);
    actOnFailed(id, act);
  });
  // An entrance that has played leaves its row, so a later change of marks has nothing to undo.
  $("items").addEventListener("animationend", (e) => {
    const row = e.target;
    if (!row.classList || !row.classList.contains("fresh") || e.animationName !== "row-in") return;
    row.classList.remove("fresh");
    row.style.animationDelay = "";
  });
  $("items").addEventListener("mousedown", (e) => {
    if ((e.shiftKey || e.ctrlKey) && e.target.closest(".item")) e.preventDefault();
  });
  $("items").addEventListener("click", (e) => {
    const tag = e.target.closest("[data-tag]");
    if (tag) {
      e.stopPropagation();
      setTag(tag.dataset.tag);
      return;
    }
    if (e.target.closest("#history-on")) {
      turnHistoryOn();
      return;
    }
    if (e.target.closest("[data-live]")) {
      select({ kind: "live" });
      return;
    }
    if (pickingClick(e)) return;
    const row = e.target.closest(".item[data-note], .item[data-dictation]");
    if (!row) return;
    if (row.dataset.note !== undefined) select({ kind: "note", id: Number(row.dataset.note) });
    else select({ kind: "dictation", id: Number(row.dataset.dictation) });
  });
  $("side-tags").addEventListener("click", (e) => {
    const tag = e.target.closest("[data-tag]");
    if (tag) setTag(tag.dataset.tag);
  });
  $("nav-notes").addEventListener("click", () => setSection("notes"));
  $("nav-dictations").addEventListener("click", () => setSection("dictations"));
  $("select-delete").addEventListener("click", () => askPicks());
  $("select-clear").addEventListener("click", () => clearSelection());
  $("select-confirm-yes").addEventListener("click", () => runAsk());
  $("select-confirm-no").addEventListener("click", () => {
    const aboutPicks = ui.ask && ui.ask.picks;
    ui.ask = null;
    renderBar();
    if (aboutPicks) $("select-delete").focus();
  });
  listen("library-updating", (e) => {
    const p = e.payload || {};
    const box = $("updating");
    if (p.finished) {
      box.hidden = true;
      for (const el of updating.made) el.inert = false;
      updating.made = [];
      if (updating.shown) drawnIn("library-updated", performance.now());
      updating.shown = false;
      return;
    }
    const total = Math.max(p.total || 0, p.done || 0);
    const count = `${p.done || 0} of ${total} notes`;
    $("updating-count").textContent = count;
    $("updating-bar").max = total || 1;
    $("updating-bar").value = p.done || 0;
    if (updating.shown) return;
    updating.shown = true;
    box.hidden = false;
    updating.made = [...document.body.children].filter((el) => el !== box && !el.inert);
    for (const el of updating.made) el.inert = true;
    if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
    drawnIn(`library-updating "${$("updating-title").textContent} ${count}"`, performance.now());
  });
  listen("library-changed", () => {
    if (!ui.ready) return;
    loadTags();
    if (ui.section === "notes") loadList();
  });
  listen("history-changed", () => {
    if (ui.ready && ui.section === "dictations") loadList();
  });
  // A dictation that failed, or one sent again, ends with the status back at idle: the recordings
  // kept are read again then.
  listen("status", (e) => {
    if (ui.ready && e.payload === "idle") loadFailed();
  });
  window.addEventListener("focus", () => {
    if (ui.ready) loadQuota();
  });
}
