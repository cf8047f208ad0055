// To-dos: the section's list by note and by owner with its Done group, ticking from the list
// (Space moves to the neighbour, quick ticks refresh once), Delete's toast, the count, and the
// to-dos inside a note with adding, a refused tick and the checklist text.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, noteRow, note, libraryCommands } = require("./fixtures");

const server = h.useBrowser();

const row = (noteId, key, over = {}) => ({
  note_id: noteId,
  note_title: `Meeting ${noteId}`,
  note_created_ms: note(noteId).created_ms,
  source: "ai",
  key,
  task: key,
  owner: null,
  due: null,
  done: false,
  done_ms: null,
  ...over,
});
const ROWS = [
  row(1, "send the deck", { owner: "Ben", due: "Friday" }),
  row(1, "7", { source: "mine", task: "Call Ana" }),
  row(2, "book a room", { owner: "ana", done: true, done_ms: 1000 }),
  row(2, "order food", { owner: "" , done: true, done_ms: 5000 }),
  row(2, "plan the offsite", { owner: "Carl" }),
];

async function todoPage(rows = ROWS, extra = {}, options = {}) {
  const p = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), [noteRow(1), noteRow(2)], {
      library_get: { by: "id", replies: { 1: note(1), 2: note(2) } },
      todo_list: { reply: rows },
      todo_open_count: { reply: rows.filter((r) => !r.done).length },
      todo_set_done: { reply: note(1) },
      ...extra,
    }),
    ...options,
  });
  await p.until(() => ui.ready && ui.note);
  await p.click("#nav-todos");
  await p.until(() => ui.section === "todos" && !!document.querySelector("#items .todo, #items .empty-list"));
  return p;
}

// The list as shown: headings as "# title | meta", rows as "[x] task | meta".
const listed = (p) =>
  p.$$eval("#items > *", (els) =>
    els.map((e) => {
      if (e.classList.contains("todo-group")) return `# ${e.querySelector(".g-title").textContent} | ${e.querySelector(".g-meta").textContent}`;
      if (e.classList.contains("todo")) {
        const meta = e.querySelector(".meta");
        return `[${e.classList.contains("done") ? "x" : " "}] ${e.querySelector(".t").textContent}${meta ? ` | ${meta.textContent}` : ""}`;
      }
      return e.textContent;
    }),
  );

test("grouped by note, open to-dos come first and the done ones follow, latest tick first", async () => {
  const p = await todoPage();
  const shown = await listed(p);
  assert.equal(shown[0].split(" | ")[0], "# Meeting 1");
  assert.deepEqual(shown.slice(1, 3), ["[ ] send the deck | Ben · Friday", "[ ] Call Ana"]);
  assert.equal(shown[3].split(" | ")[0], "# Meeting 2");
  assert.deepEqual(shown.slice(4, 6), ["[ ] plan the offsite | Carl", "# Done | 2"]);
  assert.match(shown[6], /^\[x\] order food \| Meeting 2 · done \w+/);
  assert.match(shown[7], /^\[x\] book a room \| Meeting 2 · done \w+/);
  assert.equal(await p.$eval("#todo-open", (e) => e.textContent), "3 open");
  assert.equal(await p.$eval("#count-todos", (e) => e.textContent), "3");
  await p.click("#todo-done-toggle");
  assert.equal((await listed(p)).filter((l) => l.startsWith("[x]")).length, 0);
  await p.context().close();
});

test("grouped by owner: named owners in order, then Added by me, then No owner", async () => {
  const rows = [row(1, "a", { owner: "zoe" }), row(1, "b", { source: "mine" }), row(2, "c", { owner: "" }), row(2, "d", { owner: "Ann", due: "May 2" })];
  const p = await todoPage(rows, {}, { storage: { "vesko-todo-group": "owner" } });
  assert.deepEqual(await listed(p), [
    "# Ann | 1 open",
    "[ ] d | May 2 · Meeting 2",
    "# zoe | 1 open",
    "[ ] a | Meeting 1",
    "# Added by me | 1 open",
    "[ ] b | Meeting 1",
    "# No owner | 1 open",
    "[ ] c | Meeting 2",
  ]);
  await p.click('[data-todo-group="note"]');
  assert.equal(await p.evaluate(() => localStorage.getItem("vesko-todo-group")), "note");
  await p.context().close();
});

test("with nothing to do the list says so, and the sidebar shows no number", async () => {
  const none = await todoPage([]);
  assert.deepEqual(await listed(none), [
    "No to-dos yet. The action items in your notes' summaries show up here, and you can add your own to any note.",
  ]);
  assert.deepEqual(await none.evaluate(() => [$("todo-open").textContent, $("count-todos").textContent]), ["", ""]);
  await none.context().close();
  const done = await todoPage([row(1, "a", { done: true, done_ms: 1 })]);
  assert.deepEqual((await listed(done)).slice(0, 2), ["Nothing left to do.", "# Done | 1"]);
  await done.context().close();
});

test("Space ticks the focused row and moves to the row below; Delete only explains", async () => {
  const p = await todoPage();
  // The program answers the next reload with the tick made.
  await p.answer("todo_list", { reply: ROWS.map((r) => (r.key === "send the deck" ? { ...r, done: true, done_ms: Date.now() } : r)) });
  await p.answer("todo_open_count", { reply: 2 });
  await p.focus('[data-todo="1:ai:send the deck"]');
  await p.keyboard.press("Space");
  await p.until(() => window.__standin.calls.some((c) => c.cmd === "todo_set_done"));
  assert.deepEqual((await p.calls("todo_set_done"))[0][1], { noteId: 1, source: "ai", key: "send the deck", done: true });
  // The count follows the tick.
  assert.equal(await p.$eval("#count-todos", (e) => e.textContent), "2");
  await p.until(() => document.activeElement.dataset.todo === "1:mine:7");
  await p.keyboard.press("Delete");
  await p.waitForSelector(".toast");
  assert.equal(await p.$eval(".toast", (e) => e.textContent), "To-dos can't be deleted here. Open the note to remove one you added.");
  assert.deepEqual(await p.calls("library_delete"), []);
  await p.context().close();
});

test("two quick ticks refresh the list once, after both answers", async () => {
  const p = await todoPage(ROWS, { todo_set_done: { hold: true } });
  const loads = (await p.calls("todo_list")).length;
  await p.click('[data-todo="1:ai:send the deck"] .todo-check');
  await p.click('[data-todo="2:ai:plan the offsite"] .todo-check');
  await p.until(() => window.__standin.heldCount() >= 2);
  const held = await p.evaluate(() => window.__standin.heldCount());
  await p.evaluate((n) => window.__standin.answer(n - 2, true, null), held);
  // The first tick's answer is taken in; its refresh was decided in the same step.
  await p.until(() => todoState.busy.size === 1);
  assert.equal((await p.calls("todo_list")).length, loads);
  await p.evaluate((n) => window.__standin.answer(n - 1, true, null), held);
  await p.until((n) => window.__standin.calls.filter((c) => c.cmd === "todo_list").length === n + 1, loads);
  assert.deepEqual(
    (await p.calls("todo_set_done")).map(([, a]) => a.key),
    ["send the deck", "plan the offsite"],
  );
  await p.context().close();
});

test("a reload that finds the same rows leaves the list as drawn", async () => {
  const p = await todoPage();
  await p.evaluate(() => {
    document.querySelector("#items .todo").dataset.mark = "kept";
  });
  await p.push("library-changed", null);
  await p.until(() => window.__standin.calls.filter((c) => c.cmd === "todo_list").length >= 2);
  await p.settle();
  assert.equal(await p.$eval("#items .todo", (e) => e.dataset.mark || null), "kept");
  await p.context().close();
});

test("inside a note: a blank to-do sends nothing, a new one rises in, a refused tick is undone", async () => {
  const todos = [
    { source: "ai", key: "send the deck", task: "Send the deck", owner: "Ben", due: "Friday", done: false, done_ms: null },
    { source: "mine", key: "3", task: "Call Ana", owner: null, due: null, done: false, done_ms: null },
  ];
  const withTodos = note(1, { todos });
  const added = note(1, { todos: [...todos, { source: "mine", key: "4", task: "Book a room", owner: null, due: null, done: false, done_ms: null }] });
  const p = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), [noteRow(1)], {
      library_get: { reply: withTodos },
      todo_add: { reply: added },
      todo_set_done: { reject: "That to-do changed. Reloading." },
    }),
  });
  await p.until(() => ui.ready && ui.note && document.getElementById("todo-add"));
  await p.fill("#todo-new", "   ");
  await p.press("#todo-new", "Enter");
  assert.deepEqual(await p.calls("todo_add"), []);
  assert.equal(await p.$eval("#todo-new", (e) => e.maxLength), 500);
  await p.fill("#todo-new", "  Book a room ");
  await p.press("#todo-new", "Enter");
  await p.waitForSelector("#todo-mine .todo-li.fresh");
  assert.deepEqual((await p.calls("todo_add"))[0][1], { noteId: 1, task: "Book a room" });
  assert.deepEqual(await p.$$eval("#todo-mine .todo-text", (els) => els.map((e) => e.textContent)), ["Call Ana", "Book a room"]);
  assert.equal(await p.evaluate(() => document.activeElement.id), "todo-new");
  await p.click('[data-tk="mine:3"]');
  await p.waitForSelector("#error:not([hidden])");
  assert.equal(await p.$eval("#error", (e) => e.textContent), "That to-do changed. Reloading.");
  await p.until(() => window.__standin.calls.filter((c) => c.cmd === "library_get").length >= 2);
  assert.equal(await p.$eval('[data-tk="mine:3"]', (e) => e.getAttribute("aria-checked")), "false");
  await p.context().close();
});

test("the checklist text marks done to-dos and adds the owner and due", async () => {
  const p = await todoPage([]);
  const text = await p.evaluate(() =>
    todoText(
      {
        todos: [
          { source: "ai", key: "a", task: "Send the deck", owner: "Ben", due: "Friday", done: true },
          { source: "mine", key: "1", task: "Call Ana", owner: null, due: null, done: false },
        ],
      },
      "Action items",
    ),
  );
  assert.equal(text, "Action items\n\n- [x] Send the deck (Ben, Friday)\n- [ ] Call Ana");
  assert.equal(await p.evaluate(() => todoText({ todos: [] }, "To-dos")), "");
  await p.context().close();
});
