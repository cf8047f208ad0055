// The right side of the main window: the selection, a note with its tags, speakers, tabs,
// player and summary, and a dictation.

import {
  appName,
  clearPicks,
  drawnIn,
  itemKind,
  itemNoun,
  listFailure,
  loadList,
  loadTags,
  readEnded,
  longDate,
  markRows,
  rememberView,
  rowsSection,
  setTag,
  tagPill,
  ui,
} from "./main.js";
import { loopPhase, motionWait, replay } from "./motion.js";
import { $, listen } from "./page.js";
import { invoke, keyLabel, showError, state } from "./app.js";
import { bdi, clock, esc, initials, lengthLabel, speakerColor, toast, whenLabel } from "./shared.js";
import { renderLive } from "./notetaking.js";
import { confirmDelete, copyTab, flushNoteEdits, renderToolbar } from "./delete.js";
import { restyle, restyleText, sectionsHtml, styleControl, writeSummaryCard } from "./summaries.js";
import { recoverCard } from "./recover.js";
import { importedFrom, untimedNote } from "./import.js";
import { blankTodoDetail, drawMine, mineTodosHtml, summaryTodosHtml } from "./todos.js";
import { bindBookmarks, renderBookmarks } from "./bookmarks.js";
import { knowsVoice, speakerChips, voiceNamesList } from "./voices.js";

// The player of the open note's recording, and where each note's recording was left.
export const audio = { el: null, id: null, failed: false, playOnLoad: null, loaded: false };
export const audioSpots = new Map();
const RATES = [1, 1.25, 1.5, 2];
const MINE_SAVE_MS = 600;

// What the right side last made its entrance for.
let docKey = null;
// A tag just added, popped in at the next drawing of the tags.
let newTag = null;
let notesTimer = null;
// My notes typed and not saved yet, so a redraw of the tab keeps them.
export let mineDraft = null;

export const ICON = {
  play: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M8 5.5v13l11-6.5z"/></svg>',
  pause: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M7 5h3.5v14H7zM13.5 5H17v14h-3.5z"/></svg>',
  copy:
    '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2"/></svg>',
};

function sameSelection(a, b) {
  return !!a && !!b && a.kind === b.kind && a.id === b.id;
}

export async function prepareSelection(sel) {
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
export async function select(sel, loaded) {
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
  if (ui.section === "todos") return blankTodoDetail();
  if (ui.section === "dictations")
    return `<div class="blank"><h2>Dictations</h2><p>Everything you dictate with ${esc(keyLabel(state && state.hotkey))}, if history is on.</p></div>`;
  if (listFailure("notes") !== null && !(rowsSection === "notes" && ui.rows.length))
    return `<div class="blank"><h2>Your notes can't be read just now</h2><p>${esc(listFailure("notes"))}</p></div>`;
  const key = state && state.notes_hotkey ? ` or <kbd>${esc(keyLabel(state.notes_hotkey))}</kbd>` : "";
  return (
    `<div class="blank"><h2>${rowsSection === "notes" && ui.rows.length ? "Pick a note" : "No notes yet"}</h2>` +
    `<p>Press <b>Take notes</b>${key} to record a meeting. Vesko writes it down and works out who said what.</p>` +
    `<p>Or <b>Import</b> a recording, or a transcript or notes from another app.</p></div>`
  );
}

// The blank page while it is drawn on the right side: its words and its element, which any
// other page drawn there replaces.
let blank = null;

function drawBlank(doc) {
  const html = blankPage();
  doc.innerHTML = html;
  blank = { html, el: doc.firstElementChild };
}

// The blank page's words follow the list: the list calls this each time it is drawn, so the
// right side never says "No notes yet" beside a listed note, nor "Pick a note" beside none.
export function listDrawn() {
  const doc = $("doc");
  if (!blank || doc.firstElementChild !== blank.el) return;
  if (blankPage() !== blank.html) drawBlank(doc);
}

export function renderDetail() {
  const doc = $("doc");
  blank = null;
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
    else drawBlank(doc);
  }
  if (changed) replay(doc, "enter");
}

export function speakersOf(n) {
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
    const from = importedFrom(n);
    parts.push(esc(from));
  }
  return parts.map((p) => `<span>${p}</span>`).join('<span class="sep">·</span>');
}

export function suggestedTags(n) {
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
  return speakerChips(n) || "";
  const speakers = speakersOf(n);
  if (!speakers.length) return "";
  const names = speakers.map((s) => s.name);
  const chips = speakers
    .map(
      (s) =>
        `<button type="button" class="chip" data-speaker="${esc(s.name)}" title="Rename this speaker">` +
        `<i style="background:${speakerColor(s.name, names)}">${esc(Array.from(initials(s.name))[0] || "?")}</i>` +
        `${bdi(s.name)}${untimed(n) ? "" : ` <small>${esc(lengthLabel(s.seconds))}</small>`}</button>`,
    )
    .join("");
  return `<div class="speakers">${chips}</div>`;
}

export function untimed(n) {
  return !!untimedNote(n);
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
// Watches the waiting groups for being scrolled near; made by startNote.
let turnGroups = null;

function turnsHtml(n, names, from, to) {
  const segs = n.segments;
  let html = "";
  for (let i = from; i < to; i++) {
    const seg = segs[i];
    const who = seg.speaker
      ? `<div class="who" style="color:${speakerColor(seg.speaker, names)}">${bdi(seg.speaker)}</div>`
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
export function turnAt(index, alone = false) {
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
export function layOutTo(el) {
  const group = el && el.closest(".turns");
  if (!group) return;
  for (const g of group.parentElement.querySelectorAll(".turns")) {
    g.classList.add("laid-out");
    if (g === group) break;
  }
}

function restyleNow(n) {
  return restyleText(n) || "";
}

export function summaryCard(n) {
  const s = n.summary;
  const restyle = restyleNow(n);
  if (!s || !s.summary || restyle) {
    if (n.summary_pending || restyle)
      return (
        `<section id="summary-card" class="summary pending" role="status">` +
        `<h3 class="sum-head"><span class="spark" style="${loopPhase(1800)}">✦</span> ${esc(restyle || "Writing a summary…")}</h3>` +
        `<div class="sk-lines" style="${loopPhase(1800)}"><i></i><i></i><i></i></div></section>`
      );
    return writeSummaryCard(n) || "";
  }
  const points = (s.key_points || []).length
    ? `<h4>Key points</h4><ul>${s.key_points.map((p) => `<li>${esc(p)}</li>`).join("")}</ul>`
    : "";
  return (
    `<section id="summary-card" class="summary" data-ready="1">` +
    `<h3 class="sum-head"><span>✦ Summary</span>${styleControl(n) || ""}</h3>` +
    `<p class="sum-text">${esc(s.summary)}</p>${points}` +
    (sectionsHtml(n) || "") +
    (summaryTodosHtml(n) || "") +
    '<footer class="sum-foot">Written by Vesko from the transcript. Check anything important.</footer></section>'
  );
}

function notesTabHtml(n) {
  const mine = mineDraft && mineDraft.id === n.id ? mineDraft.text : n.my_notes || "";
  return (
    `<div id="summary-slot">${summaryCard(n)}</div>` +
    (mineTodosHtml(n) || "") +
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

export function renderNote() {
  const n = ui.note;
  const card = recoverCard(n) || "";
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
  bindBookmarks(n);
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

export async function saveNote(patch, id = ui.note && ui.note.id) {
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
export function boxOfOpenNote(box) {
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

// The pending save of My notes is dropped: its text is about to be saved another way.
export function stopNotesTimer() {
  clearTimeout(notesTimer);
  notesTimer = null;
}

function mineLeft(box = $("mine")) {
  stopNotesTimer();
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
  const names = voiceNamesList();
  if (names) box.setAttribute("list", names);
  chip.replaceWith(box);
  box.focus();
  box.select();
  inlineBox(box, async (commit) => {
    const to = box.value.trim();
    if (commit && to && to !== from) {
      const knew =
        !!knowsVoice(to);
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

// A summary arriving redraws only the title, the tags and the card, so typing is undisturbed.
export function showSummary(n) {
  const open = ui.note;
  if (!open || !n || open.id !== n.id) return;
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
        else warmEngine(el.src);
      },
      () => {
        if (audio.el === el) audio.failed = true;
      },
    );
  }
  syncPlayer();
}

// The media engine's first pipeline of a start loads its plugins, which later ones find loaded.
// Once a start, a moment after a note with a recording is drawn, a player of its own reads the
// head of that recording, muted and out of the document, and is let go, so the first Play finds
// them loaded.
const WARM_AFTER_MS = 300;
const WARM_FOR_MS = 5000;
let warmed = false;
function warmEngine(src) {
  if (warmed || !src) return;
  warmed = true;
  setTimeout(() => {
    const el = new Audio();
    el.muted = true;
    el.preload = "metadata";
    let timer = null;
    const done = () => {
      clearTimeout(timer);
      el.removeAttribute("src");
      el.load();
    };
    el.addEventListener("loadedmetadata", done, { once: true });
    el.addEventListener("error", done, { once: true });
    timer = setTimeout(done, WARM_FOR_MS);
    el.src = src;
  }, WARM_AFTER_MS);
}

export function stopAudio() {
  letGoOfAudio()();
}

// Stops the player and lets go of it; what it returns tears the player down. Tearing down holds
// the page for as long as the sound server takes to answer, so a caller with something to show
// first keeps it for later.
export function letGoOfAudio() {
  const el = audio.el;
  if (!el) return () => {};
  if (audio.loaded) audioSpots.set(audio.id, { time: el.currentTime, rate: el.playbackRate });
  audio.el = null;
  audio.id = null;
  audio.loaded = false;
  el.pause();
  return () => {
    el.removeAttribute("src");
    el.load();
    el.remove();
  };
}

export function syncPlayer() {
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

export function playFrom(secs) {
  const el = audio.el;
  if (!el || audio.failed) return;
  el.currentTime = Math.max(0, Number(secs) || 0);
  el.play().catch(() => playFailed(el));
}

// Binds this part's controls and events.
export function startNote() {
  turnGroups = new IntersectionObserver(
    (seen) => {
      for (const e of seen) if (e.isIntersecting) drawTurnGroup(e.target);
    },
    { root: $("doc").parentElement, rootMargin: "1200px 0px" },
  );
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

  listen("note-summary", (e) => {
    const id = e.payload && e.payload.id;
    if (ui.note && ui.note.id === id) readOpenNote("summary", id, showSummary);
  });

  listen("library-changed-elsewhere", () => {
    if (ui.ready && ui.note) readOpenNote("elsewhere", ui.note.id, changedElsewhere);
  });
}

// The open note read again for a change an event told of, handed to `apply` while it is still
// open. A read that fails keeps the note as it is drawn, says why in the banner, and is read
// again until it reads or the note is left.
export async function readOpenNote(what, id, apply) {
  const key = `note-${what}`;
  let n;
  try {
    n = await invoke("library_get", { id, again: true });
  } catch (e) {
    const open = () => ui.note && ui.note.id === id;
    if (open()) readEnded(key, String(e), () => (open() ? readOpenNote(what, id, apply) : readEnded(key, null)), { banner: true });
    return;
  }
  readEnded(key, null);
  if (ui.note && ui.note.id === id) await apply(n);
}

async function changedElsewhere(n) {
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
  drawMine(open);
  renderBookmarks(open);
}
