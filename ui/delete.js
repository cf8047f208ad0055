// Deleting, exporting and sharing: the toolbar, the share menu, the armed delete and its
// menu, deleting picks and older items, telling the result, and the dictation export.

import { tooltip } from "./tooltip.js";
import { $ } from "./page.js";
import { invoke, render, showError } from "./app.js";
import { DAY, clock, toast } from "./shared.js";
import {
  clearPicks,
  fadeOutRows,
  itemKind,
  itemNoun,
  loadList,
  loadTags,
  placedAt,
  query,
  renderBar,
  renderList,
  rowId,
  rowTops,
  slideRows,
  ui,
} from "./main.js";
import {
  audio,
  audioSpots,
  boxOfOpenNote,
  mineDraft,
  prepareSelection,
  letGoOfAudio,
  renderDetail,
  saveNote,
  stopAudio,
  stopNotesTimer,
} from "./note.js";
import { actionsHeading } from "./summaries.js";
import { todoText } from "./todos.js";
import { plainBookmarks } from "./bookmarks.js";
import { askBar } from "./ask.js";
import { focusList } from "./keys.js";

export const ARMED_FOR_MS = 5000;
let armTimer = null;
let itemArmTimer = null;
// The note the delete menu was opened for.
let delPopFor = null;

export function joinList(items) {
  const list = items.filter((x) => x !== "" && x !== null && x !== undefined);
  if (list.length <= 1) return list.join("");
  return `${list.slice(0, -1).join(", ")} and ${list[list.length - 1]}`;
}

export function openNote() {
  return ui.selected && ui.selected.kind === "note" && ui.note && ui.note.id === ui.selected.id ? ui.note : null;
}

export function openDictation() {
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

export function deleteButton() {
  return $("tb-delete");
}

function ownDeleteTitle() {
  return noteHasAudio() ? "Delete recording or note (Del)" : "Delete (Del)";
}

export function deleteArmed(what) {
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

export function confirmDelete(show, what = "item") {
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
  if ((btn.matches(":hover") || document.activeElement === btn)) tooltip.show(btn);
  armTimer = setTimeout(() => confirmDelete(false), ARMED_FOR_MS);
}

export function renderToolbar() {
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
  if (tooltip) tooltip.hide();
  delPopFor = ui.note ? ui.note.id : null;
  disarmItems();
  syncDeleteButtons();
  $("del-pop").hidden = false;
  $("tb-delete").setAttribute("aria-expanded", "true");
  delItems()[0].focus();
}

export function closeDeleteMenu(focusButton) {
  const pop = $("del-pop");
  if (pop.hidden) return;
  disarmItems();
  pop.hidden = true;
  delPopFor = null;
  $("tb-delete").setAttribute("aria-expanded", "false");
  if (focusButton) $("tb-delete").focus();
}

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

function shareItems() {
  return [$("share-redact"), ...$("share-pop").querySelectorAll("[data-share]")];
}

// The share menu

function openShare() {
  closeDeleteMenu(false);
  confirmDelete(false);
  $("share-pop").hidden = false;
  $("tb-share-btn").setAttribute("aria-expanded", "true");
  $("share-pop").querySelector('[data-share="save"]').focus();
}

export function closeShare(focusButton) {
  const pop = $("share-pop");
  if (pop.hidden) return;
  pop.hidden = true;
  $("tb-share-btn").setAttribute("aria-expanded", "false");
  if (focusButton) $("tb-share-btn").focus();
}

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

export function block(heading, body) {
  return body ? `${heading}\n\n${body}` : "";
}

function joinBlocks(blocks) {
  return blocks.filter((b) => b && b.trim()).join("\n\n");
}

export function plainSummary(n) {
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
  const heading = actionsHeading(s);
  if (ai.length) blocks.push(block(heading, todoText(ai)));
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
    if (mine.length) blocks.push(block("To-dos", todoText(mine)));
  }
  const own = String(n.my_notes || "").trim();
  if (own) blocks.push(block("My notes", own));
  return joinBlocks(blocks);
}

export function plainNote(n) {
  return joinBlocks([
    n.title || "Notes",
    plainNotesTab(n),
    plainBookmarks(n) || "",
    block("Transcript", plainTranscript(n)),
  ]);
}

// The open note as on screen: My notes typed in the last moments count.
function noteOnScreen() {
  const n = ui.note;
  const box = $("mine");
  return boxOfOpenNote(box) ? { ...n, my_notes: box.value } : n;
}

export function flushNoteEdits() {
  stopNotesTimer();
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

export async function copyText(text, done) {
  try {
    await invoke("copy_text", { text });
    toast(done);
  } catch (e) {
    showError(String(e));
  }
}

export function copyTab() {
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

function openInNotes(path) {
  invoke("notes_open", { path }).catch((e) => showError(String(e)));
}

// Deleting

function focusListNow() {
  focusList();
}

function rowIndexOf(kind, id) {
  if (itemKind() !== kind) return -1;
  return ui.rows.findIndex((r) => rowId(r) === id);
}

export async function deleteConfirmed() {
  const what = ui.confirmWhat;
  confirmDelete(false);
  focusListNow();
  const sel = ui.selected;
  if (!sel || sel.kind === "live") return;
  // The command goes out before the player is let go, and the player is torn down once what
  // came of it is drawn: tearing down can hold the page until the sound server answers, and
  // neither the delete nor what the user sees of it may wait for that.
  if (what === "audio" && sel.kind === "note") {
    const id = sel.id;
    const request = invoke("library_delete_recording", { id });
    const tearDown = audio.id === id ? letGoOfAudio() : null;
    audioSpots.delete(id);
    try {
      const n = await request;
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
    afterDrawn(tearDown);
    return;
  }
  const index = rowIndexOf(sel.kind, sel.id);
  const request = invoke(sel.kind === "note" ? "library_delete" : "history_delete", { ids: [sel.id] });
  const tearDown = sel.kind === "note" && audio.id === sel.id ? letGoOfAudio() : null;
  try {
    await deleted(await request, index, sel.kind, false);
  } catch (e) {
    showError(String(e));
    // Still open: it gets a player of its own again.
    if (tearDown && ui.note && ui.note.id === sel.id) renderDetail();
  }
  afterDrawn(tearDown);
}

// Runs `fn` once the page has drawn what it shows now.
function afterDrawn(fn) {
  if (fn) requestAnimationFrame(() => setTimeout(fn, 0));
}

export function askPicks() {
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
  placedAt("delete-older-yes", $("select-confirm-yes"));
}

export async function runAsk() {
  const ask = ui.ask;
  if (!ask) return;
  ui.ask = null;
  renderBar();
  const first = ask.picks && ui.picks.size ? ui.rows.findIndex((r) => ui.picks.has(r.id)) : -1;
  const index = first >= 0 ? first : ui.selected ? rowIndexOf(ui.selected.kind, ui.selected.id) : -1;
  try {
    const res = await ask.run();
    if (ask.everything) askBar.forgetRecents();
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
export function dictationExport(list, format) {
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

// Binds this part's controls and events.
export function startDelete() {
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
  $("del-pop").addEventListener("keydown", (e) => {
    // Del in the menu does what it says on the button it came from: the first arms the item, a
    // second deletes.
    if (e.key === "Delete" && !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey) {
      const it = document.activeElement && document.activeElement.closest("[data-del]");
      if (it) {
        e.preventDefault();
        it.click();
      }
      return;
    }
    if (menuKeys(e, delItems(), () => closeDeleteMenu(true)) && e.key !== "Escape") disarmItems();
  });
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
  $("tb-share-btn").addEventListener("click", () => {
    if ($("share-pop").hidden) openShare();
    else closeShare(true);
  });
  $("share-pop").addEventListener("click", (e) => {
    const action = e.target.closest("[data-share]");
    if (action) share(action.dataset.share);
  });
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
  $("tb-file").addEventListener("click", () => {
    const n = openNote();
    if (n && n.transcript_path) openInNotes(n.transcript_path);
  });
  $("tb-folder").addEventListener("click", () => openInNotes(null));
  $("delete-older").addEventListener("click", () => askOlder());
  $("export").addEventListener("click", () => exportDictations());
}
