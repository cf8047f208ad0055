// Bookmarks: moments marked while notes are recording or while a note is reviewed. On an open
// note they show as chips above the player and as markers between the transcript's turns; a chip
// plays from its moment, the pencil names it and "×" deletes it.

import { motionWait, reducedMotion, replay } from "./motion.js";
import { $ } from "./page.js";
import { invoke, keyLabel, showError, state } from "./app.js";
import { clock, esc, toast } from "./shared.js";
import { ui } from "./main.js";
import { audio, layOutTo, playFrom, turnAt } from "./note.js";
import { block } from "./delete.js";
import { switchToTranscript } from "./summaries.js";

const BM_FLAG =
  '<svg class="bm-ic" viewBox="0 0 12 12" width="12" height="12" aria-hidden="true"><path d="M3 1.5h6a.5.5 0 0 1 .5.5v8.6L6 8.4 2.5 10.6V2a.5.5 0 0 1 .5-.5z" fill="currentColor"/></svg>';
const BM_PENCIL =
  '<svg viewBox="0 0 12 12" width="11" height="11" aria-hidden="true"><path d="M8.2 1.8l2 2L4 10H2V8z" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linejoin="round" transform="scale(.85) translate(1 1)"/></svg>';

// Ids that play their entrance on their next drawing, and the ids the recording view has drawn.
const bmFresh = new Set();
const bmDrawn = new Set();

const bmNote = () => (ui.selected && ui.selected.kind === "note" && ui.note) || null;
const bmPlayable = (n) => !!(n && n.audio_path);
// The player's audio belongs to the open note.
const bmPlayer = () => $("player") || document.querySelector("#doc .player");
const bmOwnAudio = (n) => !!(n && audio.el && audio.id === n.id);

function bmChip(b, playable) {
  const time = clock(b.at);
  return (
    `<span class="bm${bmFresh.has(b.id) ? " new" : ""}" data-bm="${esc(b.id)}">` +
    `<button class="bm-go" type="button" data-bm-go="${esc(b.id)}" title="${playable ? "Play from here" : "Show in transcript"}">` +
    `${BM_FLAG}<span class="bm-at">${esc(time)}</span>${b.label ? `<span class="bm-label">${esc(b.label)}</span>` : ""}</button>` +
    `<button class="bm-edit" type="button" data-bm-edit="${esc(b.id)}" title="Name this bookmark" aria-label="${esc(`Name the ${time} bookmark`)}">${BM_PENCIL}</button>` +
    `<button class="bm-del" type="button" data-bm-del="${esc(b.id)}" title="Delete bookmark" aria-label="${esc(`Delete the ${time} bookmark`)}">×</button>` +
    "</span>"
  );
}

export function renderBookmarks() {
  const n = bmNote();
  const doc = $("doc");
  if (!n || !doc) return;
  for (const old of doc.querySelectorAll("#bm-strip, .bm-mark")) old.remove();
  const list = Array.isArray(n.bookmarks) ? n.bookmarks : [];
  if (!list.length) {
    bmFresh.clear();
    return;
  }
  const playable = bmPlayable(n);
  const player = bmPlayer();
  const tabBody = $("tab-body");
  const anchor = player || tabBody;
  if (anchor) {
    const strip = document.createElement("div");
    strip.id = "bm-strip";
    strip.className = `bm-strip${list.length === bmFresh.size ? " first" : ""}`;
    strip.setAttribute("role", "group");
    strip.setAttribute("aria-label", "Bookmarks");
    strip.innerHTML = list.map((b) => bmChip(b, playable)).join("");
    anchor.before(strip);
  }
  if (ui.tab === "transcript" && tabBody) {
    const segs = Array.isArray(n.segments) ? n.segments : [];
    // The turn each marker stands above is drawn first, if its group is still waiting.
    for (const b of list) {
      const i = segs.findLastIndex((seg) => Number(seg.start) <= b.at);
      if (i >= 0) turnAt(i, true);
    }
    const turns = Array.from(tabBody.querySelectorAll("[data-i]"));
    for (const b of list) {
      const mark = document.createElement("div");
      mark.className = "bm-mark";
      mark.dataset.bmMark = b.id;
      mark.innerHTML = bmChip(b, playable);
      let turn = null;
      for (const el of turns) {
        const seg = segs[Number(el.dataset.i)];
        if (seg && Number(seg.start) <= b.at) turn = el;
      }
      if (!turn) turn = turns[0] || null;
      if (turn) turn.before(mark);
      else tabBody.appendChild(mark);
    }
  }
  bmFresh.clear();
}

export function bindBookmarks() {
  const n = bmNote();
  const player = bmPlayer();
  if (n && player && n.audio_path && !player.querySelector("#bm-add")) {
    const add = document.createElement("button");
    add.id = "bm-add";
    add.className = "bm-add";
    add.type = "button";
    add.title = "Bookmark here (B)";
    add.setAttribute("aria-label", "Bookmark this moment");
    add.innerHTML = BM_FLAG;
    player.appendChild(add);
  }
  renderBookmarks();
}

async function changeBookmarks(command, args) {
  const id = ui.note && ui.note.id;
  if (id === null || id === undefined) return null;
  let reply;
  try {
    reply = await invoke(command, { id, ...args });
  } catch (e) {
    showError(String(e));
    return null;
  }
  if (reply && ui.note && ui.note.id === id) ui.note = reply;
  return reply;
}

async function addBookmarkHere() {
  const n = bmNote();
  if (!bmOwnAudio(n)) return false;
  const at = Math.round(audio.el.currentTime * 10) / 10;
  const before = new Set((n.bookmarks || []).map((b) => b.id));
  const reply = await changeBookmarks("bookmark_add", { at, label: "" });
  if (!reply || !ui.note || ui.note.id !== n.id) return true;
  const added = (reply.bookmarks || []).filter((b) => !before.has(b.id));
  for (const b of added) bmFresh.add(b.id);
  renderBookmarks();
  toast(added.length ? `Bookmarked ${clock(at)}` : "Already bookmarked here");
  return true;
}

export function goToBookmark(id) {
  const n = bmNote();
  const b = n && (n.bookmarks || []).find((x) => x.id === id);
  if (!b) return;
  switchToTranscript(n);
  playFrom(b.at);
  const mark = document.querySelector(`.bm-mark[data-bm-mark="${id}"]`);
  if (mark) {
    layOutTo(mark);
    mark.scrollIntoView({ block: "center", behavior: reducedMotion.matches ? "auto" : "smooth" });
    replay(mark.querySelector(".bm") || mark, "flash");
  }
}

function renameBookmark(chip, id) {
  const n = bmNote();
  const b = n && (n.bookmarks || []).find((x) => x.id === id);
  if (!b) return;
  const time = clock(b.at);
  chip.innerHTML = "";
  chip.classList.add("editing");
  const input = document.createElement("input");
  input.className = "rename bm-rename";
  input.type = "text";
  input.maxLength = 120;
  input.value = b.label || "";
  input.placeholder = `${time} label`;
  input.setAttribute("aria-label", `Name for the ${time} bookmark`);
  chip.appendChild(input);
  input.focus();
  input.select();
  let ended = false;
  const finish = async (save) => {
    if (ended) return;
    ended = true;
    const label = input.value.trim();
    const noteId = n.id;
    if (save && label !== (b.label || "")) await changeBookmarks("bookmark_rename", { bookmark: id, label });
    if (!ui.note || ui.note.id !== noteId) return;
    renderBookmarks();
    const pencil = document.querySelector(`#doc [data-bm-edit="${id}"]`);
    if (pencil) pencil.focus({ preventScroll: true });
  };
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter" || e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      finish(e.key === "Enter");
    }
  });
  input.addEventListener("blur", () => finish(true));
}

async function deleteBookmark(id) {
  const n = bmNote();
  if (!n) return;
  const list = n.bookmarks || [];
  const at = list.findIndex((b) => b.id === id);
  const next = list[at + 1] || list[at - 1] || null;
  for (const el of document.querySelectorAll(`#doc [data-bm="${id}"]`)) el.classList.add("gone");
  await Promise.all([changeBookmarks("bookmark_delete", { bookmark: id }), motionWait(150)]);
  if (!ui.note || ui.note.id !== n.id) return;
  renderBookmarks();
  const target =
    (next && document.querySelector(`#bm-strip [data-bm-go="${next.id}"]`)) || document.querySelector("#doc #bm-add");
  if (target) target.focus({ preventScroll: true });
}

async function markRecording() {
  try {
    const b = await invoke("notes_bookmark");
    toast(`Bookmarked ${clock(b && b.at)}`);
  } catch (e) {
    showError(String(e));
  }
}

export function liveBookmarks(s) {
  if (!s || s.phase !== "recording") return "";
  const list = Array.isArray(s.bookmarks) ? s.bookmarks : [];
  if (!list.length) bmDrawn.clear();
  const chips = list
    .map((b) => {
      const fresh = !bmDrawn.has(b.id);
      bmDrawn.add(b.id);
      return `<span class="bm live${fresh ? " new" : ""}">${BM_FLAG}${esc(clock(b.at))}</span>`;
    })
    .join("");
  const hotkey = state && state.bookmark_hotkey ? ` <kbd>${esc(keyLabel(state.bookmark_hotkey))}</kbd>` : "";
  return (
    '<div class="bm-live">' +
    `<button id="bm-live-add" class="small-btn bm-live-add" type="button" title="Mark this moment (B)">${BM_FLAG} Bookmark${hotkey}</button>` +
    `${chips}</div>`
  );
}

export function bookmarkKey() {
  const n = bmNote();
  const recording = !!(ui.session && ui.session.phase === "recording");
  const reviewing = bmOwnAudio(n);
  const listening = reviewing && !audio.el.paused;
  if (recording && !listening) {
    markRecording();
    return true;
  }
  if (listening || reviewing) {
    addBookmarkHere();
    return true;
  }
  return false;
}

export function plainBookmarks(n) {
  const list = (n && n.bookmarks) || [];
  if (!list.length) return "";
  return `Bookmarks\n\n${list.map((b) => `- ${clock(b.at)}${b.label ? ` ${b.label}` : ""}`).join("\n")}`;
}

// Binds this part's controls and events.
export function startBookmarks() {
  document.addEventListener("click", (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !t.closest("#doc")) return;
    const go = t.closest("[data-bm-go]");
    if (go) return goToBookmark(Number(go.dataset.bmGo));
    const edit = t.closest("[data-bm-edit]");
    if (edit) return renameBookmark(edit.closest(".bm"), Number(edit.dataset.bmEdit));
    const del = t.closest("[data-bm-del]");
    if (del) return deleteBookmark(Number(del.dataset.bmDel));
    if (t.closest("#bm-add")) return addBookmarkHere();
    if (t.closest("#bm-live-add")) return markRecording();
  });
}
