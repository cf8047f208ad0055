// Taking notes: the big button, the recording view with its timer, meters and running
// transcript, the end of a recording, and the settings sheet with its two notes options.

import { renderDetail, select } from "./note.js";
import { hideDialog, isLeaving, loopPhase, replay, showDialog } from "./motion.js";
import { $, listen } from "./page.js";
import { capture, invoke, keyLabel, showError, state } from "./app.js";
import { clock, esc, lengthLabel } from "./shared.js";
import {
  clearPicks,
  loadList,
  loadQuota,
  loadTags,
  renderList,
  showNotesSection,
  ui,
} from "./main.js";
import { liveBookmarks } from "./bookmarks.js";

export const LIVE = ["recording", "sending", "speakers"];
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

export function elapsed(s) {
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

export function renderFab() {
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
    h += liveBookmarks(s) || "";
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

export function renderLive() {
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

// Chunks that came before the page had its first snapshot of the session: the snapshot may
// have been taken before them, so they wait to be merged into it.
let sessionKnown = false;
let earlyChunks = [];

// Adds `c` to the session's chunks in piece order, unless it is there; false when it was.
function mergeChunk(s, c) {
  const chunks = s.chunks || (s.chunks = []);
  if (chunks.some((k) => k.seq === c.seq)) return false;
  let at = chunks.length;
  while (at > 0 && chunks[at - 1].seq > c.seq) at--;
  chunks.splice(at, 0, c);
  return true;
}

// The page's first snapshot of the session, with the chunks that came while it was asked.
export function firstSession(s) {
  const early = earlyChunks;
  earlyChunks = [];
  sessionKnown = true;
  if (s && s.phase !== "idle") for (const c of early) mergeChunk(s, c);
  return s;
}

async function finishedRecording(id) {
  await invoke("notes_reset").catch(() => {});
  ui.session = await invoke("notes_state").catch(() => ui.session);
  await Promise.all([loadList(), loadTags(), loadQuota()]);
  if (!ui.selected || ui.selected.kind === "live") await select({ kind: "note", id });
  renderFab();
}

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

// Binds this part's controls and events.
export function startNoteTaking() {
  $("fab").addEventListener("click", fabClick);
  scheduleTick();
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
    if (!c) return;
    if (!sessionKnown) earlyChunks.push(c);
    if (!s || s.phase === "idle") return;
    if (!mergeChunk(s, c)) return;
    if (!ui.ready) return;
    const row = $("items").querySelector(".live-row .s");
    if (row) row.textContent = c.text || "Listening…";
    if (ui.selected && ui.selected.kind === "live") addLiveLine(c);
  });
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
}
