// Summaries of notes: the "Write summary" card of a note without one, the bar over the Notes
// list that summarizes every note still without one, the style menu that writes a summary again
// for another kind of conversation, and the style's own sections with their moments.

import { block } from "./delete.js";
import { loopPhase, reducedMotion, replay } from "./motion.js";
import { $, listen } from "./page.js";
import { invoke, showError, state } from "./app.js";
import { clock, esc } from "./shared.js";
import { loadList, rememberView, ui } from "./main.js";
import { layOutTo, playFrom, readOpenNote, renderNote, showSummary, summaryCard, turnAt } from "./note.js";

const SUMMARY_MIN_WORDS = 40;
const SUMMARY_STYLES = [
  { id: "general", label: "General meeting", what: "Summary, key points and action items" },
  { id: "one_on_one", label: "1:1", what: "Feedback, follow-ups and commitments" },
  { id: "interview", label: "Interview", what: "Questions, answers, strengths and concerns" },
  { id: "deposition", label: "Deposition", what: "Testimony, objections, exhibits and admissions" },
  { id: "writers_room", label: "Writers' room", what: "Pitches, story beats, characters and decisions" },
  { id: "lecture", label: "Lecture or class", what: "Topics, concepts, questions and assignments" },
];

export const summaryJob = { seq: 0, result: "", stopping: false };
// Note id to the label of the style this window is having its summary rewritten in.
const restyling = new Map();

const sumHasText = (n) => !!(n && n.summary && String(n.summary.summary || "").trim());
const sumNote = () => ui.note || null;

function styleOf(s) {
  const id = (s && s.style) || "general";
  return SUMMARY_STYLES.find((x) => x.id === id) || { id, label: id.replace(/_/g, " "), what: "" };
}

export function actionsHeading(s) {
  const h = s && typeof s.actions_heading === "string" ? s.actions_heading.trim() : "";
  return h || "Action items";
}

// An imported note without turns is summarized from its own text.
function summaryBasis(n) {
  const segs = Array.isArray(n && n.segments) ? n.segments : [];
  if (!segs.length && n && n.imported) return [{ text: n.my_notes || "" }];
  return segs;
}

// Words as the service counts them: runs of non-blanks, and one more for every kana, CJK or
// Hangul character, since those scripts don't separate their words.
function wordsSaid(n) {
  let count = 0;
  for (const seg of summaryBasis(n)) {
    const text = String((seg && seg.text) || "");
    count += text.split(/\s+/).filter(Boolean).length;
    for (const ch of text) {
      const c = ch.codePointAt(0);
      if ((c >= 0x3040 && c <= 0x30ff) || (c >= 0x3400 && c <= 0x9fff) || (c >= 0xac00 && c <= 0xd7af)) count++;
    }
  }
  return count;
}

export function writeSummaryCard(n) {
  if (!(state && state.signed_in) || wordsSaid(n) < SUMMARY_MIN_WORDS) return '<div id="summary-card"></div>';
  const what = n && n.imported && !(n.segments || []).length ? "this note's text" : "the transcript";
  return (
    '<div id="summary-card" class="summary empty">' +
    "<p>This note has no summary.</p>" +
    '<button id="write-summary" class="small-btn" type="button" title="Write an AI summary">✦ Write summary</button>' +
    `<p class="hint">Sends ${esc(what)} to Vesko's server, which has a third-party AI provider write it. Vesko's server keeps nothing.</p>` +
    "</div>"
  );
}

export function restyleText(n) {
  if (!n) return "";
  if (restyling.has(n.id)) return `Writing the summary as ${restyling.get(n.id)}…`;
  if (sumHasText(n) && n.summary_pending) return "Writing the summary again…";
  return "";
}

export function styleControl(n) {
  const current = styleOf(n && n.summary);
  const items = SUMMARY_STYLES.map((s) => {
    const on = s.id === current.id;
    return (
      `<button class="style-item" type="button" role="menuitemradio" aria-checked="${on}" data-style="${esc(s.id)}"` +
      ` title="${on ? "The current style" : esc(`Rewrite as ${s.label}`)}">` +
      `<b>${esc(s.label)}</b><small>${esc(s.what)}</small></button>`
    );
  }).join("");
  return (
    '<span id="style-pick" class="style-pick">' +
    '<button id="style-btn" class="style-btn" type="button" aria-haspopup="menu" aria-expanded="false" title="Change the summary style">' +
    `${esc(current.label)} <svg class="chev" viewBox="0 0 12 12" width="10" height="10" aria-hidden="true"><path d="M3 4.5 6 7.5 9 4.5" fill="none" stroke="currentColor" stroke-width="1.6"/></svg></button>` +
    '<div id="style-pop" class="style-pop" hidden>' +
    `<div role="menu" aria-label="Summary style">${items}</div>` +
    '<p class="style-hint">Writes the summary again. My notes and tags stay.</p>' +
    "</div></span>"
  );
}

export function sectionsHtml(n) {
  const sections = (n && n.summary && Array.isArray(n.summary.sections) && n.summary.sections) || [];
  const playable = !!(n && n.audio_path);
  return sections
    .filter((s) => s && Array.isArray(s.items) && s.items.length)
    .map((s) => {
      const items = s.items
        .map((it) => {
          const at =
            it.at === null || it.at === undefined
              ? ""
              : ` <button class="sec-at" type="button" data-moment="${esc(it.at)}" title="${playable ? "Play from here" : "Show in transcript"}">${esc(clock(it.at))}</button>`;
          return `<li>${esc(it.text)}${at}</li>`;
        })
        .join("");
      return `<h3>${esc(s.heading)}</h3><ul class="sec-list">${items}</ul>`;
    })
    .join("");
}

// The summary card of the open note drawn again in place.
function swapSummaryCard() {
  const old = $("summary-card");
  const n = sumNote();
  if (!old || !n) return;
  old.outerHTML = summaryCard(n);
  replay($("summary-card"), "swap-in");
}


const sumReloadList = () => loadList();

async function writeSummaryFor(id) {
  const n = sumNote();
  if (!n || n.id !== id) return;
  n.summary_pending = true;
  swapSummaryCard();
  try {
    await invoke("summary_write", { id });
  } catch (e) {
    showError(String(e));
  }
  await readOpenNote("summary", id, showSummary);
  sumReloadList();
}

export async function restyle(styleId) {
  const n = sumNote();
  if (!sumHasText(n)) return;
  closeStyleMenu(false);
  if (styleOf(n.summary).id === styleId) return;
  const style = SUMMARY_STYLES.find((s) => s.id === styleId);
  if (!style) return;
  const id = n.id;
  restyling.set(id, style.label);
  swapSummaryCard();
  let reply = null;
  try {
    reply = await invoke("summary_restyle", { id, style: style.id });
  } catch (e) {
    const card = $("summary-card");
    if (card && sumNote() && sumNote().id === id) card.dataset.ready = "1";
    showError(String(e));
  }
  restyling.delete(id);
  if (reply && sumNote() && sumNote().id === id) showSummary(reply);
  else if (!reply) await readOpenNote("summary", id, showSummary);
  sumReloadList();
}

// The style menu

export function closeStyleMenu(focusButton) {
  const pop = $("style-pop");
  if (!pop || pop.hidden) return false;
  pop.hidden = true;
  const btn = $("style-btn");
  if (btn) {
    btn.setAttribute("aria-expanded", "false");
    if (focusButton) btn.focus();
  }
  return true;
}

function openStyleMenu() {
  const pop = $("style-pop");
  if (!pop) return;
  pop.hidden = false;
  $("style-btn").setAttribute("aria-expanded", "true");
  const item = pop.querySelector('.style-item[aria-checked="true"]') || pop.querySelector(".style-item");
  if (item) item.focus();
}

// Moments of the style's sections

// Shows the open note's Transcript tab, with the tabs' switch played, unless it shows already.
export function switchToTranscript(n) {
  if (ui.tab === "transcript") return;
  ui.tab = "transcript";
  rememberView();
  renderNote(n);
  replay(document.querySelector(".tabs"), "switched");
  replay($("tab-body"), "switched");
}

export function goToMoment(at) {
  const n = sumNote();
  if (!n) return;
  switchToTranscript(n);
  const segs = Array.isArray(n.segments) ? n.segments : [];
  let index = segs.length ? 0 : -1;
  segs.forEach((s, i) => {
    if (Number(s.start) <= at + 0.5) index = i;
  });
  const turn = index < 0 ? null : turnAt(index);
  if (turn) {
    layOutTo(turn);
    turn.scrollIntoView({ block: "center", behavior: reducedMotion.matches ? "auto" : "smooth" });
    replay(turn, "moment");
  }
  if (n.audio_path) playFrom(at);
}

// The summary bar over the Notes list

function batchResult(p) {
  let text = p.written === 1 ? "Wrote 1 summary" : `Wrote ${p.written || 0} summaries`;
  if (p.failed > 0) text += `, ${p.failed} failed`;
  if (p.skipped > 0) text += `, ${p.skipped} passed over`;
  text += ".";
  if (p.stopped) text += " Stopped.";
  if (p.message) text += ` ${p.message}`;
  return text;
}

export async function renderSummaryBar() {
  const bar = $("summary-bar");
  if (!bar) return;
  const section = ui.section;
  if (section !== "notes" || !(state && state.signed_in)) {
    bar.hidden = true;
    return;
  }
  const seq = ++summaryJob.seq;
  let s;
  try {
    s = await invoke("summary_state");
  } catch {
    return;
  }
  if (seq !== summaryJob.seq) return;
  drawSummaryBar(bar, s);
}

function drawSummaryBar(bar, s) {
  if (s.running) {
    if (bar.dataset.running !== "1") {
      bar.innerHTML =
        `<span class="summary-run" style="${loopPhase(1800)}"><span class="spark">✦</span> <span id="summaries-text"></span></span>` +
        '<span class="spacer"></span>' +
        '<button id="summaries-stop" class="small-btn" type="button" title="Stop writing summaries">Stop</button>' +
        '<div class="summary-progress"><i id="summaries-fill"></i></div>';
      bar.dataset.running = "1";
    }
    const done = (s.written || 0) + (s.failed || 0) + (s.skipped || 0);
    let text = summaryJob.stopping ? "Stopping…" : `Writing summaries: ${done} of ${s.total || 0}`;
    if (!summaryJob.stopping && s.failed > 0) text += ` · ${s.failed} failed`;
    $("summaries-text").textContent = text;
    $("summaries-stop").disabled = summaryJob.stopping;
    const fraction = s.total > 0 ? done / s.total : 0;
    $("summaries-fill").style.transform = `scaleX(${Math.max(0.06, Math.min(1, fraction))})`;
    bar.hidden = false;
    return;
  }
  delete bar.dataset.running;
  let html = "";
  if (summaryJob.result) html += `<span class="summary-result">${esc(summaryJob.result)}</span>`;
  if (s.todo > 0) {
    html += `<span>${s.todo} ${s.todo === 1 ? "note has" : "notes have"} no summary.</span><span class="spacer"></span>`;
    html +=
      s.todo === 1
        ? '<button id="summaries-start" class="small-btn" type="button" title="Write the missing summary">Write summary</button>'
        : '<button id="summaries-start" class="small-btn" type="button" title="Summarize notes without one">Summarize all</button>';
  } else if (summaryJob.result) {
    html += '<span class="spacer"></span>';
  }
  if (summaryJob.result) html += '<button id="summaries-dismiss" class="icon-btn" type="button" title="Dismiss">×</button>';
  bar.innerHTML = html;
  bar.hidden = html === "";
}

// Binds this part's controls and events.
export function startSummaries() {
  document.addEventListener("pointerdown", (e) => {
    const pick = $("style-pick");
    if (pick && !pick.contains(e.target)) closeStyleMenu(false);
  });
  document.addEventListener("focusout", (e) => {
    const pick = $("style-pick");
    if (pick && pick.contains(e.target) && e.relatedTarget && !pick.contains(e.relatedTarget)) closeStyleMenu(false);
  });
  document.addEventListener("keydown", (e) => {
    const pop = $("style-pop");
    if (!pop || pop.hidden || !pop.contains(document.activeElement)) return;
    const items = Array.from(pop.querySelectorAll(".style-item"));
    if (!items.length) return;
    const at = items.indexOf(document.activeElement);
    let next = null;
    if (e.key === "ArrowDown") next = at < 0 ? 1 % items.length : (at + 1) % items.length;
    else if (e.key === "ArrowUp") next = at <= 0 ? items.length - 1 : at - 1;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = items.length - 1;
    if (next === null) return;
    e.preventDefault();
    items[next].focus();
  });
  document.addEventListener("click", async (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest("#summaries-start")) {
      summaryJob.result = "";
      try {
        await invoke("summary_batch_start");
      } catch (err) {
        showError(String(err));
      }
      renderSummaryBar();
    } else if (t.closest("#summaries-stop")) {
      summaryJob.stopping = true;
      invoke("summary_batch_stop").catch(() => {});
      renderSummaryBar();
    } else if (t.closest("#summaries-dismiss")) {
      summaryJob.result = "";
      renderSummaryBar();
    } else if (t.closest("#write-summary")) {
      const n = sumNote();
      if (n) writeSummaryFor(n.id);
    } else if (t.closest("#style-btn")) {
      const pop = $("style-pop");
      if (pop && pop.hidden) openStyleMenu();
      else closeStyleMenu(true);
    } else if (t.closest(".style-item")) {
      restyle(t.closest(".style-item").dataset.style);
    } else if (t.closest("[data-moment]")) {
      goToMoment(Number(t.closest("[data-moment]").dataset.moment));
    }
  });
  listen("summary-batch", (e) => {
    const p = e.payload || {};
    if (p.running === false) {
      summaryJob.stopping = false;
      summaryJob.result = batchResult(p);
    }
    renderSummaryBar();
  });
}
