// To-dos: every note's action items and the user's own to-dos in one section of the list,
// grouped by note or by owner, ticked with the mouse or Space; inside a note, the ticks of the
// summary's action items and the user's own to-dos with adding and removing.

import { motionWait, replay } from "./motion.js";
import { $, listen } from "./page.js";
import { invoke, showError } from "./app.js";
import { bdi, esc, toast, whenLabel } from "./shared.js";
import {
  animateRows,
  listFailureLine,
  listSnapshot,
  query,
  readEnded,
  renderBar,
  renderList,
  rowTops,
  setSection,
  slideRows,
  ui,
} from "./main.js";
import { renderNote, select } from "./note.js";
import { actionsHeading, renderSummaryBar } from "./summaries.js";
import { focusList } from "./keys.js";

const TODO_GROUP_KEY = "vesko-todo-group";
const MINE_GROUP = "Added by me";
const NO_OWNER_GROUP = "No owner";
const CHECK = '<svg class="tick" viewBox="0 0 16 16" aria-hidden="true"><polyline points="3.5,8.5 6.5,11.5 12.5,4.5"/></svg>';
const CHEVRON = '<svg class="chev" viewBox="0 0 16 16" aria-hidden="true"><path d="M4 6l4 4 4-4"/></svg>';

export const todoState = {
  group: todoGroupStored(),
  doneShown: true,
  at: null,
  pop: null,
  busy: new Set(),
  open: null,
};

function todoGroupStored() {
  try {
    return localStorage.getItem(TODO_GROUP_KEY) === "owner" ? "owner" : "note";
  } catch {
    return "note";
  }
}

const tkOf = (t) => `${t.source}:${t.key}`;
const todoSection = () => ui.section === "todos";
const todoRowsShown = () => (ui.rows || []).filter((r) => r && r.k);

export async function loadTodoRows(q) {
  const rows = await invoke("todo_list", { query: q || query() });
  return (rows || []).map((r) => ({
    ...r,
    id: r.note_id,
    created_ms: r.note_created_ms,
    k: `${r.note_id}:${r.source}:${r.key}`,
  }));
}

function drawTodoCount() {
  const el = $("count-todos");
  if (!el) return;
  const text = todoState.open > 0 ? String(todoState.open) : "";
  if (el.textContent === text) return;
  el.textContent = text;
  if (text) replay(el, "bump");
}

export async function loadTodoCount() {
  try {
    todoState.open = Number(await invoke("todo_open_count"));
  } catch (e) {
    // The count drawn stays; the banner tells why it may be behind.
    readEnded("todo-count", String(e), loadTodoCount, { banner: true });
    return;
  }
  readEnded("todo-count", null);
  drawTodoCount();
}

// The list

function todoGroupsOf(rows) {
  const groups = [];
  const byName = new Map();
  for (const r of rows) {
    let key;
    let title;
    if (todoState.group === "note") {
      key = `n${r.note_id}`;
      title = r.note_title || "Untitled";
    } else {
      title = r.source === "mine" ? MINE_GROUP : String(r.owner || "").trim() ? r.owner : NO_OWNER_GROUP;
      key = `o${r.source === "mine" ? "\u0001" : ""}${title}`;
    }
    let g = byName.get(key);
    if (!g) {
      g = { title, rows: [], note: r.note_id, created: r.note_created_ms, mine: r.source === "mine" };
      byName.set(key, g);
      groups.push(g);
    }
    g.rows.push(r);
  }
  if (todoState.group === "owner") {
    const rank = (g) => (g.mine ? 1 : g.title === NO_OWNER_GROUP ? 2 : 0);
    groups.sort((a, b) => rank(a) - rank(b) || a.title.localeCompare(b.title));
  }
  return groups;
}

function todoRowMeta(r, where) {
  const parts = [];
  if (where === "note") {
    if (r.source === "ai" && r.owner) parts.push(r.owner);
    if (r.due) parts.push(r.due);
  } else if (where === "owner") {
    if (r.due) parts.push(r.due);
    parts.push(r.note_title || "Untitled");
  } else {
    parts.push(r.note_title || "Untitled");
    if (r.done_ms) parts.push(`done ${whenLabel(r.done_ms)}`);
  }
  return parts.map(esc).join(" · ");
}

function todoHighlightedKey(rows) {
  if (todoState.at && rows.some((r) => r.k === todoState.at)) return todoState.at;
  const sel = ui.selected;
  if (sel && sel.kind === "note") {
    const first = rows.find((r) => r.note_id === sel.id);
    if (first) return first.k;
  }
  return null;
}

export function todoRow(r, where, on) {
  const cls = ["item", "todo"];
  if (r.done) cls.push("done");
  if (r.k === on) cls.push("on");
  if (r.k === todoState.pop) cls.push("pop");
  const meta = todoRowMeta(r, where);
  return (
    `<div class="${cls.join(" ")}" data-k="${esc(r.k)}" data-note="${esc(r.note_id)}" data-todo="${esc(r.k)}" aria-checked="${!!r.done}" aria-label="${esc(r.task)}" tabindex="-1">` +
    `<button class="todo-check" type="button" tabindex="-1" aria-hidden="true" title="${r.done ? "Mark as not done" : "Mark as done"}">${CHECK}</button>` +
    `<div class="todo-body"><div class="t">${esc(r.task)}</div>${meta ? `<div class="meta">${meta}</div>` : ""}</div></div>`
  );
}

function todoListHtml() {
  const rows = todoRowsShown();
  if (!rows.length)
    return listFailureLine("todos") ||
      '<p class="empty-list">No to-dos yet. The action items in your notes\' summaries show up here, and you can add your own to any note.</p>';
  const on = todoHighlightedKey(rows);
  const open = rows.filter((r) => !r.done);
  const done = rows.filter((r) => r.done).sort((a, b) => (b.done_ms || 0) - (a.done_ms || 0));
  let html = "";
  for (const g of todoGroupsOf(open)) {
    const byNote = todoState.group === "note";
    const meta = byNote ? whenLabel(g.created) : `${g.rows.length} open`;
    html +=
      `<div class="todo-group"${byNote ? ` data-todo-open="${esc(g.note)}" title="Open this note"` : ""}>` +
      `<span class="g-title">${bdi(g.title)}</span><span class="g-meta">${esc(meta)}</span></div>`;
    html += g.rows.map((r) => todoRow(r, todoState.group, on)).join("");
  }
  if (!open.length) html += '<p class="empty-list todo-clear">Nothing left to do.</p>';
  if (done.length) {
    const shown = todoState.doneShown;
    html +=
      `<button id="todo-done-toggle" class="todo-group todo-done-toggle" type="button" aria-expanded="${shown}" title="${shown ? "Hide the done to-dos" : "Show the done to-dos"}">` +
      `${CHEVRON}<span class="g-title">Done</span><span class="g-meta">${done.length}</span></button>`;
    if (shown) html += done.map((r) => todoRow(r, "done", on)).join("");
  }
  return html;
}

function renderTodoBar() {
  const bar = $("todo-bar");
  if (!bar) return;
  if (!todoSection()) {
    bar.hidden = true;
    return;
  }
  const rows = todoRowsShown();
  const open = rows.filter((r) => !r.done).length;
  const button = (g, label, title) =>
    `<button type="button" data-todo-group="${g}" class="${todoState.group === g ? "on" : ""}" aria-pressed="${todoState.group === g}" title="${title}">${label}</button>`;
  bar.setAttribute("role", "group");
  bar.setAttribute("aria-label", "To-dos");
  bar.innerHTML =
    `<div class="seg" role="group" aria-label="Group by">${button("note", "By note", "Group by note")}${button("owner", "By owner", "Group by who it's for")}</div>` +
    `<span class="spacer"></span><span id="todo-open" role="status">${rows.length ? `${open} open` : ""}</span>`;
  bar.hidden = false;
}

export function renderTodoSection() {
  const nav = $("nav-todos");
  if (nav) nav.classList.toggle("on", todoSection());
  renderTodoBar();
  if (!todoSection()) return false;
  const items = $("items");
  const snapshot = listSnapshot();
  items.innerHTML = todoListHtml();
  items.removeAttribute("aria-busy");
  animateRows(snapshot);
  todoState.pop = null;
  const tools = $("dictation-tools");
  if (tools) tools.hidden = true;
  for (const id of ["nav-notes", "nav-dictations"]) if ($(id)) $(id).classList.remove("on");
  renderBar();
  renderSummaryBar();
  return true;
}

export function blankTodoDetail() {
  return (
    '<div class="blank"><h2>To-dos</h2>' +
    "<p>Every action item from your notes' summaries, and the to-dos you add yourself. Pick one to open its note.</p></div>"
  );
}

// Redraws the list and lets the rows that moved slide to their new places.
function todoRedraw() {
  const tops = rowTops();
  renderList();
  if (tops) slideRows(tops);
}

async function refreshTodos() {
  loadTodoCount();
  if (!todoSection() || todoState.busy.size) return;
  let rows;
  try {
    rows = await loadTodoRows();
  } catch (e) {
    // The rows drawn stay, and are read again until they can be.
    showError(String(e));
    readEnded("list", String(e), () => todoSection() && refreshTodos(), { section: "todos" });
    return;
  }
  readEnded("list", null);
  if (!todoSection() || todoState.busy.size) return;
  const shown = todoRowsShown();
  const same =
    shown.length === ui.rows.length &&
    rows.length === shown.length &&
    rows.every((r, i) => {
      const s = shown[i];
      return s.k === r.k && !!s.done === !!r.done && s.task === r.task && s.owner === r.owner && s.due === r.due && s.note_title === r.note_title;
    });
  if (same) {
    rows.forEach((r, i) => {
      shown[i].done_ms = r.done_ms;
    });
    return;
  }
  const tops = rowTops();
  ui.rows = rows;
  renderList();
  if (tops) slideRows(tops);
}

// A row opened from the keyboard: highlighted, focused, and its note open beside it.
async function todoOpenRow(el) {
  const k = el.dataset.todo;
  todoState.at = k;
  el.focus();
  await select({ kind: "note", id: Number(el.dataset.note) });
  const again = $("items").querySelector(`[data-todo="${CSS.escape(k)}"]`);
  if (again && todoSection()) again.focus();
}

async function toggleTodoRow(k, fromKeyboard) {
  if (todoState.busy.has(k)) return;
  const row = todoRowsShown().find((r) => r.k === k);
  if (!row) return;
  const done = !row.done;
  const tops = rowTops();
  let neighbour = null;
  if (fromKeyboard) {
    const keys = Array.from($("items").querySelectorAll("[data-todo]")).map((el) => el.dataset.todo);
    const at = keys.indexOf(k);
    neighbour = keys[at + 1] || (at > 0 ? keys[at - 1] : null);
  }
  row.done = done;
  row.done_ms = done ? Date.now() : null;
  todoState.pop = done ? k : null;
  if (neighbour) todoState.at = neighbour;
  if (todoState.open !== null) todoState.open = Math.max(0, todoState.open + (done ? -1 : 1));
  drawTodoCount();
  renderList();
  if (tops) slideRows(tops);
  if (fromKeyboard) {
    const el = neighbour ? $("items").querySelector(`[data-todo="${CSS.escape(neighbour)}"]`) : null;
    if (el) todoOpenRow(el);
    else focusList();
  }
  todoState.busy.add(k);
  let note;
  try {
    note = await invoke("todo_set_done", { noteId: row.note_id, source: row.source, key: row.key, done });
  } catch (e) {
    showError(String(e));
    todoState.busy.delete(k);
    refreshTodos();
    return;
  }
  todoApplySaved(note);
  todoState.busy.delete(k);
  if (!todoState.busy.size) refreshTodos();
}

// Inside a note

function todoItemHtml(t, fresh) {
  const tk = tkOf(t);
  const cls = ["todo-li"];
  if (t.done) cls.push("done");
  if (fresh) cls.push("fresh");
  let html =
    `<li class="${cls.join(" ")}" data-tk-li="${esc(tk)}">` +
    `<span class="todo-check" role="checkbox" tabindex="0" aria-checked="${!!t.done}" data-tk="${esc(tk)}" title="${t.done ? "Mark as not done" : "Mark as done"}" aria-label="${esc(t.task)}">${CHECK}</span>` +
    `<span class="todo-text">${esc(t.task)}`;
  if (t.source === "ai") {
    const who = [t.owner ? bdi(t.owner) : "", t.due ? esc(t.due) : ""].filter((x) => x).join(" · ");
    if (who) html += ` <span class="who">${who}</span>`;
  }
  html += "</span>";
  if (t.source === "mine")
    html += `<button class="todo-remove" type="button" data-todo-remove="${esc(t.key)}" title="Remove this to-do" aria-label="${esc(`Remove: ${t.task}`)}">×</button>`;
  return html + "</li>";
}

const noteTodos = (n, source) => ((n && n.todos) || []).filter((t) => t.source === source);

export function summaryTodosHtml(n) {
  const ai = noteTodos(n, "ai");
  if (!ai.length) return "";
  return `<h3>${esc(actionsHeading(n.summary))}</h3><ul class="todo-list todo-ai">${ai.map((t) => todoItemHtml(t)).join("")}</ul>`;
}

function mineItems(n, freshKey) {
  return noteTodos(n, "mine")
    .map((t) => todoItemHtml(t, t.key === freshKey))
    .join("");
}

export function mineTodosHtml(n) {
  return (
    '<section class="todo-mine-box"><h3>My to-dos</h3>' +
    `<ul id="todo-mine" class="todo-list todo-mine">${mineItems(n)}</ul>` +
    '<form id="todo-add" class="todo-add"><input id="todo-new" type="text" placeholder="Add a to-do" maxlength="500" autocomplete="off" spellcheck="false" aria-label="New to-do">' +
    '<button class="small-btn" type="submit" title="Add this to-do">Add</button></form></section>'
  );
}

export function drawMine(freshKey) {
  const list = $("todo-mine");
  if (list && ui.note) list.innerHTML = mineItems(ui.note, freshKey);
}

function syncNoteTodos() {
  if (!ui.note) return;
  for (const t of ui.note.todos || []) {
    const tk = tkOf(t);
    for (const li of document.querySelectorAll(`[data-tk-li="${CSS.escape(tk)}"]`)) li.classList.toggle("done", !!t.done);
    for (const box of document.querySelectorAll(`[data-tk="${CSS.escape(tk)}"]`)) {
      box.setAttribute("aria-checked", String(!!t.done));
      box.title = t.done ? "Mark as not done" : "Mark as done";
    }
  }
}

function todoApplySaved(n) {
  if (!n || !ui.note || ui.note.id !== n.id) return;
  ui.note.todos = n.todos;
  syncNoteTodos();
}

async function tickInNote(tk) {
  const n = ui.note;
  const t = n && (n.todos || []).find((x) => tkOf(x) === tk);
  if (!t) return;
  const id = n.id;
  t.done = !t.done;
  syncNoteTodos();
  try {
    todoApplySaved(await invoke("todo_set_done", { noteId: id, source: t.source, key: t.key, done: t.done }));
  } catch (e) {
    showError(String(e));
    t.done = !t.done;
    let again = null;
    try {
      again = await invoke("library_get", { id });
    } catch {
      again = null;
    }
    if (again && ui.note && ui.note.id === id) {
      ui.note.todos = again.todos;
      renderNote(ui.note);
    } else syncNoteTodos();
  }
}

async function addTodo(form) {
  const input = $("todo-new");
  const task = input.value.trim();
  const n = ui.note;
  if (!task || !n) return;
  const id = n.id;
  input.value = "";
  let reply;
  try {
    reply = await invoke("todo_add", { noteId: id, task });
  } catch (e) {
    showError(String(e));
    if ($("todo-new")) $("todo-new").value = task;
    if ($("todo-new")) $("todo-new").focus();
    return;
  }
  if (!reply || !ui.note || ui.note.id !== reply.id) return;
  const before = new Set(noteTodos(ui.note, "mine").map((t) => t.key));
  ui.note.todos = reply.todos;
  const fresh = noteTodos(reply, "mine").find((t) => !before.has(t.key));
  drawMine(fresh && fresh.key);
  if ($("todo-new")) $("todo-new").focus();
}

async function removeTodo(button) {
  const n = ui.note;
  if (!n) return;
  const id = n.id;
  const li = button.closest("li");
  if (li) li.classList.add("leaving");
  let reply = null;
  let failed = null;
  await Promise.all([
    invoke("todo_remove", { noteId: id, id: Number(button.dataset.todoRemove) }).then(
      (r) => (reply = r),
      (e) => (failed = e),
    ),
    motionWait(160),
  ]);
  if (failed !== null) {
    if (li) li.classList.remove("leaving");
    showError(String(failed));
  } else if (reply && ui.note && ui.note.id === reply.id) {
    ui.note.todos = reply.todos;
    drawMine();
  }
  if ($("todo-new")) $("todo-new").focus();
}

// The note's to-dos as a checklist under the heading; given a list of to-dos and no heading,
// only the checklist's lines.
export function todoText(n, heading) {
  const list = Array.isArray(n) ? n : (n && n.todos) || [];
  if (!list.length) return "";
  const lines = list.map((t) => {
    const extra = [t.owner, t.due].filter((x) => x);
    return `- [${t.done ? "x" : " "}] ${t.task}${extra.length ? ` (${extra.join(", ")})` : ""}`;
  });
  return heading === undefined ? lines.join("\n") : `${heading}\n\n${lines.join("\n")}`;
}

// Binds this part's controls and events.
export function startTodos() {
  $("nav-todos").addEventListener("click", () => {
    setSection("todos");
  });
  document.addEventListener("click", (e) => {
    const b = e.target instanceof Element ? e.target.closest("[data-todo-group]") : null;
    if (!b || !todoSection()) return;
    todoState.group = b.dataset.todoGroup === "owner" ? "owner" : "note";
    try {
      localStorage.setItem(TODO_GROUP_KEY, todoState.group);
    } catch {
      // The grouping just isn't kept for the next start.
    }
    todoRedraw();
  });
  $("items").addEventListener(
    "click",
    (e) => {
      if (!todoSection()) return;
      const t = e.target instanceof Element ? e.target : null;
      if (!t) return;
      if (t.closest(".todo-done-toggle")) {
        e.stopPropagation();
        todoState.doneShown = !todoState.doneShown;
        todoRedraw();
        return;
      }
      const heading = t.closest("[data-todo-open]");
      if (heading) {
        e.stopPropagation();
        todoState.at = null;
        select({ kind: "note", id: Number(heading.dataset.todoOpen) });
        return;
      }
      const row = t.closest("[data-todo]");
      if (!row) return;
      if (e.ctrlKey || e.shiftKey || e.metaKey) {
        e.stopPropagation();
        e.preventDefault();
        return;
      }
      if (t.closest(".todo-check")) {
        e.stopPropagation();
        toggleTodoRow(row.dataset.todo, false);
        return;
      }
      todoState.at = row.dataset.todo;
    },
    true,
  );
  window.addEventListener(
    "keydown",
    (e) => {
      const row = document.activeElement;
      if (!row || !row.matches || !row.matches("#items [data-todo]")) return;
      if (e.ctrlKey || e.altKey || e.shiftKey || e.metaKey || e.isComposing) return;
      if ($("app").hidden || !$("settings-sheet").hidden) return;
      if (e.key === " ") {
        e.preventDefault();
        e.stopImmediatePropagation();
        if (!e.repeat) toggleTodoRow(row.dataset.todo, true);
      } else if (e.key === "Delete" || e.key === "Backspace") {
        e.preventDefault();
        e.stopImmediatePropagation();
        toast("To-dos can't be deleted here. Open the note to remove one you added.");
      }
    },
    true,
  );
  document.addEventListener("click", (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !t.closest("#doc")) return;
    const box = t.closest("[data-tk]");
    if (box) {
      tickInNote(box.dataset.tk);
      return;
    }
    const remove = t.closest("[data-todo-remove]");
    if (remove) removeTodo(remove);
  });
  document.addEventListener("submit", (e) => {
    if (!(e.target instanceof Element) || e.target.id !== "todo-add") return;
    e.preventDefault();
    addTodo(e.target);
  });
  listen("library-changed", () => {
    if (typeof ui === "undefined" || !ui || !ui.ready) return;
    refreshTodos();
  });
}
