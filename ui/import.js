// Importing recordings, videos, transcripts and notes made elsewhere: the Import button, the
// bar over the notes list (progress, the pause, then a report), the drop zone, and the question
// about recordings longer than a note holds. Picking, checking, the queue and the work all run
// in the program; the page only shows its status.

import {
  drawRecoverBar,
  recoverFraction,
  recoverJobs,
  recoverText,
  runningBar,
} from "./recover.js";
import { hideDialog, isLeaving, showDialog } from "./motion.js";
import { $, listen } from "./page.js";
import { invoke, showError } from "./app.js";
import { clock, esc, lengthLabel, toast } from "./shared.js";
import { ui } from "./main.js";
import { renderDetail, select } from "./note.js";

function emptyImport() {
  return { running: false, paused: null, total: 0, done: 0, current: null, summaries_left: 0, results: [], cancelled: false };
}

export let imp = emptyImport();
// Files refused when they were added, since the last Dismiss: the program's status only knows
// the files it started on.
export let importRefused = [];
let importSummariesMax = 0;
let importLong = [];

export function importOwnsNote(id) {
  return !!(imp.running && imp.current && imp.current.note_id === id && id !== null && id !== undefined);
}

export function untimedNote(n) {
  const segs = (n && n.segments) || [];
  return segs.length > 0 && segs.every((s) => !Number(s.start) && !Number(s.end));
}

export function importedFrom(n) {
  return n && n.imported ? `Imported from ${n.imported}` : "";
}

export function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

function importStageText(c) {
  if (c.stage === "reading") return "reading the file";
  if (c.stage === "decoding")
    return c.total_secs
      ? `preparing the audio, ${clock(c.done_secs)} of ${clock(c.total_secs)}`
      : `preparing the audio, ${clock(c.done_secs)}`;
  if (c.stage === "sending") {
    const p = c.note_id !== null && c.note_id !== undefined ? recoverJobs.get(c.note_id) : null;
    if (!p) return "sending the recording";
    const text = recoverText(p).replace(/\.$/, "");
    return text.charAt(0).toLowerCase() + text.slice(1);
  }
  return "";
}

export function importFraction() {
  const c = imp.current;
  if ((c && c.stage === "summary") || (imp.done >= imp.total && imp.summaries_left > 0))
    return importSummariesMax > 0 ? 1 - imp.summaries_left / importSummariesMax : 0;
  if (!imp.total) return 0;
  let part = 0;
  if (c && c.stage === "decoding" && c.total_secs) part = 0.15 * Math.min(1, (Number(c.done_secs) || 0) / c.total_secs);
  else if (c && c.stage === "sending") {
    const p = c.note_id !== null && c.note_id !== undefined ? recoverJobs.get(c.note_id) : null;
    part = 0.15 + 0.85 * (p ? recoverFraction(p) : 0);
  }
  return Math.min(1, (imp.done + part) / imp.total);
}

function importHeadline() {
  const c = imp.current;
  if ((c && c.stage === "summary") || (!c && imp.done >= imp.total))
    return `Writing summaries: ${imp.summaries_left} to go`.slice(0, 150);
  const n = Math.min(imp.done + 1, imp.total);
  const what = c ? `${c.name}: ${importStageText(c)}` : "starting";
  return `Importing ${n} of ${imp.total}, ${what}`.slice(0, 150);
}

function importReport() {
  const results = imp.results || [];
  const imported = results.filter((r) => r.result === "imported");
  const problems = results
    .filter((r) => r.result !== "imported")
    .map((r) => ({ name: r.name, message: r.message }))
    .concat(importRefused.map((f) => ({ name: f.name, message: f.why })));
  const failed = results.filter((r) => r.result === "failed").length;
  const skipped = problems.length - failed;
  const notes = plural(imported.length, "note", "notes");
  let head;
  if (imp.cancelled)
    head = imported.length ? `Import cancelled. ${notes} already imported stay.` : "Import cancelled. Nothing was kept.";
  else head = imported.length ? `Imported ${notes}.` : "Nothing was imported.";
  const counts = [];
  if (skipped > 0) counts.push(`${skipped} skipped`);
  if (failed > 0) counts.push(`${failed} failed`);
  if (counts.length) head += ` ${counts.join(", ")}.`;
  let list = "";
  if (problems.length) {
    const items = problems.slice(0, 6).map((p) => `<li><b>${esc(p.name)}</b> ${esc(p.message)}</li>`);
    if (problems.length > 6) items.push(`<li>and ${problems.length - 6} more</li>`);
    list = `<ul class="import-problems">${items.join("")}</ul>`;
  }
  const one = imported.length === 1 ? imported[0] : null;
  const open =
    one && one.note_id !== null && one.note_id !== undefined
      ? `<button id="import-open" class="small-btn" type="button" title="Open the note" data-note="${esc(one.note_id)}">Open it</button>`
      : "";
  return { head, list, open };
}

function drawImportBar() {
  const bar = $("import-bar");
  if (!bar) return;
  const reportable = (imp.results || []).length > 0 || importRefused.length > 0 || imp.cancelled;
  const section = ui.section;
  if (section !== "notes" || (!imp.running && !imp.paused && !reportable)) {
    bar.hidden = true;
    delete bar.dataset.mode;
    return;
  }
  if (imp.running) {
    runningBar(bar, "import", "import-cancel", "Stop importing and drop what's left");
    $("import-text").textContent = importHeadline();
    $("import-fill").style.transform = `scaleX(${Math.max(0.04, importFraction()).toFixed(3)})`;
    bar.hidden = false;
    return;
  }
  if (imp.paused) {
    const waiting = [];
    const files = imp.total - imp.done;
    if (files > 0) waiting.push(plural(files, "file", "files"));
    if (imp.summaries_left > 0) waiting.push(plural(imp.summaries_left, "summary", "summaries"));
    const more = waiting.length ? ` ${waiting.join(" and ")} waiting.` : "";
    bar.innerHTML =
      `<span class="import-paused">Import paused: ${esc(imp.paused)}${esc(more)}</span><span class="spacer"></span>` +
      '<button id="import-resume" class="small-btn primary" type="button" title="Carry on with the rest">Resume</button>' +
      '<button id="import-cancel" class="small-btn" type="button" title="Drop what\'s left">Cancel</button>';
    bar.dataset.mode = "paused";
    bar.hidden = false;
    return;
  }
  const r = importReport();
  bar.innerHTML =
    `<div class="import-report"><span>${esc(r.head)}</span>${r.list}</div><span class="spacer"></span>${r.open}` +
    '<button id="import-dismiss" class="small-btn" type="button" title="Clear this">Dismiss</button>';
  bar.dataset.mode = "report";
  bar.hidden = false;
}

export function renderImportBar() {
  drawImportBar();
}

export function takeImportState(s) {
  if (!s || typeof s !== "object") return;
  const was = imp.running;
  imp = { ...emptyImport(), ...s, results: Array.isArray(s.results) ? s.results : [] };
  importSummariesMax = Math.max(Number(s.summaries_left) || 0, s.running ? importSummariesMax : 0);
  drawImportBar();
  drawRecoverBar();
  const card = $("recover-card");
  const c = imp.current;
  if (
    card &&
    ui.note &&
    c &&
    imp.running &&
    c.note_id === ui.note.id &&
    !card.querySelector("#import-cancel")
  )
    renderDetail();
  if (was && !imp.running && !imp.paused && imp.results.some((r) => r.result === "imported")) toast("Import finished.");
}

function handleAdded(a) {
  if (!a) return;
  if (Array.isArray(a.skipped)) importRefused = importRefused.concat(a.skipped);
  if (Array.isArray(a.long) && a.long.length) openLong(a.long);
  if (a.queued > 0) toast(`Importing ${plural(a.queued, "file", "files")}…`);
  drawImportBar();
}

async function startImport() {
  try {
    handleAdded(await invoke("import_pick"));
  } catch (e) {
    showError(String(e));
  }
}

// The question about recordings longer than a note holds

export function openLong(list) {
  importLong = list;
  const one = list.length === 1;
  $("import-long-text").textContent = one
    ? "This recording is longer than 4 hours, and a note holds at most 4 hours of audio."
    : `These ${list.length} recordings are longer than 4 hours, and a note holds at most 4 hours of audio.`;
  $("import-long-list").innerHTML = list
    .map((f) => `<li><b>${esc(f.name)}</b> <span class="muted">${esc(lengthLabel(f.seconds))}</span></li>`)
    .join("");
  const yes = $("import-long-yes");
  yes.textContent = one ? "Import the first 4 hours" : "Import the first 4 hours of each";
  showDialog($("import-long"));
  yes.focus();
}

// Answers whether the question was open to be closed.
function closeLong() {
  const scrim = $("import-long");
  if (scrim.hidden || isLeaving(scrim)) return false;
  hideDialog(scrim);
  importLong = [];
  return true;
}

export function skipLong() {
  if (!closeLong()) return;
  invoke("import_skip_long").catch(() => {});
}

async function acceptLong() {
  if (!closeLong()) return;
  try {
    handleAdded(await invoke("import_accept_long"));
  } catch (e) {
    showError(String(e));
  }
}

// Binds this part's controls and events.
export function startImports() {
  $("import-long-yes").addEventListener("click", acceptLong);
  $("import-long-no").addEventListener("click", skipLong);
  $("import-long").addEventListener("click", (e) => {
    if (e.target === $("import-long")) skipLong();
  });
  $("import-btn").addEventListener("click", startImport);
  document.addEventListener("click", async (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest("#import-cancel")) invoke("import_cancel").catch(() => {});
    else if (t.closest("#import-resume")) invoke("import_resume").catch((err) => showError(String(err)));
    else if (t.closest("#import-dismiss")) {
      importRefused = [];
      await invoke("import_dismiss").catch(() => {});
      imp = { ...imp, results: [], cancelled: false };
      drawImportBar();
    } else if (t.closest("#import-open")) {
      select({ kind: "note", id: Number(t.closest("#import-open").dataset.note) });
    }
  });
  listen("import-progress", (e) => takeImportState(e.payload));
  listen("import-added", (e) => handleAdded(e.payload));
  listen("import-refused", (e) => showError(String(e.payload)));
  listen("import-drag", (e) => {
    const p = e.payload || {};
    const zone = $("drop-zone");
    if (p.over) {
      $("drop-title").textContent = p.count > 1 ? `Drop ${p.count} files to import` : "Drop to import";
      showDialog(zone);
    } else hideDialog(zone);
  });
  listen("recover-progress", () => {
    if (imp.running && imp.current && imp.current.stage === "sending") drawImportBar();
  });
  invoke("import_state").then(takeImportState, () => {});
}
