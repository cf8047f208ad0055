// The main window's library: start-up, the sidebar, the rows by section and tag, how rows
// enter and move, picking several rows, and the view that comes back after an update.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, settingsForm, noteRow, note, dictation, notesState, libraryCommands } = require("./fixtures");

const server = h.useBrowser();

const NOTES = [noteRow(1, { tags: ["budget"], has_audio: true }), noteRow(2), noteRow(3, { speakers: [] })];
const OPEN = { by: "id", replies: { 1: note(1), 2: note(2), 3: note(3) }, missing: "That note doesn't exist any more." };

// The main page, signed in and set up, once its library has started.
async function libraryPage(rows = NOTES, extra = {}, options = {}) {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), rows, { library_get: OPEN, ...extra }),
    ...options,
  });
  await page.until(() => ui.ready && !document.querySelector("#items .skeleton"));
  return page;
}

const rowsShown = (page) =>
  page.$$eval("#items .item", (els) =>
    els.map((e) => ({
      k: e.dataset.k,
      title: e.querySelector(".t").textContent,
      on: e.classList.contains("on"),
      picked: e.classList.contains("picked"),
    })),
  );

test("start-up lists the notes newest first, opens the first, and fills the sidebar", async () => {
  const init = () => {
    window.__entrances = [];
    document.addEventListener("animationstart", (e) => {
      if (e.target.dataset && e.target.dataset.k) window.__entrances.push([e.target.dataset.k, e.animationName]);
    });
  };
  const page = await libraryPage(NOTES, { library_tags: { reply: ["budget", "q3"] } }, { init });
  await page.until(() => ui.note && ui.note.id === 1);
  const rows = await rowsShown(page);
  assert.deepEqual(
    rows.map((r) => [r.k, r.title, r.on]),
    [
      ["notes:1", "Meeting 1", true],
      ["notes:2", "Meeting 2", false],
      ["notes:3", "Meeting 3", false],
    ],
  );
  const side = await page.evaluate(() => ({
    count: $("count-notes").textContent,
    notesOn: $("nav-notes").classList.contains("on"),
    tags: [...$("side-tags").querySelectorAll(".tag")].map((t) => t.dataset.tag),
    tagsShown: !$("tags-group").hidden,
    quota: $("quota-text").textContent,
    bar: $("quota-bar").style.transform,
    foot: [!$("dictation-tools").hidden, !$("export-group").hidden],
  }));
  assert.deepEqual(side, {
    count: "3",
    notesOn: true,
    tags: ["budget", "q3"],
    tagsShown: true,
    quota: "Notes today: 20 min of 1 h",
    bar: "scaleX(0.333333)",
    foot: [true, false],
  });
  // Every row entered.
  await page.until(() => window.__entrances.length >= 3);
  assert.deepEqual(
    await page.evaluate(() => window.__entrances.filter(([, name]) => name === "row-in").map(([k]) => k)),
    ["notes:1", "notes:2", "notes:3"],
  );
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("the start asks for the account once for the usage line and the notes' quota, and a focus once more", async () => {
  const page = await libraryPage();
  await page.until(() => $("usage").textContent !== "" && $("quota-text").textContent !== "");
  const asked = () => page.evaluate(() => window.__standin.calls.filter((c) => c.cmd === "usage").length);
  assert.deepEqual(await page.evaluate(() => [$("usage").textContent, $("quota-text").textContent]), [
    "10 of 30 min today",
    "Notes today: 20 min of 1 h",
  ]);
  assert.equal(await asked(), 1);
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.until(() => window.__standin.calls.filter((c) => c.cmd === "usage").length === 2);
  await page.settle();
  assert.equal(await asked(), 2);
  await page.context().close();
});

test("rows show what each kind holds: meta, snippet, tags, speaker dots and dictation titles", async () => {
  const notes = [
    noteRow(1, { tags: ["budget", "q3"], speakers: ["Ana Lopez", "ben", "Cy", "Dee"] }),
    noteRow(2, { imported: "call.txt", seconds: 0, snippet: "", speakers: [] }),
    noteRow(3, { seconds: 0, title: "", speakers: [] }),
  ];
  const dictations = [
    dictation(1, "one two three four five six seven eight"),
    dictation(2, "one two three four five six seven eight nine", { app: null, seconds: null }),
  ];
  const page = await libraryPage(notes, { history_search: { reply: dictations } });
  const notesShown = await page.$$eval("#items .item", (els) =>
    els.map((e) => ({
      title: e.querySelector(".t").textContent,
      meta: e.querySelector(".m").textContent.replace(/^.*? · /, "").replace(/^(Today|Yesterday).*$/, ""),
      snippet: e.querySelector(".s") ? e.querySelector(".s").textContent : null,
      tags: [...e.querySelectorAll(".row-tags .tag")].map((t) => t.dataset.tag),
      dots: [...e.querySelectorAll(".dots i")].map((d) => d.textContent),
    })),
  );
  assert.deepEqual(notesShown[0].tags, ["budget", "q3"]);
  assert.deepEqual(notesShown[0].dots, ["A", "B", "C"], "the first three speakers");
  assert.equal(notesShown[0].snippet, "What was said in meeting 1");
  assert.equal(notesShown[1].snippet, null);
  assert.equal(notesShown[2].title, "Untitled");
  const lengths = await page.$$eval("#items .item .m", (els) => els.map((m) => m.textContent.split(" · ").length));
  assert.deepEqual(lengths, [2, 1, 2], "an imported note of length 0 shows no length");
  assert.match(await page.textContent('#items [data-k="notes:3"] .m'), / · 0:00$/);

  await page.click("#nav-dictations");
  await page.until(() => document.querySelector("#items [data-dictation]"));
  const shown = await page.$$eval("#items .item", (els) =>
    els.map((e) => [e.querySelector(".t").textContent, e.querySelector(".m").textContent.split(" · ").slice(1)]),
  );
  assert.deepEqual(shown, [
    ["one two three four five six seven eight", ["Google Chrome", "0:04"]],
    ["one two three four five six seven eight…", []],
  ]);
  const [[, args]] = await page.calls("history_search");
  assert.deepEqual(args, { query: { text: "", fromMs: null, toMs: null, limit: 500 } });
  assert.deepEqual(
    await page.evaluate(() => [!$("dictation-tools").hidden, !$("export-group").hidden, $("doc").textContent]),
    [true, true, "DictationsEverything you dictate with Ctrl+Super+Space, if history is on."],
  );
  assert.equal(await page.evaluate(() => appName("some_app--name")), "Some App Name");
  await page.context().close();
});

test("empty lists say why, and history off offers to turn it on", async () => {
  const page = await libraryPage([], {
    save_settings: { reply: stateView({ history: true }) },
    history_search: { reply: [] },
  });
  assert.equal(await page.textContent("#items"), "No notes yet. Press Take notes to record a meeting.");
  assert.equal(await page.textContent("#doc h2"), "No notes yet");
  await page.evaluate(() => render({ ...state, history: false }));
  await page.click("#nav-dictations");
  await page.until(() => $("history-on"));
  assert.equal(
    await page.textContent("#items"),
    "Dictation history is off. Turn it on to keep what you dictate here, on this computer only.",
  );
  assert.equal(await page.$eval("#dictation-tools", (e) => e.hidden), true);
  assert.equal((await page.calls("history_search")).length, 0, "nothing is asked while history is off");
  await page.click("#history-on");
  await page.until(() => $("items").textContent === "Nothing dictated yet.");
  const [[, args]] = await page.calls("save_settings");
  assert.deepEqual(args.form, settingsForm());
  await page.context().close();
});

test("the blank page's words follow the list as notes arrive in an empty library and leave it", async () => {
  // Another copy of the program or a tool that writes the store tells all three; a note taken
  // or imported here tells the library's change alone.
  const cases = [
    { name: "from another program", events: ["library-changed", "history-changed", "library-changed-elsewhere"] },
    { name: "from this program", events: ["library-changed"] },
  ];
  for (const c of cases) {
    const page = await libraryPage([]);
    assert.equal(await page.textContent("#doc h2"), "No notes yet", c.name);
    const arrive = async (rows) => {
      await page.answer("library_list", { reply: rows });
      for (const e of c.events) await page.push(e, null);
      await page.until((n) => $("items").querySelectorAll(".item").length === n, rows.length);
      return { list: await page.textContent("#items"), blank: await page.textContent("#doc h2") };
    };
    const first = await arrive([noteRow(1)]);
    assert.equal(first.blank, "Pick a note", c.name);
    assert.match(first.list, /Meeting 1/, c.name);
    const gone = await arrive([]);
    assert.deepEqual(gone, { list: "No notes yet. Press Take notes to record a meeting.", blank: "No notes yet" }, c.name);
    assert.deepEqual(page.problems, [], c.name);
    await page.context().close();
  }
});

test("a tag filters the notes and clicking it again clears it; the count keeps the whole number", async () => {
  const page = await libraryPage(NOTES, { library_tags: { reply: ["budget"] } });
  await page.answer("library_list", { reply: [] });
  await page.click('#side-tags [data-tag="budget"]');
  await page.until(() => $("items").textContent === "No notes match.");
  assert.equal(await page.$eval('#side-tags [data-tag="budget"]', (t) => [t.className, t.dataset.tip].join("|")), "tag on|Clear the tag filter");
  assert.equal(await page.textContent("#count-notes"), "3");
  await page.answer("library_list", { reply: NOTES });
  await page.click('#side-tags [data-tag="budget"]');
  await page.until(() => document.querySelectorAll("#items .item").length === 3);
  const tags = (await page.calls("library_list")).map(([, a]) => a.query.tag);
  assert.deepEqual(tags, [null, "budget", null]);
  // A tag in a row filters too, from another section as well.
  await page.click("#nav-dictations");
  await page.until(() => ui.section === "dictations" && !document.querySelector("#items [data-note]"));
  await page.evaluate(() => setTag("budget"));
  await page.until(() => ui.section === "notes" && ui.tag === "budget");
  await page.context().close();
});

test("while notes are taken the recording row comes first, and alone in an empty library", async () => {
  const live = notesState({ phase: "recording", title: "", started_ms: Date.now() - 5000, seconds: 5 });
  const page = await libraryPage([noteRow(9, { state: "recording" })], { notes_state: { reply: live } });
  await page.until(() => ui.selected && ui.selected.kind === "live");
  assert.deepEqual(
    await page.$$eval("#items .item", (els) => els.map((e) => [e.dataset.k, e.textContent, e.classList.contains("on")])),
    [["notes:live", "Taking notesNow · recordingListening…", true]],
  );
  await page.push("notes-state", { ...live, phase: "sending", chunks: [{ seq: 0, offset: 0, text: "Hello all" }] });
  assert.equal(await page.textContent("#items .item"), "Taking notesNow · sendingHello all");
  await page.context().close();
});

test("rows that arrive enter, and a row that opens turns on; the rest stay still", async () => {
  const page = await libraryPage(NOTES);
  await page.waitForTimeout(250);
  await page.answer("library_list", { reply: [noteRow(0), ...NOTES] });
  await page.push("library-changed", null);
  await page.until(() => document.querySelectorAll("#items .item").length === 4);
  const motion = (els) =>
    els.map((e) => ["fresh", "turn-on", "turn-off"].filter((c) => e.classList.contains(c)).join(" "));
  assert.deepEqual(await page.$$eval("#items .item", motion), ["fresh", "", "", ""]);
  await page.waitForTimeout(250);
  await page.click('#items [data-k="notes:2"]');
  await page.until(() => ui.note && ui.note.id === 2);
  assert.deepEqual(await page.$$eval("#items .item", motion), ["", "turn-off", "turn-on", ""]);
  await page.context().close();
});

test("a long list draws as it is reached, keeps its rows when reloaded, and a click touches only the rows it marks", async () => {
  const rows = Array.from({ length: 300 }, (_, i) => noteRow(i + 1));
  const replies = Object.fromEntries(rows.map((r) => [r.id, note(r.id)]));
  const page = await libraryPage(rows, { library_get: { by: "id", replies } });
  await page.until(() => ui.note && ui.note.id === 1);
  const drawn = () => page.evaluate(() => [...document.querySelectorAll("#items .item")].map((e) => e.dataset.k));
  const first = await drawn();
  assert.ok(first.length >= 10 && first.length < 300, `${first.length} rows drawn at first`);
  assert.deepEqual(first, rows.slice(0, first.length).map((r) => `notes:${r.id}`));
  await page.until(() => $("count-notes").textContent === "300");

  // A click changes the marks of the row it leaves and the row it opens, and nothing else.
  await page.until(() => !document.querySelector("#items .item.fresh"));
  await page.evaluate(() => {
    window.__touched = new Set();
    new MutationObserver((changes) => {
      for (const c of changes) {
        const row = c.target.closest("[data-k]");
        window.__touched.add(c.type === "childList" ? "redrawn" : row ? row.dataset.k : c.target.id);
      }
    }).observe($("items"), { subtree: true, childList: true, attributes: true });
  });
  await page.click('#items [data-k="notes:3"]');
  await page.until(() => ui.note && ui.note.id === 3);
  assert.deepEqual(await page.evaluate(() => [...window.__touched].sort()), ["notes:1", "notes:3"]);

  // The arrow past the last row drawn opens the next one, drawn for it.
  const last = first.length;
  await page.click(`#items [data-k="notes:${last}"]`);
  await page.until((id) => ui.note && ui.note.id === id, last);
  await page.keyboard.press("ArrowDown");
  await page.until((id) => ui.note && ui.note.id === id, last + 1);
  assert.equal(await page.evaluate(() => document.querySelector("#items .item.on").dataset.k), `notes:${last + 1}`);
  // Scrolled to its end, the list draws on.
  const before = (await drawn()).length;
  await page.evaluate(() => {
    $("items").scrollTop = $("items").scrollHeight;
  });
  await page.until((n) => document.querySelectorAll("#items .item").length > n, before);
  // End opens the last row; a reload keeps every row drawn and the open one marked.
  await page.keyboard.press("End");
  await page.until(() => ui.note && ui.note.id === 300);
  assert.equal((await drawn()).length, 300);
  await page.evaluate(() => {
    document.querySelector("#items .item").dataset.old = "1";
  });
  await page.push("library-changed", null);
  await page.until(() => !document.querySelector("#items .item[data-old]"));
  assert.equal((await drawn()).length, 300);
  assert.equal(await page.evaluate(() => document.querySelector("#items .item.on").dataset.k), "notes:300");
  await page.context().close();
});

test("start-up reads a first screenful and opens its first note before the rest of the list, which joins the rows drawn", async () => {
  const rows = Array.from({ length: 150 }, (_, i) => noteRow(i + 1));
  const cases = [
    { name: "the same first rows", whole: rows, top: "notes:1", removed: 0 },
    { name: "a note added meanwhile", whole: [noteRow(151), ...rows], top: "notes:151", removed: 60 },
  ];
  const init = () => {
    window.__removed = 0;
    new MutationObserver((changes) => {
      for (const c of changes) for (const n of c.removedNodes) if (n.classList && n.classList.contains("item")) window.__removed++;
    }).observe(document, { subtree: true, childList: true });
  };
  const replies = Object.fromEntries([...rows, noteRow(151)].map((r) => [r.id, note(r.id)]));
  for (const c of cases) {
    const lists = { by: "limit", replies: { 60: rows.slice(0, 60), undefined: c.whole } };
    const page = await libraryPage(rows, { library_list: lists, library_get: { by: "id", replies } }, { init });
    await page.until((n) => $("count-notes").textContent === String(n), c.whole.length);
    const order = await page.evaluate(() =>
      window.__standin.calls
        .filter((x) => ["library_list", "library_get", "library_tags"].includes(x.cmd))
        .map((x) => (x.cmd === "library_list" ? `list ${x.args.limit || "all"}` : x.cmd === "library_get" ? `get ${x.args.id}` : "tags")),
    );
    assert.deepEqual(order, ["list 60", "get 1", "list all", "tags"], c.name);
    const shown = await page.evaluate(() => ({
      top: document.querySelector("#items .item").dataset.k,
      open: document.querySelector("#items .item.on").dataset.k,
      removed: window.__removed,
      more: !!document.querySelector("#items .more-rows"),
    }));
    assert.deepEqual(shown, { top: c.top, open: "notes:1", removed: c.removed, more: true }, c.name);
    await page.context().close();
  }
});

test("Shift and Ctrl pick rows; the bar counts them, and the right side says what Delete does", async () => {
  const page = await libraryPage([noteRow(1), noteRow(2), noteRow(3), noteRow(4)]);
  await page.until(() => ui.note && ui.note.id === 1);
  // Ctrl+click on the open row with nothing picked leaves it open and nothing picked.
  await page.click('#items [data-note="1"]', { modifiers: ["Control"] });
  assert.deepEqual(await page.evaluate(() => [ui.picks.size, ui.selected.id, $("select-bar").hidden]), [0, 1, true]);
  await page.click('#items [data-note="3"]', { modifiers: ["Shift"] });
  const picked = () => page.$$eval("#items .picked", (els) => els.map((e) => Number(e.dataset.note)));
  assert.deepEqual(await picked(), [1, 2, 3]);
  assert.deepEqual(
    await page.evaluate(() => [$("select-text").textContent, $("doc").textContent, $("toolbar").hidden]),
    ["3 selected", "3 notes selectedDelete removes them for good. Esc keeps them all.", true],
  );
  await page.click('#items [data-note="2"]', { modifiers: ["Control"] });
  assert.deepEqual(await picked(), [1, 3]);
  assert.equal((await page.calls("library_get")).length, 1, "picking opens nothing");
  // A reload that keeps one pick ends picking.
  await page.answer("library_list", { reply: [noteRow(2), noteRow(3), noteRow(4)] });
  await page.push("library-changed", null);
  await page.until(() => document.querySelectorAll("#items .item").length === 3);
  assert.deepEqual(await page.evaluate(() => [ui.picks.size, $("select-bar").hidden, $("toolbar").hidden]), [0, true, false]);
  // The open note is gone from the list, so the first pick only opens its row. Picks end
  // with a change of section and never mix kinds.
  await page.click('#items [data-note="2"]', { modifiers: ["Control"] });
  await page.until(() => ui.note && ui.note.id === 2);
  await page.click('#items [data-note="3"]', { modifiers: ["Control"] });
  assert.deepEqual(await page.evaluate(() => [...ui.picks].sort()), [2, 3]);
  await page.click("#nav-dictations");
  assert.deepEqual(await page.evaluate(() => [ui.picks.size, ui.pickKind, $("select-bar").hidden]), [0, null, true]);
  await page.context().close();
});

test("Shift with nothing open opens the clicked row; Clear opens the highlighted one", async () => {
  const page = await libraryPage([], {});
  await page.answer("library_list", { reply: [noteRow(1), noteRow(2), noteRow(3)] });
  await page.push("library-changed", null);
  await page.until(() => document.querySelectorAll("#items .item").length === 3);
  await page.click('#items [data-note="2"]', { modifiers: ["Shift"] });
  await page.until(() => ui.note && ui.note.id === 2);
  assert.equal(await page.evaluate(() => ui.picks.size), 0);
  await page.evaluate(() => pickAll());
  assert.equal(await page.textContent("#select-text"), "3 selected");
  await page.evaluate(() => pickStep(1));
  assert.deepEqual(await page.evaluate(() => [...ui.picks]), [1, 2, 3]);
  // The step moved the highlight to the third row; Clear opens it.
  await page.click("#select-clear");
  await page.until(() => ui.note && ui.note.id === 3);
  assert.deepEqual(await page.evaluate(() => [ui.picks.size, $("select-bar").hidden]), [0, true]);
  await page.context().close();
});

test("of two list loads under way only the later one is drawn", async () => {
  const page = await libraryPage(NOTES);
  await page.answer("library_list", { hold: true });
  await page.push("library-changed", null);
  await page.push("library-changed", null);
  await page.until(() => window.__standin.heldCount() === 2);
  await page.evaluate((rows) => window.__standin.answer(1, true, rows), [noteRow(7)]);
  await page.until(() => document.querySelectorAll("#items .item").length === 1);
  await page.evaluate((rows) => window.__standin.answer(0, true, rows), [noteRow(5), noteRow(6)]);
  await page.settle();
  assert.deepEqual(await page.$$eval("#items .item", (els) => els.map((e) => e.dataset.k)), ["notes:7"]);
  await page.context().close();
});

test("a list that can't be read says so in the list, keeps the rows held, and comes back by itself", async () => {
  const FULL =
    "Couldn't read your notes: the disk is full. They are kept on disk; free some disk space and the list comes back by itself.";
  const cases = [
    { name: "at start", rows: [], held: [] },
    { name: "after rows were drawn", rows: NOTES, held: ["notes:1", "notes:2", "notes:3"] },
  ];
  for (const c of cases) {
    const page = await h.openPage(server.origin, "/index.html", "main", {
      commands: libraryCommands(stateView(), c.rows, { library_get: OPEN }),
    });
    await page.until(() => ui.ready && !document.querySelector("#items .skeleton"));
    await page.answer("library_list", { reject: FULL });
    if (c.rows.length) await page.push("library-changed", null);
    else await page.evaluate(() => loadList());
    await page.until(() => !$("error").hidden);
    assert.equal(await page.textContent("#error-text"), FULL, c.name);
    assert.equal(await page.$eval("#items", (e) => e.getAttribute("aria-busy")), null, c.name);
    assert.deepEqual(await page.$$eval("#items .item", (els) => els.map((e) => e.dataset.k)), c.held, c.name);
    if (!c.rows.length) {
      assert.equal(await page.textContent("#items"), FULL, c.name);
      assert.equal(await page.textContent("#doc h2"), "Your notes can't be read just now", c.name);
    }
    // Room is made: the next read, which nobody asks for, brings the list back and clears the banner.
    await page.answer("library_list", { reply: [noteRow(4), ...NOTES] });
    await page.until(() => document.querySelectorAll("#items .item").length === 4 && $("error").hidden);
    for (const at of ["#items", "#doc"]) assert.doesNotMatch(await page.textContent(at), /Couldn't read|can't be read/, `${c.name} ${at}`);
    await page.context().close();
  }
});

// The sentences the commands answer when the disk is full, of what each reads.
const fullDisk = (what, kept, back) => `Couldn't read ${what}: the disk is full. ${kept} kept on disk; free some disk space and ${back}.`;
const TAGS_FULL = fullDisk("your tags", "They are", "they come back by themselves");
const TODOS_FULL = fullDisk("your to-dos", "They are", "they come back by themselves");
const NOTE_FULL = fullDisk("this note", "It is", "it comes back by itself");

test("the library's other reads that fail say why, keep what is drawn, and come back by themselves", async () => {
  const marked = (n) => note(1, { tags: ["budget"], bookmarks: [...Array(n)].map((_, i) => ({ id: i + 1, at: 3 + i, label: "" })) });
  const page = await libraryPage(NOTES, {
    library_tags: { reply: ["budget", "q3"] },
    todo_open_count: { reply: 2 },
    library_get: { by: "id", replies: { 1: marked(1), 2: note(2), 3: note(3) } },
  });
  const drawn = () =>
    page.evaluate(() => ({
      tags: [...$("side-tags").querySelectorAll(".tag")].map((t) => t.dataset.tag),
      todos: $("count-todos").textContent,
      note: $("title") && $("title").textContent,
      bookmarks: $("doc").querySelectorAll("[data-bm]").length,
      rows: $("items").querySelectorAll(".item").length,
    }));
  await page.until(() => ui.note && $("count-todos").textContent === "2" && $("side-tags").children.length === 2 && $("doc").querySelector("[data-bm]"));
  const before = await drawn();
  // Opened by the page's start, the note was read once, not as a read made again by itself.
  assert.deepEqual(await page.calls("library_get"), [["library_get", { id: 1 }]]);
  // The disk fills: the tags, the to-dos' count and the open note, read again for changes told
  // by events, fail; the list still reads.
  await page.answer("library_tags", { reject: TAGS_FULL });
  await page.answer("todo_open_count", { reject: TODOS_FULL });
  await page.answer("library_get", { reject: NOTE_FULL });
  await page.push("library-changed", null);
  await page.push("library-changed-elsewhere", null);
  await page.until(() => $("side-tags").querySelector(".read-failed") && !$("error").hidden);
  assert.equal(await page.textContent("#side-tags .read-failed"), TAGS_FULL);
  assert.equal(await page.evaluate(() => $("tags-group").hidden), false);
  assert.deepEqual(await drawn(), before);
  // The count and the note have no place of their own: the banner tells the first of them.
  assert.ok([TODOS_FULL, NOTE_FULL].includes(await page.textContent("#error-text")), await page.textContent("#error-text"));
  // Room is made: the next reads, which nobody asks for, bring everything back as it now is.
  await page.answer("library_tags", { reply: ["budget", "q3", "launch"] });
  await page.answer("todo_open_count", { reply: 3 });
  await page.answer("library_get", { by: "id", replies: { 1: marked(2), 2: note(2), 3: note(3) } });
  await page.until(() => $("error").hidden && !$("side-tags").querySelector(".read-failed") && $("count-todos").textContent === "3");
  await page.until(() => $("doc").querySelectorAll("[data-bm]").length === 2);
  assert.deepEqual(await drawn(), { ...before, tags: ["budget", "q3", "launch"], todos: "3", bookmarks: 2 });
  await page.context().close();
});

test("at start every read that fails says why in its place, and all come back on one timer", async () => {
  const FULL = fullDisk("your notes", "They are", "the list comes back by itself");
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), [], {
      library_list: { reject: FULL },
      library_tags: { reject: TAGS_FULL },
      todo_open_count: { reject: TODOS_FULL },
      library_get: OPEN,
    }),
  });
  await page.until(() => ui.ready && $("side-tags").querySelector(".read-failed") && $("items").querySelector(".read-failed"));
  assert.equal(await page.textContent("#side-tags .read-failed"), TAGS_FULL);
  assert.equal(await page.textContent("#items"), FULL);
  assert.equal(await page.textContent("#error-text"), FULL);
  // The dictations' and the to-dos' lists say so too, each in its own section, with its own
  // button lit.
  const DICTATIONS_FULL = fullDisk("your dictations", "They are", "the list comes back by itself");
  await page.answer("history_search", { reject: DICTATIONS_FULL });
  await page.answer("todo_list", { reject: TODOS_FULL });
  for (const [section, why] of [
    ["dictations", DICTATIONS_FULL],
    ["todos", TODOS_FULL],
  ]) {
    await page.click(`#nav-${section}`);
    await page.until((s) => ui.section === s && $("items").querySelector(".read-failed"), section);
    assert.equal(await page.textContent("#items"), why, section);
    const lit = await page.evaluate(() => ["notes", "dictations", "todos"].filter((s) => $(`nav-${s}`).classList.contains("on")));
    assert.deepEqual(lit, [section]);
  }
  const asked = (await page.calls("todo_list")).length;
  // Room is made: one round of reads brings the rows, the tags and the count back.
  await page.answer("library_list", { reply: NOTES });
  await page.answer("library_tags", { reply: ["budget"] });
  await page.answer("todo_open_count", { reply: 1 });
  await page.answer("todo_list", { reply: [{ note_id: 1, note_title: "Meeting 1", note_created_ms: Date.now(), source: "mine", key: "7", task: "Book a room", owner: null, due: null, done: false, done_ms: null }] });
  await page.until(() => $("items").querySelectorAll(".item").length === 1 && $("count-todos").textContent === "1" && $("side-tags").querySelector(".tag"));
  assert.ok((await page.calls("todo_list")).length > asked);
  assert.equal(await page.evaluate(() => [$("error").hidden, !!document.querySelector(".read-failed")].join()), "true,false");
  await page.click("#nav-notes");
  await page.until(() => $("items").querySelectorAll(".item").length === 3);
  await page.context().close();
});

test("after an update restart the remembered section, tab, item and player position come back", async () => {
  const view = (over) =>
    JSON.stringify({ section: "notes", selected: { kind: "note", id: 2 }, tab: "transcript", spot: { time: 42, rate: 1.5 }, ...over });
  const cases = [
    { name: "remembered note", stored: view(), back: true, want: ["notes", "transcript", 2, { time: 42, rate: 1.5 }] },
    { name: "gone note opens the first", stored: view({ selected: { kind: "note", id: 8 } }), back: true, want: ["notes", "transcript", 1, null] },
    { name: "an ordinary start ignores it", stored: view(), back: false, want: ["notes", "notes", 1, null] },
    { name: "a foreign value", stored: '{"section":"music"}', back: true, want: ["notes", "notes", 1, null] },
    { name: "not JSON", stored: "{", back: true, want: ["notes", "notes", 1, null] },
  ];
  for (const c of cases) {
    const page = await libraryPage(NOTES, { came_back_after_update: { reply: c.back } }, { storage: { "vesko-view": c.stored } });
    await page.until(() => ui.note);
    const got = await page.evaluate(() => [ui.section, ui.tab, ui.note.id, audioSpots.get(2) || null]);
    assert.deepEqual(got, c.want, c.name);
    await page.context().close();
  }
  // A remembered dictation in its own section.
  const page = await libraryPage(NOTES, {
    came_back_after_update: { reply: true },
    history_search: { reply: [dictation(4, "Hello there")] },
  }, { storage: { "vesko-view": JSON.stringify({ section: "dictations", selected: { kind: "dictation", id: 4 }, tab: "notes", spot: null }) } });
  await page.until(() => ui.dictation);
  assert.deepEqual(await page.evaluate(() => [ui.section, ui.dictation.id, $("doc").querySelector(".dictation-text").textContent]), [
    "dictations",
    4,
    "Hello there",
  ]);
  await page.context().close();
});

test("while the library is updated the window shows how far it is and takes no input", async () => {
  const page = await libraryPage();
  await page.push("library-updating", { done: 0, total: 2000, finished: false });
  await page.until(() => !$("updating").hidden);
  await page.push("library-updating", { done: 750, total: 2000, finished: false });
  await page.until(() => $("updating-count").textContent === "750 of 2000 notes");
  assert.equal(await page.$eval("#updating-title", (e) => e.textContent), "Updating your library…");
  assert.equal(await page.evaluate(() => [$("updating-bar").value, $("updating-bar").max].join()), "750,2000");
  // Nothing behind it can be clicked or typed into.
  assert.equal(await page.evaluate(() => $("app").inert && $("error").inert), true);
  await page.locator("#nav-dictations").click({ timeout: 500 }).then(
    () => assert.fail("a click went through"),
    () => {},
  );
  assert.equal(await page.evaluate(() => ui.section), "notes");

  await page.push("library-updating", { done: 2000, total: 2000, finished: true });
  await page.until(() => $("updating").hidden && !$("app").inert);
  await page.locator("#nav-dictations").click();
  await page.until(() => ui.section === "dictations");
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

// The library lists at most 2,000 notes; the sidebar showed "2000" for a larger one.
test("the sidebar counts a library longer than the list from the store, and a shorter one from its rows", async () => {
  const full = Array.from({ length: 2000 }, (_, i) => noteRow(i + 1));
  const lists = { by: "limit", replies: { 60: full.slice(0, 60), undefined: full } };
  const page = await libraryPage(full, { library_list: lists, library_count_before: { reply: 2437 } });
  await page.until(() => $("count-notes").textContent === "2437");
  assert.deepEqual(await page.calls("library_count_before"), [["library_count_before", { beforeMs: null }]]);
  // A count that can't be read keeps the one drawn, says why in the banner, and is read again.
  const COUNT_FULL = fullDisk("how many notes you have", "Your notes are", "they can be counted again");
  await page.answer("library_count_before", { reject: COUNT_FULL });
  await page.push("library-changed", null);
  await page.until((why) => !$("error").hidden && $("error-text").textContent === why, COUNT_FULL);
  assert.equal(await page.textContent("#count-notes"), "2437");
  await page.answer("library_count_before", { reply: 2440 });
  await page.until(() => $("count-notes").textContent === "2440" && $("error").hidden);
  await page.context().close();
  const short = await libraryPage(NOTES, { library_count_before: { reply: 99 } });
  await short.until((n) => $("count-notes").textContent === String(n), NOTES.length);
  assert.deepEqual(await short.calls("library_count_before"), []);
  await short.context().close();
});
