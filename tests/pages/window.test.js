// The main window as a user meets it: items opened in another section are drawn whole, the
// error banner keeps clear of the controls and goes away, the keyboard reaches the guide's
// hotkey after a keyboard sign-in and the to-do boxes inside a note, and playing a recording
// counts as use of the window.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, noteRow, note, dictation, libraryCommands, searchableLibrary, NO_MATCHES, mainCommands, wav } = require("./fixtures");

const server = h.useBrowser({}, { "/rec.wav": { type: "audio/wav", body: wav(3) } });

const EMPTY = NO_MATCHES;
const NOTES = { 1: note(1), 2: note(2) };

async function mainPage(extra = {}, s = stateView()) {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: searchableLibrary(s, NOTES, extra),
  });
  await page.until(() => ui.ready && ui.note);
  return page;
}

const shown = (page, sel) => page.$eval(sel, (e) => !e.hidden && e.getClientRects().length > 0);

test("an item found from another section opens drawn whole: a dictation with its toolbar, a turn with its highlight", async () => {
  const d = dictation(3, "Send the budget to Ana");
  const cases = [
    {
      name: "a dictation found while Notes shows",
      reply: { ...EMPTY, dictations: [d], total: { notes: 0, dictations: 1, todos: 0 } },
      extra: { history_search: { reply: [d] } },
      start: null,
      check: async (page) => {
        await page.until(() => ui.section === "dictations" && ui.selected && ui.selected.id === 3);
        await page.until(() => $("doc").textContent.includes("Send the budget to Ana"));
        assert.equal(await shown(page, "#toolbar"), true);
        assert.doesNotMatch(await page.textContent("#doc"), /Everything you dictate/);
      },
    },
    {
      name: "a turn cited while Dictations shows",
      reply: {
        ...EMPTY,
        notes: [{ id: 2, title: "Meeting 2", created_ms: NOTES[2].created_ms, seconds: 90, speakers: ["Ben"], hit: { speaker: "Ben", start: 40, text: "ten percent over" } }],
        total: { notes: 1, dictations: 0, todos: 0 },
      },
      extra: {},
      start: "dictations",
      check: async (page) => {
        // The list's load answers late: whatever it draws must not take the highlight away.
        await page.until(() => window.__standin.heldCount() === 1);
        await page.evaluate((rows) => window.__standin.answer(0, true, rows), [noteRow(1), noteRow(2)]);
        await page.until(() => ui.section === "notes" && ui.note && ui.note.id === 2 && ui.rows.length === 2);
        await page.until(() => document.querySelector("#tab-body .turn") && !askBar.isOpen());
        assert.equal(await page.$eval("#tab-body .turn.cited", (e) => e.dataset.i), "1");
      },
    },
  ];
  for (const c of cases) {
    const page = await mainPage({ search_all: { reply: c.reply }, ...c.extra });
    if (c.start) {
      await page.evaluate((s) => setSection(s), c.start);
      await page.until((s) => ui.section === s && rowsSection === s, c.start);
      await page.answer("library_list", { hold: true });
    }
    await page.click("#open-ask");
    await page.until(() => askBar.isOpen() && document.activeElement.id === "search");
    await page.fill("#search", "budget");
    await page.waitForSelector("#ask-body .on");
    await page.keyboard.press("Enter");
    await c.check(page);
    assert.deepEqual(page.problems, [], c.name);
    await page.context().close();
  }
});

test("the error banner covers no control, can be dismissed and clears when the failed action succeeds", async () => {
  const page = await mainPage({ copy_text: { reject: "The clipboard is busy." } });
  await page.evaluate(() => invoke("copy_text", { text: "x" }).catch((e) => showError(String(e))));
  await page.until(() => !$("error").hidden);
  assert.equal(await page.textContent("#error"), "The clipboard is busy.");
  // Laid out above the page: nothing of the strip, list or note lies under it.
  const [banner, strip, side] = await page.evaluate(() =>
    ["error", "strip", "app"].map((id) => $(id).getBoundingClientRect().toJSON()),
  );
  assert.ok(banner.bottom <= strip.top && banner.bottom <= side.top, JSON.stringify({ banner, strip }));
  // A sheet opened over it is drawn over it, not under it.
  await page.click("#open-settings");
  await page.until(() => !$("settings-sheet").hidden);
  const top = await page.evaluate(() => {
    const r = $("error").getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).closest("#settings-sheet") !== null;
  });
  assert.equal(top, true);
  await page.keyboard.press("Escape");
  await page.until(() => $("settings-sheet").hidden);

  await page.click("#error-close");
  assert.equal(await page.$eval("#error", (e) => e.hidden), true);

  await page.evaluate(() => invoke("copy_text", { text: "x" }).catch((e) => showError(String(e))));
  await page.until(() => !$("error").hidden);
  await page.answer("copy_text", { reply: null });
  await page.evaluate(() => invoke("copy_text", { text: "y" }));
  await page.until(() => $("error").hidden);
  // Another command's success leaves a message it didn't cause.
  await page.evaluate(() => showError("Something else went wrong."));
  await page.evaluate(() => invoke("copy_text", { text: "z" }));
  assert.equal(await page.$eval("#error", (e) => e.hidden), false);
  await page.context().close();
});

test("after a keyboard sign-in the guide's hotkey takes the focus, Tab moves on and Enter starts a capture", async () => {
  const guide = stateView({ setup_done: false });
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: mainCommands(stateView({ setup_done: false, signed_in: false, username: null }), {
      login: { reply: guide },
      save_settings: { reply: guide },
    }),
  });
  await page.until(() => state !== null && document.activeElement.id === "username");
  await page.keyboard.type("dana");
  await page.keyboard.press("Tab");
  await page.keyboard.type("hunter2");
  await page.keyboard.press("Enter");
  await page.until(() => state.signed_in);
  assert.equal(await page.evaluate(() => document.activeElement.id), "wizard-hotkey");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.closest(".wizard-nav") !== null), true);
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Enter");
  await page.until(() => capture && capture.box.id === "wizard-hotkey");
  assert.equal(await page.$eval("#wizard-hotkey", (b) => b.value), "Press keys…");
  await page.keyboard.press("Escape");
  assert.equal(await page.$eval("#wizard-hotkey", (b) => b.value), "Ctrl+Super+Space");
  await page.context().close();
});

test("a to-do box in a note ticks with Space and with Enter, and Space leaves the recording alone", async () => {
  const todos = [{ source: "ai", key: "a1", task: "Cut travel", owner: "Ana", due: "", done: false }];
  const n = note(1, { audio_path: "/home/dana/Documents/Vesko Notes/a.wav", seconds: 3, todos, summary: { summary: "Over budget.", key_points: [], suggested_tags: [], sections: [], actions_heading: "", style: "general" } });
  const page = await mainPage({
    library_get: { by: "id", replies: { 1: n, 2: note(2) } },
    note_audio_url: { reply: `${server.origin}/rec.wav` },
    todo_set_done: { reply: { ...n, todos: [{ ...todos[0], done: true }] } },
  });
  await page.until(() => document.querySelector("#doc .todo-check") && audio.el);
  for (const key of ["Space", "Enter"]) {
    await page.focus("#doc .todo-check");
    const before = (await page.calls("todo_set_done")).length;
    await page.keyboard.press(key);
    await page.until((b) => window.__standin.calls.filter((c) => c.cmd === "todo_set_done").length > b, before);
  }
  assert.equal(await page.evaluate(() => audio.el.paused), true);
  await page.context().close();
});

test("a recording playing counts as use of the window", async () => {
  const n = note(1, { audio_path: "/home/dana/Documents/Vesko Notes/a.wav", seconds: 3 });
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), [noteRow(1)], {
      library_get: { by: "id", replies: { 1: n } },
      note_audio_url: { reply: `${server.origin}/rec.wav` },
    }),
  });
  await page.until(() => ui.note && audio.el && audio.el.src);
  const before = (await page.calls("ui_active")).length;
  // Started without a key or a click of the user's, so only the player can report the use.
  await page.evaluate(() => audio.el.play());
  await page.until((b) => window.__standin.calls.filter((c) => c.cmd === "ui_active").length > b, before);
  await page.context().close();
});

test("speaker chips show speaking times only where the note has times", async () => {
  const untimed = note(1, {
    imported: "Notes app",
    segments: [
      { speaker: "Ana", start: 0, end: 0, text: "Hello." },
      { speaker: "Ben", start: 0, end: 0, text: "Hi." },
    ],
  });
  const cases = [
    { name: "imported without times", n: untimed, want: ["AAna", "BBen"] },
    { name: "recorded", n: note(1), want: ["AAna1min", "BBen0:30"] },
  ];
  for (const c of cases) {
    const page = await mainPage({ library_get: { by: "id", replies: { 1: c.n, 2: note(2) } } });
    const chips = await page.$$eval("#doc .chip", (l) => l.map((e) => e.textContent.replace(/\s+/g, "")));
    assert.deepEqual(chips, c.want, c.name);
    await page.context().close();
  }
});

// On a desktop without a tray host the guide pointed to an icon that isn't there, and a closed
// window left no hint that Vesko runs on, how to bring it back or how to quit.
test("without a tray host the guide and the sidebar say where Vesko is, and the window keeps a Quit", async () => {
  const page = await mainPage({ tray_shown: { reply: false }, quit_app: { reply: null } });
  await page.until(() => !$("no-tray").hidden);
  const where =
    "Closing this window keeps Vesko running: your hotkey (Ctrl+Super+Space) still works, and running vesko again brings the window back.";
  assert.equal(await page.textContent("#no-tray-text"), where);
  assert.equal(await page.textContent("#wizard-where"), `Change any of this later in Settings. ${where}`);
  assert.doesNotMatch(await page.textContent("#wizard-where"), /tray/);
  await page.click("#quit-app");
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "quit_app"));
  // A host that comes later takes the hints away again.
  await page.push("tray-shown", true);
  await page.until(() => $("no-tray").hidden);
  assert.match(await page.textContent("#wizard-where"), /icon in your menu bar or tray/);
  // And a host that goes brings them back.
  await page.push("tray-shown", false);
  await page.until(() => !$("no-tray").hidden);
  assert.equal(await page.textContent("#wizard-where"), `Change any of this later in Settings. ${where}`);
  await page.context().close();
});
