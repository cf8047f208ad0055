// The main window's library: start-up, the sidebar, the rows by section and tag, how rows
// enter and move, picking several rows, and the view that comes back after an update.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, noteRow, note, dictation, notesState, libraryCommands } = require("./fixtures");

const server = h.useBrowser();

const NOTES = [noteRow(1, { tags: ["budget"], has_audio: true }), noteRow(2), noteRow(3, { speakers: [] })];
const OPEN = { by: "id", replies: { 1: note(1), 2: note(2), 3: note(3) }, missing: "That note doesn't exist any more." };

// The main page, signed in and set up, once its library has started.
async function libraryPage(rows = NOTES, extra = {}, options = {}) {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), rows, { library_get: OPEN, ...extra }),
    ...options,
  });
  await page.waitForFunction(() => ui.ready && !document.querySelector("#items .skeleton"));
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
  const page = await libraryPage(NOTES, { library_tags: { reply: ["budget", "q3"] } });
  await page.waitForFunction(() => ui.note && ui.note.id === 1);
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
  // Every row entered, staggered by 24 ms.
  const delays = await page.$$eval("#items .item", (els) => els.map((e) => e.classList.contains("fresh")));
  assert.deepEqual(delays, [true, true, true]);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
