// Keyboard navigation: moving through the list and the columns, held keys, the Ctrl shortcuts,
// deleting and picking from the keyboard, Escape, focus kept across redraws, the calendar's
// keys, the player's keys, the "?" overlay and the tooltips that name the shortcuts.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, noteRow, note, dictation, libraryCommands, wav } = require("./fixtures");

const server = h.useBrowser({}, { "/rec.wav": { type: "audio/wav", body: wav(8) } });

const ids = (n) => Array.from({ length: n }, (_, i) => i + 1);

async function keysPage(count = 5, extra = {}, rowOver = {}) {
  const replies = {};
  for (const id of ids(count)) replies[id] = note(id, rowOver[id] || {});
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), ids(count).map((id) => noteRow(id, (rowOver[id] && rowOver[id].row) || {})), {
      library_get: { by: "id", replies },
      library_tags: { reply: ["budget"] },
      library_delete: { reply: { count: 1, ids: [1], recordings: 0, files_left: 0 } },
      library_update: { reply: note(1) },
      copy_text: { reply: null },
      search_days: { reply: [] },
      search_suggestions: { reply: [] },
      import_pick: { reply: { queued: 0, long: [], skipped: [] } },
      ...extra,
    }),
  });
  await page.until(() => ui.ready && ui.note && ui.note.id === 1);
  await page.focus('#items [data-note="1"]');
  return page;
}

const focused = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    return a.id || (a.dataset && (a.dataset.k || a.dataset.tag || a.dataset.day || a.dataset.speaker)) || a.tagName;
  });
const opened = (page) => page.evaluate(() => (ui.note ? ui.note.id : null));
const calls = (page, name) => page.evaluate((n) => window.__standin.calls.filter((c) => c.cmd === n).length, name);

test("the list is one tab stop with its rows as options; arrows, J, K, Home and End open rows", async () => {
  const page = await keysPage();
  const deco = await page.evaluate(() => [
    $("items").getAttribute("role"),
    $("items").getAttribute("aria-label"),
    [...$("items").querySelectorAll(".item")].map((r) => `${r.getAttribute("role")}:${r.tabIndex}:${r.getAttribute("aria-selected")}`),
    $("nav-notes").getAttribute("aria-current"),
  ]);
  assert.deepEqual(deco, ["listbox", "Notes", ["option:0:true", "option:-1:false", "option:-1:false", "option:-1:false", "option:-1:false"], "true"]);
  const steps = [
    ["ArrowDown", 2],
    ["j", 3],
    ["k", 2],
    ["End", 5],
    ["ArrowDown", 5],
    ["Home", 1],
    ["ArrowUp", 1],
  ];
  for (const [key, want] of steps) {
    await page.keyboard.press(key);
    await page.until((id) => ui.note && ui.note.id === id, want);
    assert.equal(await focused(page), `notes:${want}`, key);
  }
  // Enter goes into the note; Left comes back to the row.
  await page.keyboard.press("ArrowDown");
  await page.until(() => ui.note.id === 2);
  await page.keyboard.press("Enter");
  await page.until(() => document.activeElement === $("doc").parentElement);
  await page.keyboard.press("ArrowLeft");
  assert.equal(await focused(page), "notes:2");
  await page.context().close();
});

test("holding J highlights each row and opens only the last, once the repeats stop", async () => {
  const page = await keysPage(20);
  const gets = () => calls(page, "library_get");
  const before = await gets();
  await page.evaluate(() => {
    const press = (repeat) => window.dispatchEvent(new KeyboardEvent("keydown", { key: "j", code: "KeyJ", repeat, bubbles: true }));
    press(false);
    for (let i = 0; i < 8; i++) press(true);
  });
  await page.until(() => ui.note && ui.note.id === 2);
  assert.deepEqual(await page.evaluate(() => document.querySelector("#items .item.on").dataset.k), "notes:10");
  await page.until(() => ui.note && ui.note.id === 10);
  assert.equal((await gets()) - before, 2);
  assert.equal(await focused(page), "notes:10");
  await page.context().close();
});

test("with the command bar open the list behind it hears nothing", async () => {
  const page = await keysPage();
  await page.keyboard.press("Control+k");
  await page.until(() => window.askBar.isOpen());
  for (const key of ["j", "ArrowDown", "Delete", "Control+2"]) await page.keyboard.press(key);
  assert.deepEqual(await page.evaluate(() => [ui.section, ui.note.id, $("tb-delete").classList.contains("armed")]), ["notes", 1, false]);
  await page.context().close();
});

test("Ctrl shortcuts switch sections, take notes, import, and also work while typing", async () => {
  const page = await keysPage(3, { notes_start: { reject: "Sign in first." } });
  await page.keyboard.press("Control+2");
  await page.until(() => ui.section === "dictations");
  await page.keyboard.press("Control+3");
  await page.until(() => ui.section === "todos");
  await page.keyboard.press("Control+1");
  await page.until(() => ui.section === "notes" && ui.rows.length === 3);
  await page.keyboard.press("Control+i");
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "import_pick"));
  await page.click('#items [data-note="2"]');
  await page.until(() => ui.note && ui.note.id === 2 && $("mine"));
  await page.focus("#mine");
  await page.keyboard.press("Control+n");
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "notes_start"));
  assert.notEqual(await focused(page), "mine");
  // While recording, Ctrl+N never stops it.
  await page.push("notes-state", { phase: "recording", title: "", started_ms: Date.now(), seconds: 1, max_seconds: 14400, chunks: [], waiting: 0, error: null, skipped: [], write_error: null, notice: null, segments: [], summary: null, transcript_path: null, note_id: null, audio_path: null, keep_audio: true, bookmarks: [] });
  await page.until(() => $("fab").classList.contains("recording"));
  await page.keyboard.press("Control+n");
  assert.equal(await calls(page, "notes_stop"), 0);
  await page.context().close();
});

test("Del twice deletes the open note; Del then Escape withdraws and keeps the focus on Delete", async () => {
  const page = await keysPage(3);
  await page.keyboard.press("Delete");
  assert.deepEqual(await page.evaluate(() => [$("tb-delete").classList.contains("armed"), document.activeElement.id]), [true, "tb-delete"]);
  await page.keyboard.press("Escape");
  assert.deepEqual(await page.evaluate(() => [$("tb-delete").classList.contains("armed"), document.activeElement.id]), [false, "tb-delete"]);
  await page.keyboard.press("Delete");
  await page.keyboard.press("Delete");
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "library_delete"));
  assert.deepEqual((await page.calls("library_delete"))[0][1], { ids: [1] });
  await page.context().close();
});

// A note with a recording took five key presses to delete, and Del did nothing in its menu,
// though the button says "Delete (Del)".
test("a note with a recording: Del twice deletes it, and in the delete menu Del arms the item and a second Del deletes", async () => {
  const cases = [
    { name: "from the list", keys: ["Delete", "Delete"], want: "library_delete" },
    { name: "in the menu", keys: null, want: "library_delete_recording" },
  ];
  for (const c of cases) {
    const page = await keysPage(2, { library_delete_recording: { reply: note(1) }, note_audio_url: { reject: "no" } }, { 1: { audio_path: "/n/1.wav", row: { has_audio: true } } });
    if (!c.keys) {
      await page.focus("#tb-delete");
      await page.keyboard.press("Enter");
      await page.until(() => !$("del-pop").hidden);
      await page.keyboard.press("Delete");
      assert.equal(await page.textContent('[data-del="audio"] b'), "Click again to delete the recording", c.name);
      await page.keyboard.press("Delete");
    } else {
      for (const key of c.keys) await page.keyboard.press(key);
    }
    await page.until((w) => window.__standin.calls.some((x) => x.cmd === w), c.want);
    assert.deepEqual((await page.calls(c.want))[0][1], c.want === "library_delete" ? { ids: [1] } : { id: 1 }, c.name);
    await page.context().close();
  }
});

test("a range picked with Shift and the arrows: Delete asks for all, Escape clears and opens the highlight", async () => {
  const page = await keysPage(4);
  await page.keyboard.press("Shift+ArrowDown");
  await page.keyboard.press("Shift+ArrowDown");
  await page.until(() => ui.picks.size === 3);
  await page.keyboard.press("Delete");
  assert.match(await page.textContent("#select-text"), /^Delete 3 notes for good\?/);
  // The question first, then the picks.
  await page.keyboard.press("Escape");
  assert.deepEqual(await page.evaluate(() => [!!ui.ask, ui.picks.size]), [false, 3]);
  await page.keyboard.press("Escape");
  await page.until(() => ui.picks.size === 0 && ui.note && ui.note.id === 3);
  assert.equal(await focused(page), "notes:3");
  // Ctrl+A in the list picks everything.
  await page.keyboard.press("Control+a");
  assert.equal(await page.evaluate(() => ui.picks.size), 4);
  await page.context().close();
});

test("Escape in the title puts the saved title back and returns to the list", async () => {
  const page = await keysPage(2);
  await page.click("#title");
  await page.keyboard.type(" draft");
  await page.keyboard.press("Escape");
  assert.deepEqual(await page.evaluate(() => [$("title").textContent, document.activeElement.dataset.k]), ["Meeting 1", "notes:1"]);
  assert.equal(await calls(page, "library_update"), 0);
  // F2 renames: the whole title selected.
  await page.keyboard.press("F2");
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, String(window.getSelection())]), ["title", "Meeting 1"]);
  await page.context().close();
});

test("the columns: Left to the section or the tag filtered by, Down in the sidebar switches sections", async () => {
  const page = await keysPage(3);
  await page.keyboard.press("ArrowLeft");
  assert.equal(await focused(page), "nav-notes");
  await page.keyboard.press("ArrowDown");
  await page.until(() => ui.section === "dictations");
  assert.equal(await focused(page), "nav-dictations");
  await page.keyboard.press("ArrowUp");
  await page.until(() => ui.section === "notes" && ui.rows.length === 3);
  // Down onto a tag only focuses it; Enter filters by it.
  await page.keyboard.press("End");
  assert.equal(await focused(page), "open-settings");
  await page.keyboard.press("ArrowUp");
  assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.tag, ui.tag]), ["budget", null]);
  await page.keyboard.press("Enter");
  await page.until(() => ui.tag === "budget");
  await page.until(() => document.activeElement.dataset.tag === "budget");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-pressed")), "true");
  await page.keyboard.press("ArrowRight");
  assert.equal(await focused(page), "notes:1");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await focused(page), "budget");
  await page.context().close();
});

test("after a tag is removed from the note the focus is on Add tag, not lost", async () => {
  const page = await keysPage(2, { library_update: { reply: note(1) } }, { 1: { tags: ["q3"] } });
  await page.until(() => document.querySelector('#doc [data-untag="q3"]'));
  assert.equal(await page.$eval('#doc [data-untag="q3"]', (x) => x.getAttribute("aria-label")), "Remove tag q3");
  await page.focus('#doc [data-untag="q3"]');
  await page.keyboard.press("Enter");
  await page.until(() => !document.querySelector('#doc [data-untag="q3"]'));
  await page.until(() => document.activeElement.id === "add-tag");
  await page.context().close();
});

test("C copies the highlighted row: the open note, or another one fetched", async () => {
  const page = await keysPage(2);
  await page.keyboard.press("c");
  await page.until(() => document.querySelector(".toast"));
  assert.equal(await page.textContent(".toast"), "Copied");
  const [[, first]] = await page.calls("copy_text");
  assert.match(first.text, /^Meeting 1\n\n/);
  // A row highlighted but not opened yet.
  await page.evaluate(() => openRow(document.querySelector('#items [data-note="2"]'), { defer: true }));
  await page.keyboard.press("c");
  await page.until(() => window.__standin.calls.filter((c) => c.cmd === "copy_text").length === 2);
  assert.match((await page.calls("copy_text"))[1][1].text, /^Meeting 2\n\n/);
  await page.answer("copy_text", { reject: "The clipboard is busy." });
  await page.keyboard.press("c");
  await page.until(() => !$("error").hidden);
  assert.equal(await page.textContent("#error"), "The clipboard is busy.");
  await page.context().close();
});

test("N and T switch the tabs; Space and Shift+arrows drive the player, within the recording", async () => {
  const url = `${server.origin}/rec.wav`;
  const page = await keysPage(2, { note_audio_url: { reply: url } }, { 1: { audio_path: "/home/dana/Documents/Vesko Notes/a.wav", seconds: 8 } });
  await page.until(() => audio.el && audio.el.src);
  await page.keyboard.press("t");
  await page.until(() => ui.tab === "transcript");
  await page.keyboard.press("n");
  await page.until(() => ui.tab === "notes");
  await page.keyboard.press("Shift+ArrowRight");
  await page.keyboard.press("Shift+ArrowRight");
  assert.equal(await page.evaluate(() => audio.el.currentTime), 8);
  await page.keyboard.press("Shift+ArrowLeft");
  assert.equal(await page.evaluate(() => audio.el.currentTime), 3);
  await page.keyboard.press("Space");
  await page.until(() => !audio.el.paused);
  await page.keyboard.press("Space");
  await page.until(() => audio.el.paused);
  // Playing and pausing change the icon only: the button keeps its tooltip.
  assert.equal(await page.$eval("#play", (b) => b.title || b.dataset.tip), "Play or pause (Space)");
  await page.context().close();
});

test("Shift+Right without a recording keeps the browser's default", async () => {
  const page = await keysPage(1);
  const prevented = await page.evaluate(() => {
    const e = new KeyboardEvent("keydown", { key: "ArrowRight", shiftKey: true, bubbles: true, cancelable: true });
    document.activeElement.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, false);
  await page.context().close();
});

test("the calendar: arrows by day and week, Page Down into a shorter month, Home and End", async () => {
  const page = await keysPage(1);
  await page.evaluate(() => {
    ui.calMonth = new Date(2025, 0, 1);
  });
  await page.keyboard.press("Control+k");
  await page.until(() => window.askBar.isOpen());
  await page.focus("#cal-btn");
  await page.evaluate(() => {
    window.__calOpen = true;
  });
  await page.keyboard.press("Enter");
  await page.until(() => document.activeElement && document.activeElement.dataset.day);
  const day = () => page.evaluate(() => {
    const d = new Date(Number(document.activeElement.dataset.day));
    return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
  });
  const jan31 = new Date(2025, 0, 31).getTime();
  await page.evaluate((ms) => {
    ui.calMonth = new Date(2025, 0, 1);
    return renderCalendar();
  }, jan31);
  await page.focus(`#cal [data-day="${jan31}"]`);
  await page.keyboard.press("PageDown");
  await page.until(() => document.activeElement.dataset.day && new Date(Number(document.activeElement.dataset.day)).getMonth() === 1);
  assert.equal(await day(), "2025-2-28");
  for (const [key, want] of [["ArrowLeft", "2025-2-27"], ["ArrowUp", "2025-2-20"], ["Home", "2025-2-1"], ["End", "2025-2-28"], ["ArrowRight", "2025-3-1"]]) {
    await page.keyboard.press(key);
    await page.until((w) => {
      const d = new Date(Number(document.activeElement.dataset.day));
      return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}` === w;
    }, want);
  }
  // The day with the focus is the calendar's only tab stop.
  assert.equal(await page.$$eval("#cal [data-day]", (ds) => ds.filter((d) => d.tabIndex === 0).length), 1);
  await page.context().close();
});

test("? opens the shortcuts, ? again closes them and gives the focus back; in a field it types", async () => {
  const page = await keysPage(1);
  await page.keyboard.press("?");
  await page.until(() => !$("keys-sheet").hidden);
  const lines = await page.$$eval("#keys-sheet tr", (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
  assert.equal(lines.length, 26);
  assert.deepEqual(lines[5], ["Ctrl+K /", "Search or ask your notes (Ctrl+F also)"]);
  assert.deepEqual(lines[25], ["?", "These shortcuts"]);
  assert.equal(await focused(page), "close-keys");
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "close-keys");
  await page.keyboard.press("?");
  await page.until(() => $("keys-sheet").hidden);
  assert.equal(await focused(page), "notes:1");
  await page.focus("#mine");
  await page.keyboard.press("?");
  assert.deepEqual(await page.evaluate(() => [$("mine").value, $("keys-sheet").hidden]), ["?", true]);
  // From the settings sheet's link: the sheet goes, the overlay comes.
  await page.click("#open-settings");
  await page.until(() => document.activeElement.id === "close-settings");
  await page.click("#shortcuts-btn");
  await page.until(() => !$("keys-sheet").hidden && $("settings-sheet").hidden);
  await page.click("#close-keys");
  await page.until(() => $("keys-sheet").hidden);
  assert.equal(await focused(page), "open-settings");
  await page.context().close();
});

test("a hotkey being recorded gets every key; no shortcut fires", async () => {
  const page = await keysPage(2);
  await page.click("#open-settings");
  await page.click("#notes-hotkey");
  await page.keyboard.press("Control+2");
  assert.deepEqual(await page.evaluate(() => [ui.section, $("notes-hotkey").value]), ["notes", "Ctrl+2"]);
  await page.context().close();
});

test("the settings sheet takes the focus when it opens and gives it back when it closes; Tab stays in it", async () => {
  const page = await keysPage(1);
  await page.focus("#open-settings");
  await page.keyboard.press("Enter");
  await page.until(() => document.activeElement.id === "close-settings");
  await page.keyboard.press("Shift+Tab");
  assert.equal(await page.evaluate(() => $("settings-sheet").contains(document.activeElement)), true);
  await page.keyboard.press("Escape");
  await page.until(() => $("settings-sheet").hidden);
  assert.equal(await focused(page), "open-settings");
  await page.context().close();
});

test("tooltips name the shortcuts, and the Take notes button's follows the session", async () => {
  const page = await keysPage(1);
  const tip = (id) => page.evaluate((i) => $(i).getAttribute("title") || $(i).getAttribute("data-tip"), id);
  const want = {
    "nav-notes": "Notes (Ctrl+1)",
    "nav-dictations": "Dictations (Ctrl+2)",
    "nav-todos": "To-dos (Ctrl+3)",
    "open-ask": "Search or ask your notes (Ctrl+K or /)",
    "import-btn": "Import (Ctrl+I)",
    "tb-copy": "Copy (C)",
    "tb-share-btn": "Share (S)",
    fab: "Take notes (Ctrl+N)",
  };
  for (const [id, text] of Object.entries(want)) assert.equal(await tip(id), text, id);
  await page.push("notes-state", { phase: "recording", title: "", started_ms: Date.now(), seconds: 1, max_seconds: 14400, chunks: [], waiting: 0, error: null, skipped: [], write_error: null, notice: null, segments: [], summary: null, transcript_path: null, note_id: null, audio_path: null, keep_audio: true, bookmarks: [] });
  await page.until(() => ($("fab").getAttribute("title") || $("fab").getAttribute("data-tip")) === "Stop taking notes");
  await page.context().close();
});

test("typing, trapTab and the key names other scripts use", async () => {
  const page = await keysPage(1);
  const got = await page.evaluate(() => {
    const make = (html) => {
      const d = document.createElement("div");
      d.innerHTML = html;
      return d.firstElementChild;
    };
    return [
      ["<input type=text>", "<input type=range>", "<input type=checkbox>", "<input type=submit>", "<textarea></textarea>", "<select></select>", "<div contenteditable=true></div>", "<button></button>"].map((m) => typing(make(m))),
      typing(document.body),
      typing(null),
      isMac(),
      modName(),
      keyText("Mod+Shift+K"),
    ];
  });
  assert.deepEqual(got, [[true, true, false, false, true, true, true, false], false, false, false, "Ctrl", "Ctrl+Shift+K"]);
  const wrap = await page.evaluate(() => {
    const root = document.createElement("div");
    root.innerHTML = '<button id="a">a</button><button id="b" disabled>b</button><button id="c" hidden>c</button><span id="d" tabindex="0">d</span>';
    document.body.appendChild(root);
    const tab = (shift) => {
      const e = new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, cancelable: true });
      trapTab(e, root);
      return [document.activeElement.id, e.defaultPrevented];
    };
    const out = [];
    $("nav-notes").focus();
    out.push(tab(false));
    $("d").focus();
    out.push(tab(false));
    $("a").focus();
    out.push(tab(true));
    $("a").focus();
    out.push(tab(false));
    return out;
  });
  // Into the root from outside, round from the last to the first and back; inside, the browser moves.
  assert.deepEqual(wrap, [["a", true], ["a", true], ["d", true], ["a", false]]);
  await page.context().close();
});

test("an empty list hands the focus to the section's entry", async () => {
  const page = await h.openPage(server.origin, "/index.html", "main", { commands: libraryCommands(stateView(), []) });
  await page.until(() => ui.ready && document.querySelector("#items .empty"));
  await page.evaluate(() => focusList());
  assert.equal(await focused(page), "nav-notes");
  assert.equal(await page.evaluate(() => $("items").hasAttribute("role")), false);
  await page.context().close();
});

test("Dictations rows move and copy their text", async () => {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), [], {
      history_search: { reply: [dictation(1, "first words"), dictation(2, "second words")] },
      copy_text: { reply: null },
    }),
  });
  await page.until(() => ui.ready);
  await page.keyboard.press("Control+2");
  await page.until(() => ui.section === "dictations" && document.querySelector("#items .item"));
  await page.evaluate(() => focusList());
  // From no open row the arrows start at the first.
  await page.keyboard.press("ArrowDown");
  await page.until(() => ui.dictation && ui.dictation.id === 1);
  await page.keyboard.press("ArrowDown");
  await page.until(() => ui.dictation && ui.dictation.id === 2);
  await page.keyboard.press("c");
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "copy_text"));
  assert.deepEqual((await page.calls("copy_text"))[0][1], { text: "second words" });
  await page.context().close();
});
