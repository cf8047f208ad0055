// Deleting, exporting and sharing in the main window: the toolbar, the armed delete and the
// delete menu, picks and older items, what is said after a delete and which row opens next,
// the share menu, the copies, and the dictation export.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, noteRow, note, dictation, libraryCommands, wav } = require("./fixtures");

const server = h.useBrowser({}, { "/rec.wav": { type: "audio/wav", body: wav(1) } });

const SUMMARY = { summary: "Travel gets cut.", key_points: ["Over budget"], suggested_tags: [], sections: [], actions_heading: "", style: "general" };
const NOTES = {
  1: note(1, { audio_path: "/n/1.wav", summary: SUMMARY }),
  2: note(2),
  3: note(3, { transcript_path: null }),
};

async function mainPage(extra = {}, rows = [noteRow(1, { has_audio: true }), noteRow(2), noteRow(3)], options = {}) {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), rows, {
      library_get: { by: "id", replies: NOTES, missing: "That note doesn't exist any more." },
      note_audio_url: { reject: "no" },
      copy_text: { reply: null },
      notes_open: { reply: null },
      ...extra,
    }),
    ...options,
  });
  await page.until(() => ui.note && $("title"));
  return page;
}

const open = (page, id) =>
  page.evaluate((n) => select({ kind: "note", id: n }), id).then(() => page.until((n) => ui.note && ui.note.id === n, id));

test("the toolbar shows what the open note offers", async () => {
  const page = await mainPage();
  const bar = () =>
    page.evaluate(() => ["tb-copy", "tb-share", "tb-file", "tb-folder", "tb-delete"].filter((id) => !$(id).hidden && !$("toolbar").hidden));
  assert.deepEqual(await bar(), ["tb-copy", "tb-share", "tb-file", "tb-folder", "tb-delete"]);
  assert.equal(await page.$eval("#tb-delete", (b) => [b.dataset.tip, b.getAttribute("aria-haspopup")].join("|")), "Delete recording or note (Del)|menu");
  await open(page, 3);
  assert.deepEqual(await bar(), ["tb-copy", "tb-share", "tb-folder", "tb-delete"]);
  await page.evaluate(() => {
    ui.note.state = "unprocessed";
    renderDetail();
  });
  assert.deepEqual(await bar(), ["tb-copy", "tb-folder", "tb-delete"]);
  await page.click("#tb-folder");
  await open(page, 2);
  await page.click("#tb-file");
  assert.deepEqual((await page.calls("notes_open")).map(([, a]) => a.path), [null, "/home/dana/Documents/Vesko Notes/Meeting 2.md"]);
  await page.context().close();
});

test("a note without a recording is deleted by two clicks; the next row opens and the rows slide", async () => {
  const page = await mainPage({ library_delete: { reply: { count: 1, ids: [2], recordings: 0, files_left: 0 } } });
  await open(page, 2);
  await page.click("#tb-delete");
  const armed = await page.evaluate(() => [
    $("tb-delete").classList.contains("armed"),
    $("tb-confirm").hidden,
    $("tb-confirm").dataset.tip,
    $("tb-delete").dataset.tip,
  ]);
  assert.deepEqual(armed, [true, false, "Deletes this note for good, with its transcript file.", "Click again to delete, with its transcript file"]);
  await page.answer("library_list", { reply: [noteRow(1, { has_audio: true }), noteRow(3)] });
  await page.click("#tb-delete");
  await page.until(() => ui.note && ui.note.id === 3 && document.querySelectorAll("#items .item").length === 2);
  assert.deepEqual(await page.calls("library_delete"), [["library_delete", { ids: [2] }]]);
  assert.equal(await page.textContent(".toast"), "Deleted 1 note");
  await page.context().close();
});

test("an armed delete disarms after 5 seconds or at a click elsewhere, and deletes nothing", async () => {
  const page = await mainPage({ library_delete: { reply: { count: 1, ids: [2], recordings: 0, files_left: 0 } } }, undefined, { clock: true });
  await open(page, 2);
  await page.click("#tb-delete");
  await page.clock.runFor(4900);
  assert.equal(await page.$eval("#tb-delete", (b) => b.classList.contains("armed")), true);
  await page.clock.runFor(200);
  assert.deepEqual(await page.evaluate(() => [$("tb-delete").classList.contains("armed"), $("tb-confirm").hidden, $("tb-delete").dataset.tip]), [
    false,
    true,
    "Delete (Del)",
  ]);
  await page.click("#tb-delete");
  await page.click("#doc h1");
  assert.equal(await page.$eval("#tb-delete", (b) => b.classList.contains("armed")), false);
  assert.deepEqual(await page.calls("library_delete"), []);
  await page.context().close();
});

test("a note with a recording opens the delete menu; an item arms, then deletes what it names", async () => {
  const page = await mainPage({
    library_delete_recording: { reply: note(1, { audio_path: null, summary: SUMMARY }) },
    library_delete: { reply: { count: 1, ids: [1], recordings: 0, files_left: 0 } },
  });
  await page.click("#tb-delete");
  assert.deepEqual(
    await page.evaluate(() => [!$("del-pop").hidden, document.activeElement.dataset.del, $("del-item-text").textContent]),
    [true, "audio", "Deletes it for good, with its summary, transcript file and recording."],
  );
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.del), "item");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.del), "audio", "wraps around");
  await page.keyboard.press("Escape");
  assert.deepEqual(await page.evaluate(() => [$("del-pop").hidden, document.activeElement.id]), [true, "tb-delete"]);
  await page.click("#tb-delete");
  await page.click('[data-del="audio"]');
  assert.equal(await page.textContent('[data-del="audio"] b'), "Click again to delete the recording");
  await page.click('[data-del="audio"]');
  await page.until(() => ui.note && !ui.note.audio_path && $("del-pop").hidden);
  assert.deepEqual(await page.calls("library_delete_recording"), [["library_delete_recording", { id: 1 }]]);
  assert.equal(await page.textContent(".toast"), "Recording deleted");
  assert.equal(await page.evaluate(() => [!!$("play"), $("tb-delete").getAttribute("aria-haspopup")].join()), "false,");
  await page.context().close();
});

test("deleting the last row opens the one before it; the only row leaves the blank page", async () => {
  const page = await mainPage({ library_delete: { reply: { count: 1, ids: [3], recordings: 0, files_left: 2 } } });
  await open(page, 3);
  await page.answer("library_list", { reply: [noteRow(1, { has_audio: true }), noteRow(2)] });
  await page.click("#tb-delete");
  await page.click("#tb-delete");
  await page.until(() => ui.note && ui.note.id === 2);
  assert.equal(await page.textContent("#error"), "Deleted 1 note, but 2 files couldn't be removed. Look in the Vesko Notes folder.");
  await page.context().close();

  const only = await mainPage({ library_delete: { reply: { count: 1, ids: [2], recordings: 0, files_left: 0 } } }, [noteRow(2)]);
  await only.answer("library_list", { reply: [] });
  await only.click("#tb-delete");
  await only.click("#tb-delete");
  await only.until(() => !ui.selected && $("toolbar").hidden && $("doc").textContent.startsWith("No notes yet"));
  await only.context().close();
});

test("deleting picks asks first, with what goes with them", async () => {
  const rows = [noteRow(1, { has_audio: true }), noteRow(2), noteRow(3)];
  const page = await mainPage({ library_delete: { reply: { count: 3, ids: [], recordings: 0, files_left: 0 } } }, rows);
  await page.evaluate(() => pickAll());
  await page.click("#select-delete");
  assert.deepEqual(await page.evaluate(() => [$("select-text").textContent, document.activeElement.id, $("select-actions").hidden]), [
    "Delete 3 notes for good? Their summaries, transcript files and 1 recording are deleted too.",
    "select-confirm-yes",
    true,
  ]);
  await page.click("#select-confirm-no");
  assert.deepEqual(await page.evaluate(() => [$("select-text").textContent, document.activeElement.id]), ["3 selected", "select-delete"]);
  await page.evaluate(() => {
    ui.rows[0].has_audio = false;
  });
  await page.click("#select-delete");
  assert.equal(await page.textContent("#select-text"), "Delete 3 notes for good? Their summaries and transcript files are deleted too.");
  await page.answer("library_list", { reply: [] });
  await page.click("#select-confirm-yes");
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "library_delete"));
  await page.until(() => $("select-bar").hidden && !ui.selected);
  assert.deepEqual((await page.calls("library_delete"))[0][1].ids.sort(), [1, 2, 3]);
  assert.equal(await page.textContent(".toast"), "Deleted 3 notes");
  await page.context().close();
});

test("deleting older items counts first and asks in words", async () => {
  const cases = [
    { section: "notes", choice: "7", count: { library_count_before: { reply: 4 } }, want: "Delete 4 notes older than a week for good? Their summaries, transcript files and recordings are deleted too." },
    { section: "notes", choice: "all", count: { library_count_before: { reply: 1 } }, want: "Delete all 1 note for good? Their summaries, transcript files and recordings are deleted too." },
    { section: "notes", choice: "30", count: { library_count_before: { reply: 0 } }, toast: "No notes that old" },
    { section: "dictations", choice: "90", count: { history_count_before: { reply: { dictations: 2, recordings: 0 } } }, want: "Delete 2 dictations older than 90 days for good? Any recordings kept of them are deleted too." },
    { section: "dictations", choice: "all", count: { history_count_before: { reply: { dictations: 0, recordings: 3 } } }, want: "Delete all 3 kept recordings for good?" },
    { section: "dictations", choice: "365", count: { history_count_before: { reply: { dictations: 1, recordings: 1 } } }, want: "Delete 1 dictation and 1 kept recording older than a year for good?" },
  ];
  for (const c of cases) {
    const page = await mainPage({ ...c.count, history_search: { reply: [dictation(1, "hi")] } }, [noteRow(2)]);
    if (c.section === "dictations") {
      await page.click("#nav-dictations");
      await page.until(() => document.querySelector("#items [data-dictation]"));
    }
    const before = await page.evaluate(() => Date.now());
    await page.selectOption("#older", c.choice);
    await page.click("#delete-older");
    if (c.toast) {
      await page.until(() => document.querySelector(".toast"));
      assert.equal(await page.textContent(".toast"), c.toast);
      assert.equal(await page.$eval("#select-bar", (b) => b.hidden), true);
    } else {
      await page.until(() => !$("select-bar").hidden);
      assert.equal(await page.textContent("#select-text"), c.want, JSON.stringify(c));
    }
    const [[, args]] = await page.calls(c.section === "notes" ? "library_count_before" : "history_count_before");
    if (c.choice === "all") assert.equal(args.beforeMs, null);
    else assert.ok(Math.abs(before - Number(c.choice) * 86400000 - args.beforeMs) < 5000);
    await page.context().close();
  }
});

test("deleting everything also makes the command bar forget its recent searches", async () => {
  const page = await mainPage(
    {
      library_count_before: { reply: 2 },
      library_delete_before: { reply: { count: 2, ids: [2, 3], recordings: 0, files_left: 0 } },
    },
    undefined,
    { storage: { "vesko-recent-asks": JSON.stringify([{ q: "budget", ask: false }]) } },
  );
  await page.selectOption("#older", "all");
  await page.click("#delete-older");
  await page.until(() => !$("select-bar").hidden);
  await page.click("#select-confirm-yes");
  await page.until(() => localStorage.getItem("vesko-recent-asks") === null);
  assert.deepEqual(await page.calls("library_delete_before"), [["library_delete_before", { beforeMs: null }]]);
  await page.context().close();
});

test("the share menu saves, copies and e-mails in the chosen format and tells what it hid", async () => {
  const page = await mainPage({
    note_export: { reply: { path: "/home/dana/Meeting 1.md", hidden: 2 } },
    note_render: { reply: { text: "rendered", hidden: 1 } },
    note_email: { reply: { attached: false, hidden: 0 } },
  });
  await page.click("#tb-share-btn");
  assert.deepEqual(await page.evaluate(() => [!$("share-pop").hidden, document.activeElement.dataset.share, $("tb-share-btn").getAttribute("aria-expanded")]), [
    true,
    "save",
    "true",
  ]);
  await page.keyboard.press("ArrowUp");
  assert.equal(await page.evaluate(() => document.activeElement.id), "share-redact");
  await page.keyboard.press("End");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.share), "email");
  await page.keyboard.press("Escape");
  assert.deepEqual(await page.evaluate(() => [$("share-pop").hidden, document.activeElement.id]), [true, "tb-share-btn"]);

  const act = async (kind, redact) => {
    await page.click("#tb-share-btn");
    await page.selectOption("#share-format", "markdown");
    await page.setChecked("#share-redact", redact);
    await page.click(`[data-share="${kind}"]`);
    await page.until(() => document.querySelector(".toast"));
    const text = await page.textContent(".toast");
    await page.evaluate(() => document.querySelector(".toast").remove());
    return text;
  };
  assert.equal(await act("save", true), "Saved to /home/dana/Meeting 1.md (hid 2 numbers and emails)");
  assert.equal(await act("copy", true), "Copied (hid 1 number or email)");
  assert.equal(await act("email", false), "Opened an email with the subject only. Use Save to file… to attach the note.");
  await page.answer("note_email", { reply: { attached: true, hidden: 0 } });
  assert.equal(await act("email", true), "Opening your email app (found nothing to hide)");
  assert.deepEqual((await page.calls("note_export"))[0][1], { id: 1, format: "markdown", redact: true });
  assert.deepEqual((await page.calls("copy_text"))[0][1], { text: "rendered" });
  // A pointer press outside closes the menu without moving the focus.
  await page.click("#tb-share-btn");
  await page.mouse.click(700, 500);
  assert.equal(await page.$eval("#share-pop", (p) => p.hidden), true);
  await page.context().close();
});

test("copies of a note: the whole note, and each tab, including notes typed but not saved", async () => {
  const page = await mainPage({ library_update: { hold: true } });
  await page.click("#mine");
  await page.keyboard.type("Book the hall");
  await page.click("#tb-copy");
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "copy_text"));
  const [[, whole]] = await page.calls("copy_text");
  assert.equal(
    whole.text,
    "Meeting 1\n\nSummary\n\nTravel gets cut.\n\nKey points\n\n- Over budget\n\nMy notes\n\nBook the hall\n\n" +
      "Transcript\n\nAna: Let's start with the budget.\n\nBen: It is ten percent over.\n\nAna: Then we cut travel.",
  );
  assert.equal(await page.textContent(".toast"), "Copied");
  await page.click("#tab-copy");
  await page.until(() => document.querySelector(".toast").textContent === "Summary and notes copied");
  await page.click('[data-tab="transcript"]');
  await page.click("#tab-copy");
  await page.until(() => document.querySelector(".toast").textContent === "Transcript copied");
  await page.context().close();

  const empty = await mainPage({}, [noteRow(2)]);
  await open(empty, 2);
  await empty.evaluate(() => {
    ui.note.segments = [];
    renderNote();
  });
  await empty.click("#tab-copy");
  await empty.until(() => document.querySelector(".toast"));
  assert.equal(await empty.textContent(".toast"), "No summary or notes to copy yet");
  await empty.context().close();
});

test("text forms of a note and joined lists", async () => {
  const page = await mainPage();
  const got = await page.evaluate(() => ({
    lists: [[], ["a"], ["a", "b"], ["a", "b", "c"]].map(joinList),
    summary: plainSummary({
      summary: { ...ui.note.summary, key_points: [], sections: [{ heading: "Decisions", items: [{ text: "Cut travel", at: 75 }, { text: "Hire", at: null }] }, { heading: "Empty", items: [] }] },
      todos: [{ source: "ai", key: "k", task: "Book rooms", owner: null, due: null, done: true, done_ms: 1 }],
    }),
    untitled: plainNote({ title: "", segments: [{ speaker: null, start: 0, end: 1, text: "Hi" }, { text: "  " }], my_notes: "", summary: null, todos: [] }),
  }));
  assert.deepEqual(got.lists, ["", "a", "a and b", "a, b and c"]);
  assert.match(got.summary, /^Summary\n\nTravel gets cut\.\n\nDecisions\n\n- Cut travel \(1:15\)\n- Hire\n\nAction items\n\n.*Book rooms/);
  assert.equal(got.untitled, "Notes\n\nTranscript\n\nHi");
  await page.context().close();
});

test("the dictation history exports oldest first in four formats, safe for spreadsheets", async () => {
  const t = new Date(2025, 2, 7, 9, 5).getTime();
  const list = [
    dictation(1, "=SUM(A1)", { created_ms: t, app: "google-chrome", seconds: 2.25, language: "en" }),
    dictation(2, 'Say "hi"', { created_ms: t + 60000, app: null, seconds: null, language: null }),
  ];
  const page = await mainPage({}, [noteRow(2)]);
  const out = await page.evaluate((l) => Object.fromEntries(["txt", "md", "csv", "json"].map((f) => [f, dictationExport(l, f)])), list);
  assert.equal(out.txt, "[2025-03-07 09:05] google-chrome\n=SUM(A1)\n\n[2025-03-07 09:06]\nSay \"hi\"\n");
  assert.equal(out.md, "# Vesko dictations\n\n**2025-03-07 09:05** · google-chrome\n\n=SUM(A1)\n\n**2025-03-07 09:06**\n\nSay \"hi\"\n");
  assert.equal(
    out.csv,
    'date,app,language,seconds,text\n"2025-03-07 09:05","google-chrome","en","2.3","\'=SUM(A1)"\n"2025-03-07 09:06","","","","Say ""hi"""\n',
  );
  assert.deepEqual(JSON.parse(out.json)[0], { date: new Date(t).toISOString(), app: "google-chrome", language: "en", seconds: 2.25, text: "=SUM(A1)" });
  assert.ok(out.json.startsWith('[\n  {\n    "date"') && out.json.endsWith("]\n"));
  await page.context().close();

  const saving = await mainPage({ history_search: { reply: [list[1], list[0]] }, save_export: { reply: "/home/dana/Downloads/x.csv" } }, [noteRow(2)]);
  await saving.click("#nav-dictations");
  await saving.until(() => !$("export-group").hidden);
  await saving.selectOption("#export-format", "csv");
  await saving.click("#export");
  await saving.until(() => document.querySelector(".toast"));
  assert.equal(await saving.textContent(".toast"), "Saved 2 to /home/dana/Downloads/x.csv");
  const [[, args]] = await saving.calls("save_export");
  assert.match(args.name, /^Vesko dictations \d{4}-\d\d-\d\d\.csv$/);
  assert.ok(args.contents.indexOf("=SUM") < args.contents.indexOf("Say"), "oldest first");
  const calls = await saving.calls("history_search");
  assert.deepEqual(calls[calls.length - 1][1], { query: { text: "", fromMs: null, toMs: null, all: true } });
  await saving.context().close();
});

test("the open note deleted by another program leaves the list and the right side without an error", async () => {
  const page = await mainPage();
  await open(page, 2);
  // The store answers null for a note that is gone; the list no longer has it.
  await page.answer("library_get", { by: "id", replies: { ...NOTES, 2: null } });
  await page.answer("library_list", { reply: [noteRow(1, { has_audio: true }), noteRow(3)] });
  await page.push("library-changed");
  await page.push("library-changed-elsewhere");
  await page.until(() => !ui.note && !document.querySelector('[data-note="2"]') && document.querySelector('[data-note="3"]'));
  assert.equal(await page.$eval("#doc", (d) => d.querySelector(".blank h2")?.textContent), "Pick a note");
  assert.equal(await page.evaluate(() => ui.selected), null);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

// Seen in use: right after a note's recording had played to its end, "Click again to delete
// the note" did nothing, however often it was clicked. Tearing the player down can hold the
// page for as long as the sound server takes to answer (seconds, or until it comes back), so
// the player here notes when it is paused and unloaded, and what the page showed then: the
// delete must be on its way before either, and its outcome drawn before the unload.
for (const { item, cmd, args, reply, rows, shown } of [
  {
    item: "item",
    cmd: "library_delete",
    args: { ids: [1] },
    reply: { count: 1, ids: [1], recordings: 0, files_left: 0 },
    rows: [noteRow(2), noteRow(3)],
    shown: { note: 2, player: false, toast: "Deleted 1 note" },
  },
  {
    item: "audio",
    cmd: "library_delete_recording",
    args: { id: 1 },
    reply: note(1, { audio_path: null, summary: SUMMARY }),
    rows: [noteRow(1), noteRow(2), noteRow(3)],
    shown: { note: 1, player: false, toast: "Recording deleted" },
  },
])
  test(`a note whose recording played to its end: its menu's "${item}" goes out before the player is let go, and is drawn before it is torn down`, async () => {
    const page = await mainPage({ note_audio_url: { reply: `${server.origin}/rec.wav` }, [cmd]: { reply } });
    await page.until(() => audio.el && audio.el.src);
    await page.click("#play");
    await page.until(() => audio.el.ended);
    await page.evaluate(() => {
      const el = audio.el;
      window.__player = el;
      for (const name of ["pause", "load"]) {
        const own = el[name].bind(el);
        el[name] = () => {
          const toast = document.querySelector(".toast");
          const shown = { note: ui.note && ui.note.id, player: !!$("play"), toast: toast && toast.textContent };
          window.__standin.calls.push({ cmd: `player ${name}`, args: shown });
          return own();
        };
      }
    });
    await page.click("#tb-delete");
    await page.click(`[data-del="${item}"]`);
    assert.match(await page.textContent(`[data-del="${item}"] b`), /^Click again to delete the /);
    await page.answer("library_list", { reply: rows });
    await page.click(`[data-del="${item}"]`);
    await page.until(() => !window.__player.isConnected);
    const order = (await page.calls()).map(([c]) => c).filter((c) => c === cmd || c.startsWith("player "));
    assert.deepEqual(order, [cmd, "player pause", "player load"]);
    assert.deepEqual((await page.calls(cmd))[0][1], args);
    assert.deepEqual((await page.calls("player load"))[0][1], shown);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
