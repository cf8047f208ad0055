// Speakers named by voice: the chips of an open note (a mark with keep and undo for a name
// given by voice, a one-click suggestion when the match isn't sure), the names known for the
// rename box, and the Voices block of the settings with its switch and Forget.

import { $, listen } from "./page.js";
import { invoke, showError } from "./app.js";
import { bdi, esc, initials, lengthLabel, speakerColor, toast } from "./shared.js";
import { ui } from "./main.js";
import { renderNote, speakersOf, untimed } from "./note.js";
import { ARMED_FOR_MS } from "./delete.js";

export let knownVoices = [];

const VOICE_IC =
  '<svg class="voice-ic" viewBox="0 0 12 12" width="12" height="12" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round">' +
  '<path d="M1.5 5v2M4 3v6M6.5 1.5v9M9 3.5v5M11 5.2v1.6"/></svg>';

const sameName = (a, b) => String(a || "").toLowerCase() === String(b || "").toLowerCase();

function voicesOf(n, speaker) {
  return ((n && n.voices) || []).filter((v) => v.speaker === speaker);
}

function speakerChip(n, s, order, time) {
  const entries = voicesOf(n, s);
  const hint = entries.length === 1 ? entries[0] : null;
  const recognized = !!(hint && hint.recognized);
  const others = order.filter((o) => o !== s);
  const title = recognized ? "Named by voice. Rename" : `Rename ${s}`;
  let h =
    `<span class="chip${recognized ? " recognized" : ""}" data-speaker="${esc(s)}" title="${esc(title)}">` +
    `<i style="background:${speakerColor(s, order)}">${bdi(initials(s))}</i>${bdi(s)}` +
    (recognized ? `<span class="voice-mark" role="img" aria-label="recognized by voice">${VOICE_IC}</span>` : "") +
    // An untimed note (imported without times) has no speaking time to show.
    (untimed(n) ? "" : `<span class="s">${esc(lengthLabel(time[s]))}</span>`) +
    "</span>";
  if (recognized)
    h += `<button type="button" class="voice-ok" data-voice="confirm" data-speaker="${esc(s)}" data-name="${esc(s)}" title="That's right">✓</button>`;
  if (recognized && hint.label && hint.label !== s && !others.includes(hint.label))
    h += `<button type="button" class="voice-undo" data-voice="undo" data-speaker="${esc(s)}" data-name="${esc(hint.label)}" title="${esc(`Not ${s}`)}">×</button>`;
  if (hint && hint.suggestion && !order.some((o) => sameName(o, hint.suggestion))) {
    const g = hint.suggestion;
    h +=
      '<span class="voice-suggest">' +
      `<button type="button" class="voice-yes" data-voice="accept" data-speaker="${esc(s)}" data-name="${esc(g)}" title="${esc(`Sounds like ${g}. Click to name`)}">${VOICE_IC}${esc(g)}?</button>` +
      `<button type="button" class="voice-no" data-voice="dismiss" data-speaker="${esc(s)}" title="${esc(`Not ${g}`)}">×</button></span>`;
  }
  return `<span class="chip-wrap">${h}</span>`;
}

export function speakerChips(n) {
  const list = speakersOf(n);
  if (!list.length) return "";
  const order = list.map((s) => s.name);
  const time = {};
  for (const s of list) time[s.name] = s.seconds;
  return `<div class="chips">${order.map((s) => speakerChip(n, s, order, time)).join("")}</div>`;
}

async function answerVoice(el) {
  const n = ui.note;
  if (!n) return;
  const id = n.id;
  const speaker = el.dataset.speaker;
  const name = el.dataset.name;
  const what = el.dataset.voice;
  if (what === "accept" && speakersOf(n).some((s) => s.name !== speaker && sameName(s.name, name))) {
    showError(`This note already has ${name}. Rename the speaker yourself to put them together.`);
    return;
  }
  let next;
  try {
    if (what === "dismiss") next = await invoke("voices_dismiss", { id, speaker });
    else if (what === "confirm") next = await invoke("voices_confirm", { id, speaker });
    else next = await invoke("library_rename", { id, from: speaker, to: name });
  } catch (e) {
    showError(String(e));
    return;
  }
  if (!ui.note || ui.note.id !== id) return;
  ui.note = next;
  renderNote();
  if (what === "accept") toast(`Named ${name}`);
  else if (what === "confirm") toast(`Vesko will keep ${name}'s voice`);
}

export function voiceFocusKey(el) {
  const name = el.dataset.voice === "dismiss" ? el.dataset.speaker : el.dataset.name;
  return `.chip[data-speaker="${CSS.escape(String(name || ""))}"]`;
}

export function voiceNamesList() {
  let list = $("voice-names");
  if (!list) {
    list = document.createElement("datalist");
    list.id = "voice-names";
    document.body.appendChild(list);
  }
  list.innerHTML = knownVoices.map((p) => `<option value="${esc(p.name)}"></option>`).join("");
  return list.id;
}

export function knowsVoice(name) {
  return knownVoices.some((p) => sameName(p.name, name));
}

export function learnedVoice(note, to) {
  return ((note && note.voices) || []).some((v) => v.speaker === to && v.named);
}

async function refreshVoiceChips() {
  const sel = ui.selected;
  if (!sel || sel.kind !== "note") return;
  const id = sel.id;
  let n = null;
  try {
    n = await invoke("library_get", { id });
  } catch {
    return;
  }
  if (!n || !ui.note || ui.note.id !== id || !ui.selected || ui.selected.id !== id) return;
  ui.note.voices = n.voices;
  const row = $("doc").querySelector(".chips");
  if (!row || $("doc").querySelector("input.rename")) return;
  const focused = row.contains(document.activeElement) ? document.activeElement.closest("[data-speaker]") : null;
  const who = focused ? focused.dataset.speaker : null;
  row.outerHTML = speakerChips(ui.note) || "<div class=\"chips\"></div>";
  if (who !== null) {
    const chip = $("doc").querySelector(`.chip[data-speaker="${CSS.escape(who)}"]`);
    if (chip) chip.focus();
  }
}

// The Voices block of the settings sheet

const voicesBlock = { info: { enabled: true, people: [] }, armed: null, armedTimer: null, refocus: null };

function visibleEl(el) {
  return !!el && !el.closest("[hidden]");
}

function drawVoices() {
  const b = voicesBlock;
  const people = (b.info && b.info.people) || [];
  knownVoices = people;
  const on = !!(b.info && b.info.enabled);
  $("voices-enabled").checked = on;
  const list = $("voices-list");
  list.hidden = !on || !people.length;
  $("voices-empty").hidden = !(on && !people.length);
  list.innerHTML = people
    .map((p) => {
      const armed = b.armed === p.name;
      const count = p.notes === 1 ? "1 note" : `${p.notes} notes`;
      return (
        `<li><span class="voice-name">${bdi(p.name)}</span><span class="muted">from ${esc(count)}</span>` +
        `<button type="button" class="link${armed ? " armed" : ""}" data-forget="${esc(p.name)}" title="${armed ? "Click again to forget" : "Forget this voice"}">${armed ? "Forget?" : "Forget"}</button></li>`
      );
    })
    .join("");
  $("voices-off-ask").hidden = b.armed !== "*off*";
  if (b.refocus) {
    const want = b.refocus;
    b.refocus = null;
    const el = typeof want === "string" ? $("voices-box").querySelector(want) : want;
    if (visibleEl(el)) el.focus();
    else $("voices-enabled").focus();
  }
}

function armVoices(what) {
  const b = voicesBlock;
  clearTimeout(b.armedTimer);
  b.armedTimer = null;
  b.armed = what;
  if (what) b.armedTimer = setTimeout(() => armVoices(null), ARMED_FOR_MS);
  drawVoices();
}

async function loadVoices() {
  try {
    voicesBlock.info = await invoke("voices_info");
  } catch (e) {
    showError(String(e));
  }
  drawVoices();
}

async function setVoicesEnabled(enabled) {
  const knew = ((voicesBlock.info && voicesBlock.info.people) || []).length > 0;
  armVoices(null);
  try {
    await invoke("voices_set_enabled", { enabled });
    if (!enabled && knew) toast("Voices forgotten");
    if (!enabled) refreshVoiceChips();
  } catch (e) {
    showError(String(e));
  }
  voicesBlock.refocus = "#voices-enabled";
  await loadVoices();
}

// Binds this part's controls and events.
export function startVoices() {
  $("doc").addEventListener("click", (e) => {
    const el = e.target instanceof Element ? e.target.closest("[data-voice]") : null;
    if (el && ui.note) answerVoice(el);
  });
  $("voices-enabled").addEventListener("change", (e) => {
    const on = e.target.checked;
    if (!on && ((voicesBlock.info && voicesBlock.info.people) || []).length) {
      e.target.checked = true;
      voicesBlock.refocus = "#voices-off-no";
      armVoices("*off*");
      return;
    }
    setVoicesEnabled(on);
  });
  $("voices-off-yes").addEventListener("click", () => {
    $("voices-enabled").checked = false;
    setVoicesEnabled(false);
  });
  $("voices-off-no").addEventListener("click", () => {
    voicesBlock.refocus = "#voices-enabled";
    armVoices(null);
  });
  $("voices-list").addEventListener("click", async (e) => {
    const btn = e.target instanceof Element ? e.target.closest("[data-forget]") : null;
    if (!btn) return;
    const name = btn.dataset.forget;
    const b = voicesBlock;
    if (b.armed !== name) {
      b.refocus = `[data-forget="${CSS.escape(name)}"]`;
      armVoices(name);
      return;
    }
    armVoices(null);
    try {
      await invoke("voices_forget", { name });
      toast(`Forgot ${name}'s voice`);
      refreshVoiceChips();
    } catch (err) {
      showError(String(err));
    }
    const next = ((b.info && b.info.people) || []).find((p) => p.name !== name);
    b.refocus = next ? `[data-forget="${CSS.escape(next.name)}"]` : "#voices-enabled";
    await loadVoices();
  });
  // A Forget or the question never waits across closing the sheet.
  new MutationObserver(() => {
    if ($("settings-sheet").hidden && voicesBlock.armed) armVoices(null);
  }).observe($("settings-sheet"), { attributes: true, attributeFilter: ["hidden"] });
  listen("settings-changed", loadVoices);
  listen("library-changed", () => {
    loadVoices();
    if (ui.ready) refreshVoiceChips();
  });
  loadVoices();
}
