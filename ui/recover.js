// Recovery of interrupted recordings: the badge and snippet of such notes in the list, the card
// on the note, the bar over the list (a gentle prompt, then the progress of what runs), and the
// clicks that start and stop a recovery. The work itself runs in the program.

import { loopPhase } from "./motion.js";
import { $, listen } from "./page.js";
import { invoke, showError, state } from "./app.js";
import { clock, esc, lengthLabel, toast } from "./shared.js";
import { loadList, ui } from "./main.js";
import { readOpenNote, renderDetail, select } from "./note.js";
import { importOwnsNote } from "./import.js";

// Note id to its last progress; an entry means a recovery of that note runs.
export const recoverJobs = new Map();
// Notes whose prompt was put off with Later, for the life of this page.
export const recoverLater = new Set();
let recoverSeeded = false;

function recoverPlaceholder(id, seconds) {
  return { note_id: id, stage: "queued", done_secs: 0, total_secs: Number(seconds) || 0, waiting: null };
}

function recovering(r) {
  return !!r && (recoverJobs.has(r.id) || r.state === "recovering");
}

export function stateBadge(r) {
  if (recovering(r)) return `<span class="state-badge working">${r.imported ? "Importing…" : "Recovering…"}</span>`;
  if (r.state === "unprocessed") return '<span class="state-badge">Not processed</span>';
  if (r.state === "partial") return '<span class="state-badge">Incomplete</span>';
  return "";
}

export function stateSnippet(r) {
  if (recovering(r)) return "Being sent to be transcribed.";
  if (r.state === "unprocessed")
    return r.has_audio ? "No transcript yet. Open it to recover the recording." : "No transcript, and the recording is gone.";
  return "";
}

export function recoverText(p) {
  if (p.paused) return "Paused while you dictate or take notes. It carries on by itself.";
  if (p.waiting) {
    const w = String(p.waiting);
    return `${w.charAt(0).toUpperCase()}${w.slice(1)}. Vesko keeps trying, and you can keep using it.`;
  }
  const total = Number(p.total_secs) || 0;
  switch (p.stage) {
    case "queued":
      return "Waiting for another recovery to finish.";
    case "starting":
      return "Connecting to the server…";
    case "sending":
      return `Sending the recording: ${clock(Math.min(Number(p.done_secs) || 0, total))} of ${clock(total)}.`;
    case "speakers":
      return `Working out who said what. About ${Math.max(1, Math.round((total / 15 + 30) / 60))} min.`;
    default:
      return "Working…";
  }
}

export function recoverFraction(p) {
  if (p.stage === "speakers") return 1;
  const total = Number(p.total_secs) || 0;
  if (p.stage === "sending" && total > 0) return Math.min(1, (Number(p.done_secs) || 0) / total);
  return 0;
}

const recoverScale = (fraction, least) => `transform:scaleX(${Math.max(least, fraction).toFixed(3)})`;

function recoverJobOf(n) {
  if (recoverJobs.has(n.id)) return recoverJobs.get(n.id);
  return n.state === "recovering" ? recoverPlaceholder(n.id, n.seconds) : null;
}

function importOwns(id) {
  return !!importOwnsNote(id);
}

export function recoverCard(n) {
  if (!n) return "";
  const imported = !!n.imported;
  const job = recoverJobOf(n);
  if (job) {
    const cancel = importOwns(n.id)
      ? '<button id="import-cancel" class="small-btn" type="button" title="Stop importing and drop what\'s left">Cancel import</button>'
      : `<button id="recover-cancel" class="small-btn" type="button" title="Stop ${imported ? "this" : "recovering this recording"}">Cancel</button>`;
    return (
      '<div id="recover-card" class="recover-card working" role="status">' +
      `<div class="recover-head"><span class="spark" aria-hidden="true" style="${loopPhase(1800)}">✦</span>` +
      `<b>${imported ? "Importing this recording" : "Recovering this recording"}</b></div>` +
      `<p id="recover-line">${esc(recoverText(job))}</p>` +
      `<div class="recover-progress" aria-hidden="true"><i id="recover-fill" style="${recoverScale(recoverFraction(job), 0.04)}"></i></div>` +
      `<p class="hint">It can take a few minutes for a long ${imported ? "recording" : "meeting"}. This note fills in when it's done.</p>` +
      `${cancel}</div>`
    );
  }
  const why = n.error ? `<p class="recover-why">${esc(n.error)}</p>` : "";
  if (n.state === "unprocessed") {
    let text;
    if (!n.audio_path) text = "This recording has no transcript, and its audio file is gone, so there is nothing to recover.";
    else if (imported) text = "Vesko made a copy of this file, but it hasn't been transcribed. The original file is untouched.";
    else text = "This recording has no transcript yet. Vesko kept the audio on this computer, so nothing is lost.";
    let go = "";
    if (n.audio_path) {
      let hint;
      if (!(state && state.signed_in)) hint = `Sign in first, then ${imported ? "transcribe it" : "Recover"}.`;
      else if (imported)
        hint =
          "Sends the recording to Vesko's server, the same as a meeting being recorded. It counts against today's notes allowance. You can keep using Vesko while it works.";
      else
        hint =
          "Sends the recording to Vesko's server, the same as a meeting being recorded, without using up today's notes allowance. You can keep using Vesko while it works.";
      go =
        `<button id="recover-go" type="button" title="Send the recording to be transcribed">${imported ? "Transcribe" : "Recover"}</button>` +
        `<p class="hint">${esc(hint)}</p>`;
    }
    return `<div id="recover-card" class="recover-card"><div class="recover-head"><b>Not processed</b></div><p>${esc(text)}</p>${why}${go}</div>`;
  }
  if (n.state === "partial" && n.audio_path)
    return (
      '<div id="recover-card" class="recover-card partial">' +
      "<div class=\"recover-head\"><b>Part of the recording isn't in this transcript</b></div>" +
      why +
      '<button id="recover-go" class="small-btn" type="button" title="Send the whole recording again">Recover</button>' +
      '<p class="hint">Sends the whole recording again and replaces the transcript. Your notes, tags and bookmarks stay; speaker names you changed start over.</p></div>'
    );
  return "";
}

function openNoteId() {
  return ui.selected && ui.selected.kind === "note" ? ui.selected.id : null;
}

async function startRecover(id) {
  try {
    await invoke("recover_start", { id });
  } catch (e) {
    showError(String(e));
    return;
  }
  const n = ui.note && ui.note.id === id ? ui.note : null;
  if (!recoverJobs.has(id)) recoverJobs.set(id, recoverPlaceholder(id, n ? n.seconds : 0));
  if (n && openNoteId() === id) {
    n.state = "recovering";
    renderDetail();
  }
  loadList();
}

function rowOf(id) {
  return ui.section === "notes" ? ui.rows.find((r) => r.id === id) : null;
}

// Not-processed rows with their audio that nothing is recovering yet.
function freshUnprocessed() {
  if (ui.section !== "notes") return [];
  return ui.rows.filter((r) => r.state === "unprocessed" && r.has_audio && !recoverJobs.has(r.id));
}

// A bar over the list while work runs (the summary bar's look): built once when it enters the
// running mode, so later progress changes only its text and fill and the sparkle keeps its loop.
export function runningBar(bar, name, cancelId, cancelTitle) {
  if (bar.dataset.mode === "running") return;
  bar.innerHTML =
    `<span class="summary-run" style="${loopPhase(1800)}"><span class="spark" aria-hidden="true">✦</span> <span id="${name}-text"></span></span>` +
    '<span class="spacer"></span>' +
    `<button id="${cancelId}" class="small-btn" type="button" title="${esc(cancelTitle)}">Cancel</button>` +
    `<div class="summary-progress"><i id="${name}-fill"></i></div>`;
  bar.dataset.mode = "running";
}

export function drawRecoverBar() {
  const bar = $("recover-bar");
  if (!bar) return;
  const fresh = freshUnprocessed();
  if (ui.section !== "notes" || (!(state && state.signed_in) && !recoverJobs.size && !fresh.length)) {
    bar.hidden = true;
    delete bar.dataset.mode;
    return;
  }
  const running = [...recoverJobs.values()].filter((j) => !importOwns(j.note_id)).sort((a, b) => a.note_id - b.note_id);
  if (running.length) {
    const job = running.find((j) => j.stage !== "queued") || running[0];
    const row = rowOf(job.note_id);
    const title = row ? row.title || "Untitled" : "a recording";
    const more = running.length > 1 ? ` (${running.length} recordings)` : "";
    runningBar(bar, "recover-bar", "recover-bar-cancel", "Stop recovering");
    const what = job.waiting ? "waiting for the server" : recoverText(job).replace(/\.$/, "");
    $("recover-bar-text").textContent = `Recovering ${title}${more}: ${what}`.slice(0, 140);
    $("recover-bar-fill").style.transform = `scaleX(${Math.max(0.06, recoverFraction(job)).toFixed(3)})`;
    bar.hidden = false;
    return;
  }
  delete bar.dataset.mode;
  const ask = fresh.filter((r) => !recoverLater.has(r.id));
  if (!ask.length) {
    bar.innerHTML = "";
    bar.hidden = true;
    return;
  }
  const one = ask.length === 1;
  const head = one
    ? `A recording wasn't processed (${esc(ask[0].title || "Untitled")}, ${esc(lengthLabel(ask[0].seconds))})`
    : `${ask.length} recordings weren't processed`;
  const recover =
    state && state.signed_in
      ? `<button id="recover-all" class="small-btn primary" type="button" title="Send ${one ? "it" : "them"} to be transcribed">${one ? "Recover" : "Recover all"}</button>`
      : "";
  bar.innerHTML =
    `<span class="recover-ask">${head}. The audio is safe on this computer.</span><span class="spacer"></span>` +
    `<button id="recover-show" class="small-btn" type="button" title="Open ${one ? "it" : "the first one"}">Show</button>` +
    recover +
    '<button id="recover-later" class="small-btn" type="button" title="Ask again next time Vesko starts">Later</button>';
  bar.hidden = false;
}

export async function renderRecoverBar() {
  if (!recoverSeeded) {
    recoverSeeded = true;
    try {
      const pending = await invoke("recover_pending");
      for (const p of (pending && pending.running) || []) recoverJobs.set(p.note_id, p);
    } catch {
      // Recoveries that run announce themselves with their next progress.
    }
  }
  drawRecoverBar();
}

// Binds this part's controls and events.
export function startRecovery() {
  listen("recover-progress", (e) => {
    const p = e.payload;
    if (!p || typeof p.note_id !== "number") return;
    const first = !recoverJobs.has(p.note_id);
    recoverJobs.set(p.note_id, p);
    if (ui.ready && openNoteId() === p.note_id && ui.note && ui.note.id === p.note_id) {
      const line = $("recover-line");
      const card = $("recover-card");
      if (line && card && card.classList.contains("working")) {
        line.textContent = recoverText(p);
        $("recover-fill").style.transform = `scaleX(${Math.max(0.04, recoverFraction(p)).toFixed(3)})`;
      } else {
        ui.note.state = "recovering";
        renderDetail();
      }
    }
    drawRecoverBar();
    if (first && ui.ready) loadList();
  });
  listen("recover-ended", async (e) => {
    const id = e.payload;
    recoverJobs.delete(id);
    if (!ui.ready) return;
    await loadList();
    drawRecoverBar();
    if (openNoteId() !== id) return;
    await readOpenNote("recovered", id, (n) => {
      if (!n || openNoteId() !== id) return;
      ui.note = n;
      renderDetail();
      if (n.state === "done") toast("Recovered.");
      else if (n.state === "partial") toast("Recovered, with parts missing.");
    });
  });
  document.addEventListener("click", async (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest("#recover-go")) {
      const id = openNoteId();
      if (id !== null) startRecover(id);
    } else if (t.closest("#recover-cancel")) {
      const id = openNoteId();
      if (id !== null) invoke("recover_cancel", { id }).catch(() => {});
    } else if (t.closest("#recover-bar-cancel")) {
      for (const id of recoverJobs.keys()) if (!importOwns(id)) invoke("recover_cancel", { id }).catch(() => {});
    } else if (t.closest("#recover-later")) {
      for (const r of freshUnprocessed()) recoverLater.add(r.id);
      drawRecoverBar();
    } else if (t.closest("#recover-show")) {
      const first = freshUnprocessed()[0];
      if (first) select({ kind: "note", id: first.id });
    } else if (t.closest("#recover-all")) {
      try {
        await invoke("recover_all");
      } catch (err) {
        showError(String(err));
        return;
      }
      await loadList();
      drawRecoverBar();
    }
  });
}
