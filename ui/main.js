// The main window's notes application: the small helpers every script of the window shares
// (escaping, toasts, dates, times and lengths, initials, speaker colours), the library list
// and sidebar, the note and dictation view, taking notes, and deleting, exporting and sharing.
"use strict";

// Every value from the program or the user that goes into markup passes through esc.
const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
function esc(s) {
  return String(s === null || s === undefined ? "" : s).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

const TOAST_MS = 2400;
let toastEl = null;

// One short confirmation at a time: a new toast replaces the one on screen at once.
function toast(msg) {
  if (toastEl) toastEl.remove();
  const el = document.createElement("div");
  el.className = "toast";
  el.setAttribute("role", "status");
  el.textContent = String(msg);
  document.body.appendChild(el);
  toastEl = el;
  setTimeout(() => el.classList.add("leaving"), TOAST_MS - EXIT_MS);
  setTimeout(() => {
    el.remove();
    if (toastEl === el) toastEl = null;
  }, TOAST_MS);
}

const DAY = 86400000;

function dayStart(d) {
  const t = new Date(d);
  t.setHours(0, 0, 0, 0);
  return t.getTime();
}

// Locale formatters are costly to make and a list draws hundreds of dates, so each is made once.
const TIME_FORMAT = new Intl.DateTimeFormat([], { hour: "numeric", minute: "2-digit" });
const WEEKDAY_FORMAT = new Intl.DateTimeFormat([], { weekday: "short" });
const DAY_FORMAT = new Intl.DateTimeFormat([], { month: "short", day: "numeric" });
const DAY_YEAR_FORMAT = new Intl.DateTimeFormat([], { month: "short", day: "numeric", year: "numeric" });
const LONG_FORMAT = new Intl.DateTimeFormat([], {
  weekday: "long",
  month: "long",
  day: "numeric",
  year: "numeric",
  hour: "numeric",
  minute: "2-digit",
});

// "Today 2:30 PM", "Yesterday 4:15 PM", "Mon 3:00 PM", "Dec 2 1:30 PM" (with the year when
// it isn't this year).
function whenLabel(ms) {
  const d = new Date(ms);
  const now = new Date();
  const days = Math.round((dayStart(now) - dayStart(d)) / DAY);
  const time = TIME_FORMAT.format(d);
  if (days === 0) return `Today ${time}`;
  if (days === 1) return `Yesterday ${time}`;
  if (days >= 2 && days <= 6) return `${WEEKDAY_FORMAT.format(d)} ${time}`;
  const date = d.getFullYear() !== now.getFullYear() ? DAY_YEAR_FORMAT : DAY_FORMAT;
  return `${date.format(d)} ${time}`;
}

// 0:42, or from an hour on 1:02:05.
function clock(secs) {
  const s = Math.max(0, Math.floor(Number(secs) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  const r = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${r}` : `${m}:${r}`;
}

// 0:42, 12 min, 1 h, 1 h 12 min.
function lengthLabel(secs) {
  if (!(secs >= 60)) return clock(secs);
  const minutes = Math.round(secs / 60);
  if (minutes < 60) return `${minutes} min`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m ? `${h} h ${m} min` : `${h} h`;
}

function initials(name) {
  return String(name || "")
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => Array.from(word)[0])
    .join("")
    .toUpperCase();
}

const COLORS = ["var(--spk-0)", "var(--spk-1)", "var(--spk-2)", "var(--spk-3)"];

// A speaker's colour by its place among the note's speakers; a stranger takes the first.
function speakerColor(name, list) {
  const i = Array.isArray(list) ? list.indexOf(name) : -1;
  return COLORS[(i < 0 ? 0 : i) % COLORS.length];
}

// ---------------------------------------------------------------------------------------------
// The library: the view record, start-up, the sidebar, the list and its rows, picking.

// The view shared by every script of the window. Note and dictation ids are separate
// numberings, so an id always travels with its kind.
const ui = {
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
const SECTIONS = ["notes", "dictations", "todos"];
const ENTER_MS = 200;
const STAGGER_MS = 24;
const STAGGER_MAX = 8;
// Rows past about a screenful arrive without an entrance, which no one would see: a first
// drawing of a long list would otherwise animate every one of its rows at once.
const ENTER_MAX = 24;

let listSeq = 0;
// The section the held rows belong to: the old rows stay held until the new ones arrive.
let rowsSection = null;
// Rows whose entrance is under way: key to start time.
const entering = new Map();

function query() {
  return { text: "", fromMs: null, toMs: null };
}

function longDate(ms) {
  return LONG_FORMAT.format(new Date(ms));
}

function tagPill(t, cls, extra) {
  const title = cls === "on" ? "Clear the tag filter" : "Filter by this tag";
  return `<span class="tag${cls ? ` ${cls}` : ""}" data-tag="${esc(t)}" title="${title}">${esc(t)}${extra || ""}</span>`;
}

function appName(app) {
  return String(app || "")
    .replace(/[-_]+/g, " ")
    .replace(/(^|\s)(\S)/g, (m, sp, c) => sp + c.toUpperCase());
}

// The kind of item a section lists (to-do rows belong to notes).
function itemKind(section = ui.section) {
  return section === "dictations" ? "dictation" : "note";
}

function itemNoun(n, kind) {
  return n === 1 ? kind : `${kind}s`;
}

// The id of the item a row stands for.
function rowId(r) {
  return ui.section === "todos" ? r.note_id : r.id;
}

function onAppState(s) {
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

function rememberView() {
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
function drawnIn(what, since) {
  requestAnimationFrame(() =>
    setTimeout(() => console.info(`vesko-timing ${what} ms=${(performance.now() - since).toFixed(1)} at=${Date.now()}`), 0),
  );
}

function listSkeleton() {
  const row = '<div class="skeleton-row"><i></i><i></i><i></i></div>';
  return `<div class="skeleton" aria-hidden="true">${row.repeat(5)}</div>`;
}

async function start() {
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
  ui.session = await session;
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
  // The rest of the list, the tags, the quota and the to-do count are asked once the first
  // item is read: the store answers one question at a time, and the first note comes first.
  let more = null;
  const rest = () =>
    (more ||= Promise.all([
      rowsPartial ? loadList() : null,
      loadTags(),
      loadQuota(false),
      typeof loadTodoCount === "function" ? loadTodoCount() : null,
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

async function loadQuota(again = true) {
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

async function loadTags() {
  const tags = await invoke("library_tags").catch(() => []);
  const list = Array.isArray(tags) ? tags : [];
  $("tags-group").hidden = list.length === 0;
  $("side-tags").innerHTML = list.map((t) => tagPill(t, t === ui.tag ? "on" : "", "")).join("");
}

// Reads the section's rows and draws them. `first`: the reply of a first screenful of notes
// already asked (library_list with a limit of LIST_FIRST); the rest is read by a later load.
async function loadList({ render = true, first = null } = {}) {
  const seq = ++listSeq;
  const section = ui.section;
  let rows;
  try {
    if (first) rows = await first;
    else if (section === "notes") rows = await invoke("library_list", { query: { ...query(), tag: ui.tag } });
    else if (section === "todos") rows = typeof loadTodoRows === "function" ? await loadTodoRows() : [];
    else if (state && state.history) rows = await invoke("history_search", { query: { ...query(), limit: 500 } });
    else rows = [];
  } catch (e) {
    showError(String(e));
    return false;
  }
  if (seq !== listSeq) return false;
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
    if (wasPicking && ui.picks.size < 2) renderDetail();
  }
  return true;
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
  const badge = typeof stateBadge === "function" ? stateBadge(r) || "" : "";
  const title = esc(r.title || "Untitled");
  const meta = [esc(whenLabel(r.created_ms))];
  if (!(r.imported && !r.seconds)) meta.push(esc(lengthLabel(r.seconds)));
  const snippet = r.snippet || (typeof stateSnippet === "function" ? stateSnippet(r) || "" : "");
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

function listSnapshot() {
  const keys = new Set();
  const marked = new Set();
  for (const el of $("items").querySelectorAll(".item[data-k]")) {
    keys.add(el.dataset.k);
    if (el.classList.contains("on") || el.classList.contains("picked")) marked.add(el.dataset.k);
  }
  return { keys, marked };
}

function animateRows(before) {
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

function rowTops() {
  const tops = new Map();
  for (const el of $("items").querySelectorAll(".item[data-k]")) tops.set(el.dataset.k, el.getBoundingClientRect().top);
  return tops;
}

function slideRows(before) {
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

async function fadeOutRows(kind, ids) {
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
const LIST_MORE = 100;
let rowsDrawn = 0;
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
function drawRowsTo(count) {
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

function countNotes() {
  if (ui.section === "notes" && !ui.tag && rowsSection === "notes" && !rowsPartial)
    $("count-notes").textContent = ui.rows.length ? String(ui.rows.length) : "";
}

function renderList() {
  if (typeof renderTodoSection === "function" && renderTodoSection()) return;
  const items = $("items");
  const section = ui.section;
  const rows = rowsSection === section ? ui.rows : [];
  const live = section === "notes" && ui.session && LIVE.includes(ui.session.phase);
  let html = live ? liveRowHtml() : "";
  let historyOff = false;
  if (section === "notes") {
    html += rowsHtml(rows);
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
  if (typeof renderSummaryBar === "function") renderSummaryBar();
  if (typeof renderImportBar === "function") renderImportBar();
  if (typeof renderRecoverBar === "function") renderRecoverBar();
  for (const s of ["notes", "dictations", "todos"]) $(`nav-${s}`).classList.toggle("on", s === section);
  countNotes();
}

// Draws a change of the selection, the picks or the keyboard's place without redrawing the
// list: only the rows whose marks change are touched, so a click costs the same in a long list
// as in a short one. A list that isn't drawn yet, or the to-dos, are drawn whole.
function markRows() {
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
  if (typeof decorateRows === "function") decorateRows([...touched]);
  renderBar();
}

function setSection(section) {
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
  // Callers that open an item in the new section await the list first, so
  // the item is looked up in the rows it belongs to and isn't drawn over.
  return loadList().then(() => renderDetail());
}

function setTag(tag) {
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

function showNotesSection() {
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

function clearPicks() {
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

function pickStep(by) {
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

function pickAll() {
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

function clearSelection() {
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

function renderBar() {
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

listen("library-changed", () => {
  if (!ui.ready) return;
  loadTags();
  if (ui.section === "notes") loadList();
});
listen("history-changed", () => {
  if (ui.ready && ui.section === "dictations") loadList();
});
window.addEventListener("focus", () => {
  if (ui.ready) loadQuota();
});

// ---------------------------------------------------------------------------------------------
// The right side: the selection, a note with its tags, speakers, tabs, player and summary, and
// a dictation.

// The player of the open note's recording, and where each note's recording was left.
const audio = { el: null, id: null, failed: false, playOnLoad: null, loaded: false };
const audioSpots = new Map();
const RATES = [1, 1.25, 1.5, 2];
const MINE_SAVE_MS = 600;

// What the right side last made its entrance for.
let docKey = null;
// A tag just added, popped in at the next drawing of the tags.
let newTag = null;
let notesTimer = null;
// My notes typed and not saved yet, so a redraw of the tab keeps them.
let mineDraft = null;

const ICON = {
  play: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M8 5.5v13l11-6.5z"/></svg>',
  pause: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M7 5h3.5v14H7zM13.5 5H17v14h-3.5z"/></svg>',
  copy:
    '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2"/></svg>',
};

function sameSelection(a, b) {
  return !!a && !!b && a.kind === b.kind && a.id === b.id;
}

async function prepareSelection(sel) {
  flushNoteEdits();
  ui.selected = sel;
  ui.note = null;
  ui.dictation = null;
  clearPicks();
  confirmDelete(false);
  if (sel && sel.id !== undefined) ui.cursor = sel.id;
  if (!sel) return;
  if (sel.kind === "note") {
    try {
      const n = await invoke("library_get", { id: sel.id });
      if (ui.selected === sel) ui.note = n;
    } catch (e) {
      if (ui.selected === sel) {
        showError(String(e));
        ui.selected = null;
      }
    }
  } else if (sel.kind === "dictation") {
    ui.dictation = rowsSection === "dictations" ? ui.rows.find((r) => r.id === sel.id) || null : null;
  }
}

// `loaded` (optional) is called once the item is read, before it is drawn.
async function select(sel, loaded) {
  const since = performance.now();
  await prepareSelection(sel);
  if (loaded) loaded();
  // A newer selection was made while this one loaded.
  if (ui.selected !== sel && ui.selected !== null) return;
  rememberView();
  markRows();
  renderDetail();
  if (sel && sel.kind === "note" && ui.note) drawnIn(`open-note turns=${(ui.note.segments || []).length}`, since);
}

function blankPage() {
  if (ui.section === "todos") return typeof blankTodoDetail === "function" ? blankTodoDetail() : "";
  if (ui.section === "dictations")
    return `<div class="blank"><h2>Dictations</h2><p>Everything you dictate with ${esc(keyLabel(state && state.hotkey))}, if history is on.</p></div>`;
  const key = state && state.notes_hotkey ? ` or <kbd>${esc(keyLabel(state.notes_hotkey))}</kbd>` : "";
  return (
    `<div class="blank"><h2>${rowsSection === "notes" && ui.rows.length ? "Pick a note" : "No notes yet"}</h2>` +
    `<p>Press <b>Take notes</b>${key} to record a meeting. Vesko writes it down and works out who said what.</p>` +
    `<p>Or <b>Import</b> a recording, or a transcript or notes from another app.</p></div>`
  );
}

function renderDetail() {
  const doc = $("doc");
  const sel = ui.selected;
  const picking = ui.picks.size >= 2;
  const key = picking ? "picked" : sel ? (sel.kind === "live" ? "live" : `${sel.kind}:${sel.id}`) : `blank:${ui.section}`;
  const changed = key !== docKey;
  docKey = key;
  if (picking) {
    stopAudio();
    renderToolbar();
    const n = ui.picks.size;
    doc.innerHTML =
      `<div class="blank picked-page"><h2>${n} ${itemNoun(n, ui.pickKind || itemKind())} selected</h2>` +
      "<p>Delete removes them for good. Esc keeps them all.</p></div>";
  } else {
    if (!sel || sel.kind !== "note") stopAudio();
    renderToolbar();
    if (sel && sel.kind === "live" && ui.session) renderLive();
    else if (sel && sel.kind === "note" && ui.note) renderNote();
    else if (sel && sel.kind === "dictation" && ui.dictation) renderDictation();
    else doc.innerHTML = blankPage();
  }
  if (changed) replay(doc, "enter");
}

function speakersOf(n) {
  const order = [];
  const total = new Map();
  for (const seg of (n && n.segments) || []) {
    const name = seg.speaker;
    if (!name) continue;
    if (!total.has(name)) {
      order.push(name);
      total.set(name, 0);
    }
    total.set(name, total.get(name) + Math.max(0, (Number(seg.end) || 0) - (Number(seg.start) || 0)));
  }
  return order.map((name) => ({ name, seconds: total.get(name) }));
}

function noteMeta(n) {
  const parts = [esc(longDate(n.created_ms))];
  if (!(n.imported && !n.seconds)) parts.push(esc(lengthLabel(n.seconds)));
  if (n.imported) {
    const from = typeof importedFrom === "function" ? importedFrom(n) : `Imported from ${n.imported}`;
    parts.push(esc(from));
  }
  return parts.map((p) => `<span>${p}</span>`).join('<span class="sep">·</span>');
}

function suggestedTags(n) {
  const list = (n.summary && n.summary.suggested_tags) || [];
  if (!list.length) return "";
  const pills = list
    .map(
      (t) =>
        `<span class="tag suggested" data-suggestion="${esc(t)}"><button type="button" data-accept="${esc(t)}" ` +
        `title="Add this suggested tag">${esc(t)}</button><button type="button" class="x" data-dismiss="${esc(t)}" title="Dismiss">×</button></span>`,
    )
    .join("");
  return `${pills}<span class="suggested-label">Suggested from the summary</span>`;
}

function tagsRow(n) {
  const tags = (n.tags || [])
    .map((t) => {
      const cls = t === newTag ? "pop-in" : "";
      return tagPill(t, cls, `<button type="button" class="x" data-untag="${esc(t)}" title="Remove tag">×</button>`);
    })
    .join("");
  newTag = null;
  return (
    `<div id="tags-row" class="tags-row">${tags}${suggestedTags(n)}` +
    '<button id="add-tag" class="tag add-tag" type="button" title="Add a tag">Add tag</button></div>'
  );
}

// Plain chips until the voices script draws its own (with suggestions and what was learned).
function chipsHtml(n) {
  if (typeof speakerChips === "function") return speakerChips(n) || "";
  const speakers = speakersOf(n);
  if (!speakers.length) return "";
  const names = speakers.map((s) => s.name);
  const chips = speakers
    .map(
      (s) =>
        `<button type="button" class="chip" data-speaker="${esc(s.name)}" title="Rename this speaker">` +
        `<i style="background:${speakerColor(s.name, names)}">${esc(Array.from(initials(s.name))[0] || "?")}</i>` +
        `${esc(s.name)}${untimed(n) ? "" : ` <small>${esc(lengthLabel(s.seconds))}</small>`}</button>`,
    )
    .join("");
  return `<div class="speakers">${chips}</div>`;
}

function untimed(n) {
  if (typeof untimedNote === "function") return !!untimedNote(n);
  const segs = n.segments || [];
  return segs.length > 0 && segs.every((s) => !s.start && !s.end);
}

function turnTime(n, seg) {
  if (untimed(n)) return "";
  if (!n.audio_path) return esc(clock(seg.start));
  return `<button type="button" class="at" data-seek="${esc(seg.start)}" title="Play from here">${esc(clock(seg.start))}</button>`;
}

// Turns come in groups, laid out and painted only near the screen (main.css). The first
// groups are drawn with the note; the others wait as empty boxes of about their height until
// the transcript is scrolled near them, or are drawn one at a time while the page is idle, so a
// three-hour meeting opens as fast as a short one.
const TURNS_PER_GROUP = 40;
const TURN_GROUPS_FIRST = 2;
const TURN_HEIGHT_GUESS = 54;
const TURNS_IDLE_MS = 40;
// The note whose groups wait, with its speakers' names.
let waitingTurns = null;
let turnsTimer = null;
const turnGroups = new IntersectionObserver(
  (seen) => {
    for (const e of seen) if (e.isIntersecting) drawTurnGroup(e.target);
  },
  { root: $("doc").parentElement, rootMargin: "1200px 0px" },
);

function turnsHtml(n, names, from, to) {
  const segs = n.segments;
  let html = "";
  for (let i = from; i < to; i++) {
    const seg = segs[i];
    const who = seg.speaker
      ? `<div class="who" style="color:${speakerColor(seg.speaker, names)}">${esc(seg.speaker)}</div>`
      : "";
    html += `<div class="turn" data-i="${i}"><div class="when">${turnTime(n, seg)}</div><div class="said">${who}<p>${esc(seg.text)}</p></div></div>`;
  }
  return html;
}

function transcriptHtml(n) {
  const segs = n.segments || [];
  if (!segs.length) return '<div class="msg">Nothing was said.</div>';
  const names = speakersOf(n).map((s) => s.name);
  waitingTurns = { n, names };
  let html = "";
  for (let from = 0; from < segs.length; from += TURNS_PER_GROUP) {
    const to = Math.min(segs.length, from + TURNS_PER_GROUP);
    html +=
      from < TURNS_PER_GROUP * TURN_GROUPS_FIRST
        ? `<div class="turns">${turnsHtml(n, names, from, to)}</div>`
        : `<div class="turns waiting" data-from="${from}" data-to="${to}" style="height:${(to - from) * TURN_HEIGHT_GUESS}px"></div>`;
  }
  return html;
}

// Draws a waiting group. One above the screen keeps what is on screen where it was.
function drawTurnGroup(group) {
  if (!group.isConnected || !group.classList.contains("waiting") || !waitingTurns) return;
  const scroller = $("doc").parentElement;
  const above = group.getBoundingClientRect().bottom <= scroller.getBoundingClientRect().top;
  const guessed = group.offsetHeight;
  const { n, names } = waitingTurns;
  group.innerHTML = turnsHtml(n, names, Number(group.dataset.from), Number(group.dataset.to));
  group.classList.remove("waiting");
  group.style.height = "";
  turnGroups.unobserve(group);
  if (above) scroller.scrollTop += group.offsetHeight - guessed;
}

// After a transcript is drawn: its waiting groups are drawn when scrolled near, or when idle.
function drawTurnsLater() {
  clearTimeout(turnsTimer);
  turnGroups.disconnect();
  const waiting = $("doc").querySelectorAll(".turns.waiting");
  for (const g of waiting) turnGroups.observe(g);
  const next = () => {
    const g = $("doc").querySelector(".turns.waiting");
    if (!g) return;
    drawTurnGroup(g);
    turnsTimer = setTimeout(next, TURNS_IDLE_MS);
  };
  if (waiting.length) turnsTimer = setTimeout(next, TURNS_IDLE_MS * 5);
}

// The turn at `index` of the open transcript, drawn first with every group before it (so the
// place it is scrolled to is right); `alone` draws only its own group.
function turnAt(index, alone = false) {
  const body = $("tab-body");
  if (!body) return null;
  for (const g of body.querySelectorAll(".turns.waiting")) {
    if (Number(g.dataset.from) > index) break;
    if (!alone || Number(g.dataset.to) > index) drawTurnGroup(g);
  }
  return body.querySelector(`.turn[data-i="${index}"]`);
}

// Before the transcript scrolls to `el`, the groups of turns up to its own are laid out for
// real, so the place it is scrolled to doesn't move as the groups above it are drawn.
function layOutTo(el) {
  const group = el && el.closest(".turns");
  if (!group) return;
  for (const g of group.parentElement.querySelectorAll(".turns")) {
    g.classList.add("laid-out");
    if (g === group) break;
  }
}

function restyleNow(n) {
  return typeof restyleText === "function" ? restyleText(n) || "" : "";
}

function summaryCard(n) {
  const s = n.summary;
  const restyle = restyleNow(n);
  if (!s || !s.summary || restyle) {
    if (n.summary_pending || restyle)
      return (
        `<section id="summary-card" class="summary pending" role="status">` +
        `<h3 class="sum-head"><span class="spark" style="${loopPhase(1800)}">✦</span> ${esc(restyle || "Writing a summary…")}</h3>` +
        `<div class="sk-lines" style="${loopPhase(1800)}"><i></i><i></i><i></i></div></section>`
      );
    return typeof writeSummaryCard === "function" ? writeSummaryCard(n) || "" : "";
  }
  const points = (s.key_points || []).length
    ? `<h4>Key points</h4><ul>${s.key_points.map((p) => `<li>${esc(p)}</li>`).join("")}</ul>`
    : "";
  return (
    `<section id="summary-card" class="summary" data-ready="1">` +
    `<h3 class="sum-head"><span>✦ Summary</span>${typeof styleControl === "function" ? styleControl(n) || "" : ""}</h3>` +
    `<p class="sum-text">${esc(s.summary)}</p>${points}` +
    (typeof sectionsHtml === "function" ? sectionsHtml(n) || "" : "") +
    (typeof summaryTodosHtml === "function" ? summaryTodosHtml(n) || "" : "") +
    '<footer class="sum-foot">Written by Vesko from the transcript. Check anything important.</footer></section>'
  );
}

function notesTabHtml(n) {
  const mine = mineDraft && mineDraft.id === n.id ? mineDraft.text : n.my_notes || "";
  return (
    `<div id="summary-slot">${summaryCard(n)}</div>` +
    (typeof mineTodosHtml === "function" ? mineTodosHtml(n) || "" : "") +
    '<h3 class="mine-head">My notes</h3>' +
    `<textarea id="mine" class="mine" data-note="${esc(n.id)}" placeholder="Type your own notes here">${esc(mine)}</textarea>`
  );
}

function playerHtml(n) {
  const max = Math.max(1, Math.floor(Number(n.seconds) || 0));
  const rate = audio.el && audio.id === n.id ? audio.el.playbackRate : (audioSpots.get(n.id) || {}).rate || 1;
  return (
    '<div class="player">' +
    `<button id="play" class="play" type="button" title="Play">${ICON.play}</button>` +
    '<span id="pos" class="time">0:00</span>' +
    `<input id="seek" type="range" min="0" max="${max}" step="1" value="0" aria-label="Position">` +
    `<span id="dur" class="time">${esc(clock(n.seconds))}</span>` +
    `<button id="speed" class="speed" type="button" title="Playback speed">${rate}x</button></div>`
  );
}

function renderNote() {
  const n = ui.note;
  const card = typeof recoverCard === "function" ? recoverCard(n) || "" : "";
  let h =
    `<h1 id="title" class="title" contenteditable="true" spellcheck="false" data-note="${esc(n.id)}" data-placeholder="Untitled">${esc(n.title)}</h1>` +
    `<div class="meta-line">${noteMeta(n)}</div>` +
    tagsRow(n) +
    chipsHtml(n);
  if (n.error && !(card && n.state !== "done")) h += `<div class="msg">${esc(n.error)}</div>`;
  h += card;
  const player = n.audio_path ? playerHtml(n) : "";
  if (card && !(n.segments || []).length) {
    $("doc").innerHTML = h + player;
    bindAudio();
    return;
  }
  const transcript = ui.tab === "transcript";
  const copyTitle = transcript ? "Copy the transcript" : "Copy the summary and my notes";
  h +=
    '<div class="tabs" role="tablist">' +
    `<button type="button" role="tab" data-tab="notes" class="${transcript ? "" : "on"}" aria-selected="${!transcript}">Notes</button>` +
    `<button type="button" role="tab" data-tab="transcript" class="${transcript ? "on" : ""}" aria-selected="${transcript}">Transcript</button>` +
    `<button id="tab-copy" class="small-btn tab-copy" type="button" title="${copyTitle}">${ICON.copy}Copy</button></div>` +
    player +
    `<div id="tab-body" class="tab-body">${transcript ? transcriptHtml(n) : notesTabHtml(n)}</div>`;
  $("doc").innerHTML = h;
  drawTurnsLater();
  bindAudio();
  if (typeof bindBookmarks === "function") bindBookmarks(n);
}

function renderDictation() {
  const d = ui.dictation;
  const meta = [];
  if (d.app) meta.push(`<span>Dictated into ${esc(appName(d.app))}</span>`);
  if (typeof d.seconds === "number") meta.push(`<span>${esc(clock(d.seconds))}</span>`);
  $("doc").innerHTML =
    `<h1 class="title static">${esc(whenLabel(d.created_ms))}</h1>` +
    `<div class="meta-line">${meta.join('<span class="sep">·</span>')}</div>` +
    `<p class="dictation-text">${esc(d.text)}</p>`;
}

// Saving edits

async function saveNote(patch, id = ui.note && ui.note.id) {
  if (id === null || id === undefined) return undefined;
  try {
    const n = await invoke("library_update", { id, patch });
    if (ui.note && ui.note.id === id) ui.note = n;
    if (mineDraft && mineDraft.id === id && "myNotes" in patch && patch.myNotes === mineDraft.text) mineDraft = null;
    loadList();
    return n;
  } catch (e) {
    showError(String(e));
    return undefined;
  }
}

// The title and My notes boxes name their note: a box being removed as another note opens
// must never save into that one (its text was saved when the selection changed).
function boxOfOpenNote(box) {
  return !!box && !!ui.note && Number(box.dataset.note) === ui.note.id;
}

function saveTitle(t = $("title")) {
  const n = ui.note;
  if (!boxOfOpenNote(t)) return;
  const v = t.textContent.trim();
  if (v !== (n.title || "")) saveNote({ title: v });
}

function mineTyped() {
  const box = $("mine");
  const n = ui.note;
  if (!boxOfOpenNote(box)) return;
  const id = n.id;
  const text = box.value;
  mineDraft = { id, text };
  clearTimeout(notesTimer);
  notesTimer = setTimeout(() => {
    notesTimer = null;
    if (ui.note && ui.note.id === id) saveNote({ myNotes: text }, id);
  }, MINE_SAVE_MS);
}

function mineLeft(box = $("mine")) {
  clearTimeout(notesTimer);
  notesTimer = null;
  const n = ui.note;
  if (boxOfOpenNote(box) && box.value !== (n.my_notes || "")) saveNote({ myNotes: box.value });
}

// Tags

function typingTag() {
  return !!$("doc").querySelector(".tag-input");
}

async function removeTag(pill, tag) {
  const id = ui.note.id;
  pill.classList.add("gone");
  await Promise.all([motionWait(160), saveNote({ removeTags: [tag] }, id)]);
  loadTags();
  if (ui.note && ui.note.id === id) renderNote();
}

// An inline box in place of a pill or chip: Enter or leaving it commits, Escape cancels, and
// only the first of these counts.
function inlineBox(box, finish) {
  let done = false;
  const end = (commit) => {
    if (done) return;
    done = true;
    finish(commit);
  };
  box.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      end(true);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      end(false);
    }
  });
  box.addEventListener("blur", () => end(true));
}

function addTagBox(pill) {
  const id = ui.note.id;
  const box = document.createElement("input");
  box.className = "tag-input";
  box.placeholder = "tag";
  box.maxLength = 40;
  box.setAttribute("aria-label", "New tag");
  pill.replaceWith(box);
  box.focus();
  inlineBox(box, async (save) => {
    const text = box.value.trim();
    if (save && text) {
      const before = new Set((ui.note && ui.note.id === id && ui.note.tags) || []);
      const n = await saveNote({ addTags: [text] }, id);
      loadTags();
      // The tag as stored (normalised), so the new pill is the one that pops in.
      if (n) newTag = (n.tags || []).find((t) => !before.has(t)) || text;
    }
    if (ui.note && ui.note.id === id) renderNote();
  });
}

async function answerSuggestion(pill, tag, accept) {
  const n = ui.note;
  const id = n.id;
  const others = ((n.summary && n.summary.suggested_tags) || []).filter((t) => t !== tag);
  pill.classList.add(accept ? "accepting" : "dismissing");
  const patch = accept ? { addTags: [tag], suggestedTags: others } : { suggestedTags: others };
  const [, saved] = await Promise.all([motionWait(160), saveNote(patch, id)]);
  if (accept && saved) {
    loadTags();
    newTag = tag;
  }
  if (ui.note && ui.note.id === id) renderNote();
}

// Speakers

function renameBox(chip) {
  const n = ui.note;
  const id = n.id;
  const from = chip.dataset.speaker;
  const box = document.createElement("input");
  box.className = "rename";
  box.maxLength = 60;
  box.value = from;
  box.setAttribute("aria-label", "Speaker's name");
  if (typeof voiceNamesList === "function") {
    const list = voiceNamesList();
    if (list) box.setAttribute("list", list);
  }
  chip.replaceWith(box);
  box.focus();
  box.select();
  inlineBox(box, async (commit) => {
    const to = box.value.trim();
    if (commit && to && to !== from) {
      const knew =
        typeof knowsVoice === "function"
          ? !!knowsVoice(to)
          : (n.voices || []).some((v) => v.named && v.speaker === to);
      try {
        const next = await invoke("library_rename", { id, from, to });
        if (ui.note && ui.note.id === id) ui.note = next;
        if (!knew && (next.voices || []).some((v) => v.named && v.speaker === to))
          toast(`Vesko will know ${to}'s voice in new notes`);
      } catch (e) {
        showError(String(e));
      }
    }
    if (ui.note && ui.note.id === id) renderNote();
  });
}

// Clicks on the right side, in their order of precedence.
$("doc").addEventListener("click", (e) => {
  const t = e.target;
  const tab = t.closest("[data-tab]");
  if (tab) {
    if (tab.dataset.tab === ui.tab) return;
    flushNoteEdits();
    ui.tab = tab.dataset.tab;
    rememberView();
    renderNote();
    replay($("doc").querySelector(".tabs"), "switched");
    replay($("tab-body"), "switched");
    return;
  }
  const untag = t.closest("[data-untag]");
  if (untag) {
    removeTag(untag.closest(".tag"), untag.dataset.untag);
    return;
  }
  if (t.closest("#tab-copy")) {
    copyTab();
    return;
  }
  if (t.closest("#add-tag")) {
    addTagBox(t.closest("#add-tag"));
    return;
  }
  const accept = t.closest("[data-accept]");
  if (accept) {
    answerSuggestion(accept.closest(".tag"), accept.dataset.accept, true);
    return;
  }
  const dismiss = t.closest("[data-dismiss]");
  if (dismiss) {
    answerSuggestion(dismiss.closest(".tag"), dismiss.dataset.dismiss, false);
    return;
  }
  const tag = t.closest("#tags-row [data-tag]");
  if (tag) {
    setTag(tag.dataset.tag);
    return;
  }
  if (t.closest("[data-voice]")) return; // the voices script answers these
  const chip = t.closest("[data-speaker]");
  if (chip && ui.note) {
    renameBox(chip);
    return;
  }
  const seek = t.closest("[data-seek]");
  if (seek) {
    playFrom(Number(seek.dataset.seek));
    return;
  }
  if (t.closest("#stop-waiting")) {
    invoke("notes_stop_waiting").catch((err) => showError(String(err)));
    return;
  }
  if (t.closest("#play")) togglePlay();
  else if (t.closest("#speed")) stepSpeed();
});

$("doc").addEventListener("input", (e) => {
  if (e.target.id === "mine") mineTyped();
  else if (e.target.id === "seek" && audio.el && !audio.failed) audio.el.currentTime = Number(e.target.value);
});
$("doc").addEventListener("focusout", (e) => {
  if (e.target.id === "title") saveTitle(e.target);
  else if (e.target.id === "mine") mineLeft(e.target);
});
$("doc").addEventListener("keydown", (e) => {
  if (e.target.id !== "title") return;
  if (e.key === "Enter") {
    e.preventDefault();
    e.target.blur();
  } else if (e.key === "Escape" && ui.note) {
    e.target.textContent = ui.note.title || "";
    e.target.blur();
  }
});
// The heading takes plain text only.
$("doc").addEventListener("paste", (e) => {
  if (e.target.id !== "title") return;
  e.preventDefault();
  document.execCommand("insertText", false, (e.clipboardData.getData("text/plain") || "").replace(/\s+/g, " "));
});

// A summary arriving redraws only the title, the tags and the card, so typing is undisturbed.
function showSummary(n) {
  const open = ui.note;
  if (!open || open.id !== n.id) return;
  const card = $("summary-card");
  const flourish = !!(n.summary && n.summary.summary) && !(card && card.dataset.ready === "1");
  open.summary = n.summary;
  open.todos = n.todos;
  open.summary_pending = n.summary_pending;
  const title = $("title");
  if (title && n.title !== open.title && document.activeElement !== title) {
    open.title = n.title;
    title.textContent = n.title || "";
    replay(title, "updated");
  }
  const row = $("tags-row");
  if (row && !typingTag()) {
    open.tags = n.tags;
    row.outerHTML = tagsRow(open);
    if (flourish)
      $("tags-row")
        .querySelectorAll(".tag.suggested, .suggested-label")
        .forEach((el, i) => {
          el.style.animationDelay = `${i * 40}ms`;
          el.classList.add("pop-in");
        });
  }
  const slot = $("summary-slot");
  if (slot) {
    slot.innerHTML = summaryCard(open);
    if (flourish && $("summary-card")) $("summary-card").classList.add("arrive");
  }
}

listen("note-summary", async (e) => {
  const id = e.payload && e.payload.id;
  if (!ui.note || ui.note.id !== id) return;
  try {
    const n = await invoke("library_get", { id });
    if (ui.note && ui.note.id === id) showSummary(n);
  } catch {
    // The next event or opening the note again brings it.
  }
});

listen("library-changed-elsewhere", async () => {
  if (!ui.ready || !ui.note) return;
  const id = ui.note.id;
  let n;
  try {
    n = await invoke("library_get", { id });
  } catch {
    return;
  }
  if (!ui.note || ui.note.id !== id) return;
  if (!n) {
    // Deleted by another program: what was typed into it has nowhere to go, and the right side
    // leaves it as the list did.
    clearTimeout(notesTimer);
    notesTimer = null;
    mineDraft = null;
    ui.note = null;
    await select(null);
    return;
  }
  if (typingTag()) return;
  const open = ui.note;
  open.tags = n.tags;
  open.bookmarks = n.bookmarks;
  const box = $("mine");
  if (!box || (document.activeElement !== box && box.value === (open.my_notes || ""))) {
    open.my_notes = n.my_notes;
    if (box) box.value = n.my_notes || "";
  }
  showSummary(n);
  if (typeof drawMine === "function") drawMine(open);
  if (typeof renderBookmarks === "function") renderBookmarks(open);
});

// The player

function bindAudio() {
  const n = ui.note;
  if (!n || !n.audio_path) {
    stopAudio();
    return;
  }
  if (!audio.el || audio.id !== n.id) {
    stopAudio();
    const el = new Audio();
    // Nothing is read before the user plays: a media pipeline that sat loaded but unplayed
    // starts late in the engine, by about as long as it waited.
    el.preload = "none";
    // In the document, so its events pass the window's listeners (playing is use of the
    // window); it draws nothing without controls.
    el.hidden = true;
    document.body.append(el);
    audio.el = el;
    audio.id = n.id;
    audio.failed = false;
    audio.loaded = false;
    const spot = audioSpots.get(n.id);
    if (spot) {
      el.defaultPlaybackRate = spot.rate;
      el.playbackRate = spot.rate;
    }
    const playNow = audio.playOnLoad === n.id;
    audio.playOnLoad = null;
    el.addEventListener(
      "loadedmetadata",
      () => {
        if (audio.el !== el) return;
        audio.loaded = true;
        if (spot && el.currentTime === 0) {
          el.currentTime = Math.min(spot.time, el.duration || spot.time);
          el.playbackRate = spot.rate;
        }
        syncPlayer();
      },
      { once: true },
    );
    el.addEventListener("error", () => {
      if (audio.el === el) audio.failed = true;
    });
    for (const ev of ["timeupdate", "play", "pause", "ended", "seeked"]) el.addEventListener(ev, syncPlayer);
    const path = n.audio_path;
    invoke("note_audio_url", { id: n.id }).then(
      (url) => {
        if (audio.el !== el) return;
        el.src = url || window.__VESKO__.core.convertFileSrc(path);
        // Where it was left: the engine starts there once it loads.
        if (spot) el.currentTime = spot.time;
        if (playNow) el.play().catch(() => playFailed(el));
      },
      () => {
        if (audio.el === el) audio.failed = true;
      },
    );
  }
  syncPlayer();
}

function stopAudio() {
  const el = audio.el;
  if (!el) return;
  if (audio.loaded) audioSpots.set(audio.id, { time: el.currentTime, rate: el.playbackRate });
  audio.el = null;
  audio.id = null;
  audio.loaded = false;
  el.pause();
  el.removeAttribute("src");
  el.load();
  el.remove();
}

function syncPlayer() {
  const play = $("play");
  const el = audio.el;
  if (!play || !el || !ui.note || audio.id !== ui.note.id) return;
  const t = el.currentTime || 0;
  $("pos").textContent = clock(t);
  const seek = $("seek");
  if (document.activeElement !== seek) seek.value = String(Math.floor(t));
  const playing = !el.paused && !el.ended;
  // Only the icon changes: the tooltip the keyboard layer gave the button stays.
  if (play.dataset.playing !== String(playing)) {
    play.dataset.playing = String(playing);
    play.innerHTML = playing ? ICON.pause : ICON.play;
  }
  $("speed").textContent = `${el.playbackRate}x`;
  const segs = ui.note.segments || [];
  let at = -1;
  if (playing) for (let i = 0; i < segs.length; i++) if (Number(segs[i].start) <= t + 0.2) at = i;
  // Only the turn that stops and the one that starts playing change, not every turn of a long note.
  const doc = $("doc");
  for (const turn of doc.querySelectorAll(".turn.playing")) if (Number(turn.dataset.i) !== at) turn.classList.remove("playing");
  const now = at < 0 ? null : doc.querySelector(`.turn[data-i="${at}"]`);
  if (now) now.classList.add("playing");
}

function togglePlay() {
  const el = audio.el;
  if (!el) return;
  if (audio.failed) {
    showError("Couldn't play the recording. It may have been moved or deleted.");
    return;
  }
  if (el.paused || el.ended) el.play().catch(() => playFailed(el));
  else el.pause();
}

// A recording that turns out missing only when it is first read says so as a missing one.
function playFailed(el) {
  if (audio.el !== el) return;
  if (el.error) audio.failed = true;
  showError(audio.failed ? "Couldn't play the recording. It may have been moved or deleted." : "Couldn't play the recording.");
}

function stepSpeed() {
  const el = audio.el;
  if (!el) return;
  const at = RATES.indexOf(el.playbackRate);
  const next = at < 0 ? 1 : RATES[(at + 1) % RATES.length];
  el.defaultPlaybackRate = next;
  el.playbackRate = next;
  $("speed").textContent = `${next}x`;
}

function playFrom(secs) {
  const el = audio.el;
  if (!el || audio.failed) return;
  el.currentTime = Math.max(0, Number(secs) || 0);
  el.play().catch(() => playFailed(el));
}

// ---------------------------------------------------------------------------------------------
// Taking notes: the big button, the recording view with its timer, meters and running
// transcript, the end of a recording, and the settings sheet with its two notes options.

const LIVE = ["recording", "sending", "speakers"];
const PHASE_TEXT = {
  recording: "Recording",
  sending: "Sending the last part…",
  speakers: "Working out who said what…",
};
let lastLevels = { mic: 0, computer: 0 };
let fabPhase;
let fabStarting = false;
// Counts notes-state events, so a start's reply never overwrites a newer event.
let sessionEvents = 0;
// The last state that was not idle: the recording view keeps showing it across the reset
// that follows a finished recording.
let lastLive = null;
// Said of a refused piece while the recording goes on; once it has ended it would be untrue.
const KEEPS_RECORDING = " Vesko keeps recording on this computer; use Recover on the note afterwards.";

function liveState() {
  const s = ui.session;
  return s && s.phase === "idle" && lastLive ? lastLive : s;
}

function elapsed(s) {
  return s && s.started_ms ? Math.max(0, (Date.now() - s.started_ms) / 1000) : (s && s.seconds) || 0;
}

// What changes in place while recording: a looping mark's phase, a meter's level, the clock.
const IN_PLACE = /--phase:-\d+ms|scaleX\([\d.]+\)|class="(?:timer|fab-time)">[^<]*/g;
const drawnAs = new WeakMap();

// Draws `html` into `el` unless it shows the same as what is drawn there but for what changes
// in place. Every recording event redrew the head and the button, and the page's memory grew
// with the drawings, by megabytes over a long recording.
function drawChanged(el, html) {
  const key = html.replace(IN_PLACE, "");
  if (drawnAs.get(el) === key && el.firstChild) return;
  el.innerHTML = html;
  drawnAs.set(el, key);
}

function renderFab() {
  const fab = $("fab");
  fab.hidden = !ui.ready;
  const s = ui.session;
  const phase = s ? s.phase : "idle";
  fab.classList.toggle("recording", phase === "recording");
  fab.classList.toggle("busy", phase === "sending" || phase === "speakers");
  if (phase === "recording") {
    fab.disabled = false;
    drawChanged(fab, `<i style="${loopPhase(1400)}"></i><span>Stop</span><span id="fab-time" class="fab-time">${esc(clock(elapsed(s)))}</span>`);
  } else if (phase === "sending" || phase === "speakers") {
    fab.disabled = true;
    drawChanged(fab, `<span>${phase === "sending" ? "Sending…" : "Finding speakers…"}</span>`);
  } else {
    fab.disabled = fabStarting;
    const key = state && state.notes_hotkey ? `<kbd>${esc(keyLabel(state.notes_hotkey))}</kbd>` : "";
    drawChanged(fab, `<i></i><span>Take notes</span>${key}`);
  }
  if (phase !== fabPhase) {
    if (fabPhase !== undefined) replay(fab, "swap");
    fabPhase = phase;
  }
}

async function fabClick() {
  const phase = ui.session ? ui.session.phase : "idle";
  if (phase === "recording") {
    invoke("notes_stop").catch((e) => showError(String(e)));
    return;
  }
  if (phase === "sending" || phase === "speakers" || fabStarting) return;
  showError(null);
  fabStarting = true;
  renderFab();
  try {
    ui.sources = await invoke("notes_sources");
    if (ui.session && ui.session.phase === "done") await invoke("notes_reset");
    const seen = sessionEvents;
    const s = await invoke("notes_start", { title: "" });
    if (sessionEvents === seen) ui.session = s;
    showNotesSection();
    // The live row is new to the list; a selection only marks the rows already drawn.
    renderList();
    await select({ kind: "live" });
  } catch (e) {
    showError(String(e));
  } finally {
    fabStarting = false;
    renderFab();
  }
}
$("fab").addEventListener("click", fabClick);

function tick() {
  const s = ui.session;
  if (!s || s.phase !== "recording") return;
  const text = clock(elapsed(s));
  if ($("timer")) $("timer").textContent = text;
  if ($("fab-time")) $("fab-time").textContent = text;
}
// The clock turns at the recording's own whole seconds, as the pill's does, so the two never
// show different seconds.
function scheduleTick() {
  const s = ui.session;
  const ms = s && s.phase === "recording" && s.started_ms ? 1000 - ((Date.now() - s.started_ms) % 1000) : 500;
  setTimeout(() => {
    tick();
    scheduleTick();
  }, ms);
}
scheduleTick();

function skippedText(spans) {
  const total = spans.reduce((sum, sp) => sum + (Number(sp.secs) || 0), 0);
  const length = total < 90 ? `${Math.round(total)} seconds` : lengthLabel(total);
  const at = spans.length === 1 ? ` at ${clock(spans[0].at)}` : "";
  return `About ${length}${at} couldn't be transcribed. It's kept in the recording, and Recover can try it again after the meeting.`;
}

function levelScale(level) {
  return Math.min(1, Math.sqrt(Math.max(0, Number(level) || 0))).toFixed(2);
}

function meterHtml(id, label, absent, level) {
  return (
    `<div class="meter${absent ? " absent" : ""}"><div class="l">${esc(label)}</div>` +
    `<div class="b"><i id="${id}" style="transform:scaleX(${levelScale(level)})"></i></div></div>`
  );
}

// The recording view is drawn in two parts: the head, the meters and the messages, drawn again
// when the snapshot changes, and the transcript below, to which each chunk adds one line. A
// long recording holds hundreds of lines; drawing them all again each time the parts waiting
// change kept the page's memory growing for the whole recording.
function liveTopHtml(s) {
  const rec = s.phase === "recording";
  const working = s.phase === "sending" || s.phase === "speakers";
  let phase = PHASE_TEXT[s.phase] || "";
  if (s.phase === "speakers") {
    const minutes = Math.max(1, Math.round(((Number(s.seconds) || 0) / 15 + 30) / 60));
    phase += ` About ${minutes} min.`;
  }
  const dot = `rec-dot${rec ? "" : " off"}${working ? " working" : ""}`;
  let h =
    `<div class="live-head"><span class="${dot}" style="${loopPhase(rec ? 1400 : 1800)}"></span>` +
    `<span id="timer" class="timer">${esc(clock(s.seconds))}</span><span class="phase">${esc(phase)}</span></div>` +
    `<h1 class="title static">${esc(s.title || "Taking notes")}</h1>` +
    '<p class="muted live-sub">Speakers are worked out when you stop.</p>';
  if (rec) {
    const src = ui.sources;
    const mic = src ? src.microphone : undefined;
    const micLabel = mic ? `Microphone: ${mic}` : mic === null ? "Microphone (none found)" : "Microphone";
    h +=
      '<div class="meters">' +
      meterHtml("mic-level", micLabel, mic === null, lastLevels.mic) +
      meterHtml("computer-level", "Computer audio", !!src && !src.computer, lastLevels.computer) +
      "</div>";
    if (typeof liveBookmarks === "function") h += liveBookmarks(s) || "";
  }
  const said = [];
  if (s.notice) said.push(esc(s.notice));
  if (s.write_error) said.push(esc(s.write_error));
  if (s.error) said.push(esc(rec ? s.error : s.error.replace(KEEPS_RECORDING, " Use Recover on the note.")));
  if ((s.skipped || []).length) said.push(`<span class="muted">${esc(skippedText(s.skipped))}</span>`);
  if (s.waiting > 1) said.push(`${esc(s.waiting)} parts waiting to be sent. They're kept until they go through.`);
  if (s.phase === "sending" && s.error)
    said.push('<button id="stop-waiting" class="link" type="button" title="Stop retrying the upload">Stop waiting</button>');
  if (said.length) h += `<div class="msg">${said.join(" ")}</div>`;
  return h;
}

function liveLineHtml(c) {
  return `<div class="line"><span class="at">${esc(clock(c.offset))}</span><span>${esc(c.text)}</span></div>`;
}

// The live transcript is drawn in groups of lines. A full group far from the view is folded to
// an empty block of its own height and drawn again when scrolled near, so the whole transcript
// can be scrolled while the page holds only the lines near the view: every line drawn kept
// tens of kilobytes of the page's memory, many megabytes by the end of a long recording.
const LIVE_GROUP = 20;
const liveGroups = new IntersectionObserver(
  (seen) => {
    for (const e of seen) foldLiveGroup(e.target, !e.isIntersecting);
  },
  { root: $("doc").parentElement, rootMargin: "1200px 0px" },
);

function liveGroupLines(chunks, from) {
  return chunks.slice(from, from + LIVE_GROUP).map(liveLineHtml).join("");
}

function liveGroupHtml(chunks, from) {
  return `<div class="live-group" data-from="${from}">${liveGroupLines(chunks, from)}</div>`;
}

function foldLiveGroup(group, fold) {
  if (!group.isConnected) {
    liveGroups.unobserve(group);
    return;
  }
  if (fold === group.classList.contains("folded")) return;
  if (fold) {
    // A group that lines still go to stays as it is.
    if (group.childElementCount < LIVE_GROUP) return;
    group.style.height = `${group.offsetHeight}px`;
    group.textContent = "";
    group.classList.add("folded");
    return;
  }
  // One above the view keeps what is on screen where it was, should its lines have wrapped
  // differently since it was folded.
  const scroller = $("doc").parentElement;
  const above = group.getBoundingClientRect().bottom <= scroller.getBoundingClientRect().top;
  const folded = group.offsetHeight;
  const from = Number(group.dataset.from);
  group.innerHTML = liveGroupLines(liveState().chunks || [], from);
  group.classList.remove("folded");
  group.style.height = "";
  if (above) scroller.scrollTop += group.offsetHeight - folded;
}

function watchLiveGroups() {
  liveGroups.disconnect();
  for (const g of $("doc").querySelectorAll(".live-lines .live-group")) liveGroups.observe(g);
}

function liveWaitText(chunks) {
  return chunks.length ? "listening…" : "The transcript appears here about every 30 seconds.";
}

function followsLive() {
  const scroller = $("doc").parentElement;
  return scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= 60;
}

function liveScroller(nearBottom = followsLive()) {
  const scroller = $("doc").parentElement;
  return () => {
    if (nearBottom) scroller.scrollTop = scroller.scrollHeight;
  };
}

function renderLive() {
  const s = liveState();
  const follow = liveScroller();
  const chunks = s.chunks || [];
  let lines = "";
  for (let from = 0; from < chunks.length; from += LIVE_GROUP) lines += liveGroupHtml(chunks, from);
  if (s.phase === "recording")
    lines +=
      `<div class="line last"><span class="at">${esc(clock(s.seconds))}</span>` +
      `<span>${liveWaitText(chunks)}</span></div>`;
  $("doc").innerHTML = `<div class="live-top" data-phase="${esc(s.phase)}"></div><div class="live-lines">${lines}</div>`;
  drawChanged($("doc").firstElementChild, liveTopHtml(s));
  watchLiveGroups();
  follow();
  tick();
}

// A new snapshot of the same phase: the transcript stays as it is drawn.
function renderLiveTop() {
  const s = liveState();
  const top = document.querySelector("#doc .live-top");
  if (!top || top.dataset.phase !== s.phase) {
    renderDetail();
    return;
  }
  drawChanged(top, liveTopHtml(s));
  tick();
}

function addLiveLine(c) {
  const lines = document.querySelector("#doc .live-lines");
  if (!lines) {
    renderDetail();
    return;
  }
  const following = followsLive();
  const follow = liveScroller(following);
  const chunks = liveState().chunks || [];
  const groups = lines.getElementsByClassName("live-group");
  const group = groups[groups.length - 1];
  const last = lines.querySelector(".line.last");
  if (group && group.childElementCount < LIVE_GROUP && !group.classList.contains("folded")) {
    group.insertAdjacentHTML("beforeend", liveLineHtml(c));
  } else {
    // The chunk is the last of the session's: a new group of its own line.
    const html = liveGroupHtml(chunks, chunks.length - 1);
    if (last) last.insertAdjacentHTML("beforebegin", html);
    else lines.insertAdjacentHTML("beforeend", html);
    liveGroups.observe(groups[groups.length - 1]);
    // The observer doesn't run while the window is hidden, as it often is for a whole meeting:
    // at the end of the transcript, the groups before the last two are folded here.
    if (following)
      for (let i = groups.length - 3; i >= 0 && !groups[i].classList.contains("folded"); i--)
        foldLiveGroup(groups[i], true);
  }
  if (last) last.lastElementChild.textContent = liveWaitText(chunks);
  follow();
}

function showLevels(p) {
  lastLevels = { mic: Number(p.mic) || 0, computer: Number(p.computer) || 0 };
  if ($("mic-level")) $("mic-level").style.transform = `scaleX(${levelScale(lastLevels.mic)})`;
  if ($("computer-level")) $("computer-level").style.transform = `scaleX(${levelScale(lastLevels.computer)})`;
}

listen("notes-level", (e) => showLevels(e.payload || {}));

// About once a second while recording: the length so far and the levels, written in place; the
// list and the rest of the view stay as they are.
listen("notes-clock", (e) => {
  const p = e.payload || {};
  const s = ui.session;
  if (!s || !LIVE.includes(s.phase)) return;
  s.seconds = Number(p.seconds) || 0;
  showLevels(p);
  const at = document.querySelector("#doc .live-lines .line.last .at");
  if (at) at.textContent = clock(s.seconds);
});

// Each transcript chunk comes once. A page that loaded during the recording may already hold it
// from its notes_state reply.
listen("notes-chunk", (e) => {
  const c = e.payload;
  const s = ui.session;
  if (!c || !s || s.phase === "idle") return;
  const chunks = s.chunks || (s.chunks = []);
  if (chunks.some((k) => k.seq === c.seq)) return;
  chunks.push(c);
  if (!ui.ready) return;
  const row = $("items").querySelector(".live-row .s");
  if (row) row.textContent = c.text || "Listening…";
  if (ui.selected && ui.selected.kind === "live") addLiveLine(c);
});

async function finishedRecording(id) {
  await invoke("notes_reset").catch(() => {});
  ui.session = await invoke("notes_state").catch(() => ui.session);
  await Promise.all([loadList(), loadTags(), loadQuota()]);
  if (!ui.selected || ui.selected.kind === "live") await select({ kind: "note", id });
  renderFab();
}

listen("notes-state", (e) => {
  const s = e.payload;
  if (!s) return;
  sessionEvents++;
  const was = ui.session;
  const before = was ? was.phase : null;
  // The event leaves the chunks out: the page keeps those it was given, until a new recording.
  const fresh = s.phase === "idle" || (s.phase === "recording" && !LIVE.includes(before));
  if (!fresh && !(s.chunks || []).length && ui.session && ui.session.chunks) s.chunks = ui.session.chunks;
  ui.session = s;
  if (s.phase !== "idle") lastLive = s;
  if (!ui.ready) {
    renderFab();
    return;
  }
  if (s.phase === "recording" && before !== "recording") {
    lastLevels = { mic: 0, computer: 0 };
    invoke("notes_sources").then(
      (src) => {
        ui.sources = src;
        if (ui.selected && ui.selected.kind === "live") renderDetail();
      },
      () => {},
    );
    showNotesSection();
    clearPicks();
    renderList();
    select({ kind: "live" });
    renderFab();
    return;
  }
  if (s.phase === "done" && s.note_id !== null && s.note_id !== undefined) {
    renderFab();
    finishedRecording(s.note_id);
    return;
  }
  // Within a phase the live row shows nothing the snapshot changes (the parts waiting, a
  // notice); its last words come with each chunk.
  if (s.phase !== before || !was || s.title !== was.title) renderList();
  if (ui.selected && ui.selected.kind === "live") renderLiveTop();
  renderFab();
});

// The settings sheet

function openSettings() {
  showDialog($("settings-sheet"));
  invoke("notes_state").then(
    (s) => {
      $("notes-keep-audio").checked = !!(s && s.keep_audio);
    },
    () => {},
  );
}

function closeSettings() {
  hideDialog($("settings-sheet"));
}

$("open-settings").addEventListener("click", openSettings);
$("close-settings").addEventListener("click", closeSettings);
$("settings-sheet").addEventListener("click", (e) => {
  if (e.target === $("settings-sheet")) closeSettings();
});
document.addEventListener("keydown", (e) => {
  const sheet = $("settings-sheet");
  if (e.key === "Escape" && !sheet.hidden && !isLeaving(sheet) && !capture) {
    e.preventDefault();
    closeSettings();
  }
});
listen("show-settings", () => {
  if (ui.ready) openSettings();
});
$("notes-keep-audio").addEventListener("change", (e) => {
  invoke("notes_set_keep_audio", { keep: e.target.checked }).catch((err) => showError(String(err)));
});
$("notes-pill").addEventListener("change", (e) => {
  invoke("pill_set_shown", { shown: e.target.checked }).catch((err) => showError(String(err)));
});

// ---------------------------------------------------------------------------------------------
// Deleting, exporting and sharing: the toolbar, the share menu, the armed delete and its
// menu, deleting picks and older items, telling the result, and the dictation export.

const ARMED_FOR_MS = 5000;
let armTimer = null;
let itemArmTimer = null;
// The note the delete menu was opened for.
let delPopFor = null;

function joinList(items) {
  const list = items.filter((x) => x !== "" && x !== null && x !== undefined);
  if (list.length <= 1) return list.join("");
  return `${list.slice(0, -1).join(", ")} and ${list[list.length - 1]}`;
}

function openNote() {
  return ui.selected && ui.selected.kind === "note" && ui.note && ui.note.id === ui.selected.id ? ui.note : null;
}

function openDictation() {
  return ui.selected && ui.selected.kind === "dictation" ? ui.dictation : null;
}

function noteHasAudio() {
  const n = openNote();
  return !!(n && n.audio_path);
}

// What a note's delete takes with it: its summary, transcript file and recording.
function noteBelongings(n) {
  const list = [];
  if (n.summary && n.summary.summary) list.push("summary");
  if (n.transcript_path) list.push("transcript file");
  if (n.audio_path) list.push("recording");
  return list;
}

function deleteText(what) {
  if (what === "audio") return "Deletes the recording for good. The transcript, summary and your notes stay.";
  if (openDictation()) return "Deletes this dictation for good, and any recording kept of it.";
  const n = openNote();
  const list = n ? noteBelongings(n) : [];
  return `Deletes this note for good${list.length ? `, with its ${joinList(list)}` : ""}.`;
}

function goesWith(what) {
  if (what === "audio") return "";
  if (openDictation()) return "any recording kept of it";
  const n = openNote();
  const list = n ? noteBelongings(n) : [];
  return list.length ? `its ${joinList(list)}` : "";
}

function deleteButton() {
  return $("tb-delete");
}

function ownDeleteTitle() {
  return noteHasAudio() ? "Delete recording or note (Del)" : "Delete (Del)";
}

function deleteArmed(what) {
  return $("tb-delete").classList.contains("armed") && (!what || ui.confirmWhat === what);
}

function syncDeleteButtons() {
  const btn = $("tb-delete");
  if (!deleteArmed()) btn.title = ownDeleteTitle();
  if (noteHasAudio()) btn.setAttribute("aria-haspopup", "menu");
  else btn.removeAttribute("aria-haspopup");
  const n = openNote();
  if (n) $("del-item-text").textContent = deleteText("item").replace("Deletes this note for good", "Deletes it for good");
}

function confirmDelete(show, what = "item") {
  clearTimeout(armTimer);
  armTimer = null;
  const btn = $("tb-delete");
  if (!show) {
    btn.classList.remove("armed");
    btn.title = ownDeleteTitle();
    $("tb-confirm").hidden = true;
    return;
  }
  ui.confirmWhat = what;
  btn.classList.add("armed");
  const question = $("tb-confirm");
  question.title = deleteText(what);
  question.hidden = false;
  const more = goesWith(what);
  btn.title = `Click again to delete${more ? `, with ${more}` : ""}`;
  if ((btn.matches(":hover") || document.activeElement === btn) && window.tooltip) window.tooltip.show(btn);
  armTimer = setTimeout(() => confirmDelete(false), ARMED_FOR_MS);
}

function renderToolbar() {
  const n = ui.picks.size >= 2 ? null : openNote();
  const d = ui.picks.size >= 2 ? null : openDictation();
  const bar = $("toolbar");
  bar.hidden = !(n || d);
  if (bar.hidden) {
    closeShare(false);
    closeDeleteMenu(false);
    confirmDelete(false);
    return;
  }
  $("tb-share").hidden = !n || n.state === "unprocessed" || n.state === "recovering";
  if ($("tb-share").hidden) closeShare(false);
  $("tb-file").hidden = !(n && n.transcript_path);
  $("tb-folder").hidden = !n;
  if (!$("del-pop").hidden && delPopFor !== (n && n.audio_path ? n.id : null)) closeDeleteMenu(false);
  syncDeleteButtons();
}

// Any click but on the armed button or its question disarms it, before anything handles it.
document.addEventListener(
  "click",
  (e) => {
    if (!deleteArmed()) return;
    if (e.target.closest("#tb-delete, #tb-confirm")) return;
    confirmDelete(false);
  },
  true,
);

$("tb-delete").addEventListener("click", () => {
  if (deleteArmed("item")) {
    deleteConfirmed();
    return;
  }
  if (noteHasAudio()) {
    if ($("del-pop").hidden) openDeleteMenu();
    else closeDeleteMenu(true);
    return;
  }
  confirmDelete(true, "item");
});

// The delete menu of a note with a recording

const DEL_LABEL = { audio: "Delete the recording only", item: "Delete the whole note" };
const DEL_ARMED = { audio: "Click again to delete the recording", item: "Click again to delete the note" };

function delItems() {
  return [...$("del-pop").querySelectorAll("[data-del]")];
}

function disarmItems() {
  clearTimeout(itemArmTimer);
  itemArmTimer = null;
  for (const it of delItems()) {
    it.classList.remove("armed");
    it.querySelector("b").textContent = DEL_LABEL[it.dataset.del];
  }
}

function openDeleteMenu() {
  confirmDelete(false);
  closeShare(false);
  if (window.tooltip) window.tooltip.hide();
  delPopFor = ui.note ? ui.note.id : null;
  disarmItems();
  syncDeleteButtons();
  $("del-pop").hidden = false;
  $("tb-delete").setAttribute("aria-expanded", "true");
  delItems()[0].focus();
}

function closeDeleteMenu(focusButton) {
  const pop = $("del-pop");
  if (pop.hidden) return;
  disarmItems();
  pop.hidden = true;
  delPopFor = null;
  $("tb-delete").setAttribute("aria-expanded", "false");
  if (focusButton) $("tb-delete").focus();
}

$("del-pop").addEventListener("click", (e) => {
  const it = e.target.closest("[data-del]");
  if (!it) return;
  const what = it.dataset.del;
  if (it.classList.contains("armed")) {
    closeDeleteMenu(false);
    ui.confirmWhat = what;
    deleteConfirmed();
    return;
  }
  disarmItems();
  it.classList.add("armed");
  it.querySelector("b").textContent = DEL_ARMED[what];
  itemArmTimer = setTimeout(disarmItems, ARMED_FOR_MS);
});

// Escape closes a menu; the arrow keys, Home and End move around it, wrapping.
function menuKeys(e, items, close) {
  if (e.key === "Escape") {
    e.preventDefault();
    e.stopPropagation();
    close();
    return true;
  }
  const moves = ["ArrowDown", "ArrowUp", "Home", "End"];
  if (!moves.includes(e.key) || !items.length) return false;
  e.preventDefault();
  e.stopPropagation();
  const at = items.indexOf(document.activeElement);
  let next;
  if (e.key === "Home") next = 0;
  else if (e.key === "End") next = items.length - 1;
  else next = (at + (e.key === "ArrowDown" ? 1 : -1) + items.length) % items.length;
  if (at < 0 && e.key === "ArrowUp") next = items.length - 1;
  items[next].focus();
  return true;
}

$("del-pop").addEventListener("keydown", (e) => {
  if (menuKeys(e, delItems(), () => closeDeleteMenu(true)) && e.key !== "Escape") disarmItems();
});

function shareItems() {
  return [$("share-redact"), ...$("share-pop").querySelectorAll("[data-share]")];
}

$("share-pop").addEventListener("keydown", (e) => {
  if (e.target === $("share-format") && e.key !== "Escape") return;
  menuKeys(e, shareItems(), () => closeShare(true));
});

// A press or the focus outside a menu's group closes it, leaving the focus where it went.
document.addEventListener(
  "pointerdown",
  (e) => {
    if (!$("share-pop").hidden && !e.target.closest("#tb-share")) closeShare(false);
    if (!$("del-pop").hidden && !e.target.closest(".del-group")) closeDeleteMenu(false);
  },
  true,
);
document.addEventListener("focusin", (e) => {
  if (!$("share-pop").hidden && !e.target.closest("#tb-share")) closeShare(false);
  if (!$("del-pop").hidden && !e.target.closest(".del-group")) closeDeleteMenu(false);
});

// The share menu

function openShare() {
  closeDeleteMenu(false);
  confirmDelete(false);
  $("share-pop").hidden = false;
  $("tb-share-btn").setAttribute("aria-expanded", "true");
  $("share-pop").querySelector('[data-share="save"]').focus();
}

function closeShare(focusButton) {
  const pop = $("share-pop");
  if (pop.hidden) return;
  pop.hidden = true;
  $("tb-share-btn").setAttribute("aria-expanded", "false");
  if (focusButton) $("tb-share-btn").focus();
}

$("tb-share-btn").addEventListener("click", () => {
  if ($("share-pop").hidden) openShare();
  else closeShare(true);
});
$("share-pop").addEventListener("click", (e) => {
  const action = e.target.closest("[data-share]");
  if (action) share(action.dataset.share);
});

function hiddenNote(redact, n) {
  if (!redact) return "";
  if (!n) return " (found nothing to hide)";
  return n === 1 ? " (hid 1 number or email)" : ` (hid ${n} numbers and emails)`;
}

async function share(kind) {
  const n = openNote();
  if (!n) return;
  if (!(await flushNoteEdits())) return;
  const format = $("share-format").value;
  const redact = $("share-redact").checked;
  closeShare(true);
  const args = { id: n.id, format, redact };
  try {
    if (kind === "save") {
      const r = await invoke("note_export", args);
      if (r && r.path) toast(`Saved to ${r.path}${hiddenNote(redact, r.hidden)}`);
    } else if (kind === "copy") {
      const r = await invoke("note_render", args);
      await invoke("copy_text", { text: r.text });
      toast(`Copied${hiddenNote(redact, r.hidden)}`);
    } else if (kind === "email") {
      const r = await invoke("note_email", args);
      toast(
        r && r.attached
          ? `Opening your email app${hiddenNote(redact, r.hidden)}`
          : "Opened an email with the subject only. Use Save to file… to attach the note.",
      );
    }
  } catch (e) {
    showError(String(e));
  }
}

// Text forms of a note

function block(heading, body) {
  return body ? `${heading}\n\n${body}` : "";
}

function joinBlocks(blocks) {
  return blocks.filter((b) => b && b.trim()).join("\n\n");
}

function todoLines(items) {
  if (typeof todoText === "function") return todoText(items) || "";
  return items.map((t) => `- [${t.done ? "x" : " "}] ${t.task}`).join("\n");
}

function plainSummary(n) {
  const s = n.summary;
  if (!s || !s.summary || !s.summary.trim()) return "";
  const blocks = [block("Summary", s.summary)];
  if ((s.key_points || []).length) blocks.push(block("Key points", s.key_points.map((p) => `- ${p}`).join("\n")));
  for (const sec of s.sections || []) {
    const items = sec.items || [];
    if (!items.length) continue;
    const lines = items.map((it) => `- ${it.text}${typeof it.at === "number" ? ` (${clock(it.at)})` : ""}`);
    blocks.push(block(sec.heading, lines.join("\n")));
  }
  const ai = (n.todos || []).filter((t) => t.source === "ai");
  const heading = typeof actionsHeading === "function" ? actionsHeading(s) : s.actions_heading || "Action items";
  if (ai.length) blocks.push(block(heading, todoLines(ai)));
  return joinBlocks(blocks);
}

function plainTranscript(n) {
  return (n.segments || [])
    .filter((seg) => seg.text && seg.text.trim())
    .map((seg) => (seg.speaker ? `${seg.speaker}: ${seg.text}` : seg.text))
    .join("\n\n");
}

function plainNotesTab(n) {
  const summary = plainSummary(n);
  const blocks = [summary];
  if (!summary) {
    const mine = (n.todos || []).filter((t) => t.source === "mine");
    if (mine.length) blocks.push(block("To-dos", todoLines(mine)));
  }
  const own = String(n.my_notes || "").trim();
  if (own) blocks.push(block("My notes", own));
  return joinBlocks(blocks);
}

function plainNote(n) {
  return joinBlocks([
    n.title || "Notes",
    plainNotesTab(n),
    typeof plainBookmarks === "function" ? plainBookmarks(n) || "" : "",
    block("Transcript", plainTranscript(n)),
  ]);
}

// The open note as on screen: My notes typed in the last moments count.
function noteOnScreen() {
  const n = ui.note;
  const box = $("mine");
  return boxOfOpenNote(box) ? { ...n, my_notes: box.value } : n;
}

function flushNoteEdits() {
  clearTimeout(notesTimer);
  notesTimer = null;
  const n = ui.note;
  if (!n) return Promise.resolve(true);
  const patch = {};
  const title = $("title");
  if (boxOfOpenNote(title)) {
    const v = title.textContent.trim();
    if (v !== (n.title || "")) patch.title = v;
  }
  const box = $("mine");
  if (boxOfOpenNote(box) && box.value !== (n.my_notes || "")) patch.myNotes = box.value;
  else if (!boxOfOpenNote(box) && mineDraft && mineDraft.id === n.id && mineDraft.text !== (n.my_notes || ""))
    patch.myNotes = mineDraft.text;
  if (!Object.keys(patch).length) return Promise.resolve(true);
  return saveNote(patch, n.id).then((saved) => !!saved);
}

async function copyText(text, done) {
  try {
    await invoke("copy_text", { text });
    toast(done);
  } catch (e) {
    showError(String(e));
  }
}

function copyTab() {
  const n = ui.note;
  if (!n) return;
  if (ui.tab === "transcript") {
    const text = plainTranscript(n);
    if (!text) toast("Nothing to copy yet");
    else copyText(text, "Transcript copied");
    return;
  }
  flushNoteEdits();
  const shown = noteOnScreen();
  const text = plainNotesTab(shown);
  if (!text) {
    toast("No summary or notes to copy yet");
    return;
  }
  const summary = !!plainSummary(shown);
  const own = !!String(shown.my_notes || "").trim();
  copyText(text, !summary ? "My notes copied" : own ? "Summary and notes copied" : "Summary copied");
}

$("tb-copy").addEventListener("click", () => {
  const d = openDictation();
  if (d) {
    copyText(d.text || "", "Copied");
    return;
  }
  if (!openNote()) return;
  flushNoteEdits();
  copyText(plainNote(noteOnScreen()), "Copied");
});

function openInNotes(path) {
  invoke("notes_open", { path }).catch((e) => showError(String(e)));
}
$("tb-file").addEventListener("click", () => {
  const n = openNote();
  if (n && n.transcript_path) openInNotes(n.transcript_path);
});
$("tb-folder").addEventListener("click", () => openInNotes(null));

// Deleting

function focusListNow() {
  if (typeof focusList === "function") focusList();
  else $("items").focus();
}

function rowIndexOf(kind, id) {
  if (itemKind() !== kind) return -1;
  return ui.rows.findIndex((r) => rowId(r) === id);
}

async function deleteConfirmed() {
  const what = ui.confirmWhat;
  confirmDelete(false);
  focusListNow();
  const sel = ui.selected;
  if (!sel || sel.kind === "live") return;
  if (what === "audio" && sel.kind === "note") {
    const id = sel.id;
    if (audio.id === id) stopAudio();
    audioSpots.delete(id);
    try {
      const n = await invoke("library_delete_recording", { id });
      toast("Recording deleted");
      if (ui.note && ui.note.id === id) ui.note = n;
    } catch (e) {
      showError(String(e));
      try {
        const n = await invoke("library_get", { id });
        if (ui.note && ui.note.id === id) ui.note = n;
      } catch {
        // The list reload below shows what is left.
      }
    }
    await loadList();
    if (ui.note && ui.note.id === id) renderDetail();
    return;
  }
  const index = rowIndexOf(sel.kind, sel.id);
  try {
    let res;
    if (sel.kind === "note") {
      if (audio.id === sel.id) stopAudio();
      res = await invoke("library_delete", { ids: [sel.id] });
    } else {
      res = await invoke("history_delete", { ids: [sel.id] });
    }
    await deleted(res, index, sel.kind, false);
  } catch (e) {
    showError(String(e));
  }
}

function askPicks() {
  const kind = ui.pickKind || itemKind();
  const ids = [...ui.picks];
  const n = ids.length;
  if (n < 2) return;
  let detail;
  if (kind === "dictation") detail = "Any recordings kept of them are deleted too.";
  else {
    const withAudio = ui.rows.filter((r) => ui.picks.has(r.id) && r.has_audio).length;
    const parts = ["summaries", "transcript files"];
    if (withAudio) parts.push(`${withAudio} ${withAudio === 1 ? "recording" : "recordings"}`);
    detail = `Their ${joinList(parts)} are deleted too.`;
  }
  ui.ask = {
    text: `Delete ${n} ${itemNoun(n, kind)} for good? ${detail}`,
    kind,
    picks: true,
    run: () => invoke(kind === "note" ? "library_delete" : "history_delete", { ids }),
  };
  renderBar();
  $("select-confirm-yes").focus();
}

async function askOlder() {
  if (ui.section === "todos") return;
  const choice = $("older");
  const days = choice.value === "all" ? null : Number(choice.value);
  const beforeMs = days === null ? null : Date.now() - days * DAY;
  const kind = itemKind();
  let count = 0;
  let kept = 0;
  try {
    if (kind === "note") count = Number(await invoke("library_count_before", { beforeMs })) || 0;
    else {
      const c = await invoke("history_count_before", { beforeMs });
      count = Number(c && c.dictations) || 0;
      kept = Number(c && c.recordings) || 0;
    }
  } catch (e) {
    showError(String(e));
    return;
  }
  if (!count && !kept) {
    toast(`No ${itemNoun(2, kind)} that old`);
    return;
  }
  const parts = [];
  if (count) parts.push(`${count} ${itemNoun(count, kind)}`);
  if (kept) parts.push(`${kept} ${kept === 1 ? "kept recording" : "kept recordings"}`);
  const label = choice.selectedOptions[0].textContent.toLowerCase();
  let text = `Delete ${days === null ? "all " : ""}${joinList(parts)}${days === null ? "" : ` ${label}`} for good?`;
  if (kind === "note") text += " Their summaries, transcript files and recordings are deleted too.";
  else if (!kept) text += " Any recordings kept of them are deleted too.";
  ui.ask = {
    text,
    kind,
    picks: false,
    everything: days === null,
    run: () => invoke(kind === "note" ? "library_delete_before" : "history_delete_before", { beforeMs }),
  };
  renderBar();
  $("select-confirm-yes").focus();
}

async function runAsk() {
  const ask = ui.ask;
  if (!ask) return;
  ui.ask = null;
  renderBar();
  const first = ask.picks && ui.picks.size ? ui.rows.findIndex((r) => ui.picks.has(r.id)) : -1;
  const index = first >= 0 ? first : ui.selected ? rowIndexOf(ui.selected.kind, ui.selected.id) : -1;
  try {
    const res = await ask.run();
    if (ask.everything && window.askBar && typeof window.askBar.forgetRecents === "function") window.askBar.forgetRecents();
    await deleted(res, index, ask.kind, ask.picks);
  } catch (e) {
    showError(String(e));
    loadList();
  }
}

async function openAt(index, kind) {
  const rows = ui.rows;
  if (!rows.length || itemKind() !== kind) {
    ui.selected = null;
    ui.note = null;
    ui.dictation = null;
    return;
  }
  const row = rows[Math.min(Math.max(index, 0), rows.length - 1)];
  await prepareSelection({ kind, id: rowId(row) });
}

async function deleted(res, index, kind, picked) {
  res = res || {};
  const ids = Array.isArray(res.ids) && res.ids.length ? res.ids : picked ? [...ui.picks] : [];
  if (kind === "note") {
    if (audio.id !== null && ids.includes(audio.id)) stopAudio();
    for (const id of ids) audioSpots.delete(id);
  }
  const count = Number(res.count) || 0;
  const kept = Number(res.recordings) || 0;
  const parts = [];
  if (count) parts.push(`${count} ${itemNoun(count, kind)}`);
  if (kept) parts.push(`${kept} ${kept === 1 ? "kept recording" : "kept recordings"}`);
  const what = parts.length ? joinList(parts) : `no ${itemNoun(2, kind)}`;
  const left = Number(res.files_left) || 0;
  if (left)
    showError(`Deleted ${what}, but ${left} ${left === 1 ? "file" : "files"} couldn't be removed. Look in the Vesko Notes folder.`);
  else toast(`Deleted ${what}`);
  clearPicks();
  ui.ask = null;
  renderBar();
  await fadeOutRows(kind, ids);
  const tops = rowTops();
  const deletedOpen = ui.selected && ui.selected.kind === kind && ids.includes(ui.selected.id);
  if (deletedOpen) {
    ui.selected = null;
    ui.note = null;
    ui.dictation = null;
  }
  const fetched = await loadList({ render: false });
  if (!fetched) {
    await loadList();
    loadTags();
    if (itemKind() === kind && (deletedOpen || !ui.selected)) await openAt(index, kind);
    renderList();
    renderDetail();
    return;
  }
  loadTags();
  if (itemKind() !== kind) {
    renderList();
    return;
  }
  if (deletedOpen || !ui.selected || picked) await openAt(index, kind);
  renderList();
  renderDetail();
  slideRows(tops);
}

$("delete-older").addEventListener("click", () => askOlder());

// Exporting the dictation history

function pad2(n) {
  return String(n).padStart(2, "0");
}

function stampOf(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// A cell a spreadsheet could run as a formula starts with an apostrophe.
function csvCell(v) {
  let s = v === null || v === undefined ? "" : String(v);
  if (/^[=+\-@\t\r]/.test(s)) s = `'${s}`;
  return `"${s.replace(/"/g, '""')}"`;
}

// The dictations, oldest first, in one of the export formats.
function dictationExport(list, format) {
  if (format === "md")
    return `# Vesko dictations\n\n${list
      .map((d) => `**${stampOf(d.created_ms)}**${d.app ? ` · ${d.app}` : ""}\n\n${d.text}\n`)
      .join("\n")}`;
  if (format === "csv") {
    const lines = list.map((d) =>
      [stampOf(d.created_ms), d.app, d.language, typeof d.seconds === "number" ? d.seconds.toFixed(1) : "", d.text]
        .map(csvCell)
        .join(","),
    );
    return `${["date,app,language,seconds,text", ...lines].join("\n")}\n`;
  }
  if (format === "json") {
    const rows = list.map((d) => ({
      date: new Date(d.created_ms).toISOString(),
      app: d.app,
      language: d.language,
      seconds: d.seconds,
      text: d.text,
    }));
    return `${JSON.stringify(rows, null, 2)}\n`;
  }
  return list.map((d) => `[${stampOf(d.created_ms)}]${d.app ? ` ${d.app}` : ""}\n${d.text}\n`).join("\n");
}

async function exportDictations() {
  let rows;
  try {
    rows = await invoke("history_search", { query: { text: "", fromMs: null, toMs: null, all: true } });
  } catch (e) {
    showError(String(e));
    return;
  }
  if (!rows || !rows.length) {
    toast("Nothing to export");
    return;
  }
  const format = $("export-format").value;
  const list = [...rows].sort((a, b) => a.created_ms - b.created_ms);
  const name = `Vesko dictations ${stampOf(Date.now()).slice(0, 10)}.${format}`;
  try {
    const path = await invoke("save_export", { name, contents: dictationExport(list, format) });
    if (path) toast(`Saved ${rows.length} to ${path}`);
  } catch (e) {
    showError(String(e));
  }
}
$("export").addEventListener("click", () => exportDictations());
