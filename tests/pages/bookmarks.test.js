// Bookmarks: B on a note that plays or is paused, the strip and the markers between the turns,
// naming and deleting with where the focus goes, the recording view's chips, and the text copy.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, noteRow, note, notesState, libraryCommands } = require("./fixtures");

const server = h.useBrowser();

const SEGMENTS = [
  { speaker: "Ana", start: 10, end: 40, text: "Budget first." },
  { speaker: "Ben", start: 40, end: 70, text: "Then travel." },
];
const bm = (id, at, label = "") => ({ id, at, label });

async function notePage(opened, extra = {}) {
  const p = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), [noteRow(1)], {
      library_get: { reply: opened },
      note_audio_url: { reject: "That note has no recording." },
      ...extra,
    }),
  });
  await p.until(() => ui.ready && ui.note);
  return p;
}

// The player's audio stands still at `at` seconds into note 1.
const cue = (p, at, paused = true) =>
  p.evaluate(
    ([t, still]) => {
      audio.el = { currentTime: t, paused: still, pause() {}, removeAttribute() {}, load() {} };
      audio.id = 1;
    },
    [at, paused],
  );

test("B on a paused note bookmarks the tenth of a second it stands at, once per moment", async () => {
  const first = note(1, { audio_path: "/n/1.wav", segments: SEGMENTS, bookmarks: [bm(1, 65)] });
  const p = await notePage(note(1, { audio_path: "/n/1.wav", segments: SEGMENTS }), { bookmark_add: { reply: first } });
  await cue(p, 65.04);
  assert.equal(await p.evaluate(() => bookmarkKey()), true);
  await p.waitForSelector(".toast");
  assert.equal(await p.$eval(".toast", (e) => e.textContent), "Bookmarked 1:05");
  assert.deepEqual((await p.calls("bookmark_add"))[0][1], { id: 1, at: 65, label: "" });
  assert.equal(await p.$eval("#bm-strip", (e) => e.className), "bm-strip first");
  await p.evaluate(() => bookmarkKey());
  await p.until(() => document.querySelector(".toast").textContent === "Already bookmarked here");
  assert.equal(await p.$$eval("#bm-strip .bm.new", (els) => els.length), 0);
  await p.context().close();
});

test("without a recording there is no add button, chips only show the transcript, and B does nothing", async () => {
  const p = await notePage(note(1, { segments: SEGMENTS, bookmarks: [bm(1, 12)] }));
  await p.waitForSelector("#bm-strip");
  assert.equal(await p.$("#bm-add"), null);
  assert.equal(await p.$eval("#bm-strip .bm-go", (e) => e.dataset.tip || e.title), "Show in transcript");
  assert.equal(await p.evaluate(() => bookmarkKey()), false);
  await p.context().close();
});

test("markers stand above the turn their moment falls in; without turns at the end of the transcript", async () => {
  const p = await notePage(note(1, { segments: SEGMENTS, bookmarks: [bm(1, 5), bm(2, 45, "Pricing"), bm(3, 50)] }));
  await p.click('#doc .tabs [data-tab="transcript"]');
  await p.waitForSelector("#tab-body .bm-mark");
  const order = await p.$$eval("#tab-body .bm-mark, #tab-body .turn", (els) => els.map((e) => (e.classList.contains("bm-mark") ? `bm${e.dataset.bmMark}` : `turn${e.dataset.i}`)));
  assert.deepEqual(order, ["bm1", "turn0", "bm2", "bm3", "turn1"]);
  await p.context().close();
  const bare = await notePage(note(1, { segments: [], bookmarks: [bm(1, 5)] }));
  await bare.click('#doc .tabs [data-tab="transcript"]');
  await bare.waitForSelector("#tab-body .bm-mark");
  assert.equal(await bare.$eval("#tab-body", (e) => e.lastElementChild.className), "bm-mark");
  await bare.context().close();
});

test("a long transcript draws its later turns as they are needed, markers and moments first, and ends whole and in order", async () => {
  const segments = Array.from({ length: 200 }, (_, i) => ({ speaker: i % 2 ? "Ben" : "Ana", start: i * 10, end: i * 10 + 10, text: `Turn ${i}.` }));
  // On a held clock the idle drawing waits, so what is drawn is only what was needed.
  const p = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), [noteRow(1)], {
      library_get: { reply: note(1, { segments, bookmarks: [bm(1, 1105)] }) },
      note_audio_url: { reject: "That note has no recording." },
    }),
    clock: true,
  });
  await p.until(() => ui.ready && ui.note);
  await p.click('#doc .tabs [data-tab="transcript"]');
  await p.waitForSelector("#tab-body .bm-mark");
  const drawn = () => p.$$eval("#tab-body .turn", (els) => els.map((e) => Number(e.dataset.i)));
  const first = await drawn();
  assert.ok(first.length < 200 && first.includes(110), `${first.length} turns drawn at first`);
  const around = await p.$eval("#tab-body .bm-mark", (m) => [m.previousElementSibling.dataset.i, m.nextElementSibling.dataset.i]);
  assert.deepEqual(around, ["109", "110"]);
  // A moment near the end: its turn and every one before it are drawn, and it comes into view.
  await p.evaluate(() => goToMoment(1905));
  const inView = (sel) => {
    const el = document.querySelector(sel).getBoundingClientRect();
    const view = $("doc").parentElement.getBoundingClientRect();
    return el.top >= view.top && el.bottom <= view.bottom;
  };
  await p.until(inView, '#tab-body .turn[data-i="190"]');
  assert.deepEqual((await drawn()).slice(0, 191), segments.slice(0, 191).map((_, i) => i));
  // Idle, the rest is drawn; going to the marker brings it into view.
  await p.clock.runFor(5000);
  await p.until(() => !document.querySelector("#tab-body .turns.waiting"));
  assert.deepEqual(await drawn(), segments.map((_, i) => i));
  await p.evaluate(() => goToBookmark(1));
  await p.until(inView, "#tab-body .bm-mark");
  await p.context().close();
});

test("naming sends only a changed label; Escape keeps the old one", async () => {
  const p = await notePage(note(1, { segments: SEGMENTS, bookmarks: [bm(1, 12, "Intro")] }), {
    bookmark_rename: { reply: note(1, { segments: SEGMENTS, bookmarks: [bm(1, 12, "Opening")] }) },
  });
  await p.click("#bm-strip .bm-edit");
  await p.fill(".bm-rename", "  Intro ");
  await p.keyboard.press("Enter");
  await p.until(() => document.activeElement.matches("#bm-strip .bm-edit"));
  await p.click("#bm-strip .bm-edit");
  await p.fill(".bm-rename", "Something else");
  await p.keyboard.press("Escape");
  await p.waitForSelector("#bm-strip .bm-label");
  assert.deepEqual(await p.calls("bookmark_rename"), []);
  await p.click("#bm-strip .bm-edit");
  await p.fill(".bm-rename", "Opening");
  await p.keyboard.press("Enter");
  await p.until(() => window.__standin.calls.some((c) => c.cmd === "bookmark_rename"));
  assert.deepEqual((await p.calls("bookmark_rename"))[0][1], { id: 1, bookmark: 1, label: "Opening" });
  await p.until(() => document.querySelector("#bm-strip .bm-label").textContent === "Opening");
  await p.context().close();
});

test("deleting moves the focus to the next bookmark, or to the add button after the last one", async () => {
  const three = note(1, { audio_path: "/n/1.wav", segments: SEGMENTS, bookmarks: [bm(1, 12), bm(2, 30), bm(3, 50)] });
  const two = note(1, { audio_path: "/n/1.wav", segments: SEGMENTS, bookmarks: [bm(1, 12), bm(3, 50)] });
  const p = await notePage(three, { bookmark_delete: { reply: two } });
  await p.waitForSelector("#bm-strip");
  await p.click('#bm-strip [data-bm-del="2"]');
  await p.until(() => document.activeElement.dataset.bmGo === "3");
  await p.answer("bookmark_delete", { reply: note(1, { audio_path: "/n/1.wav", segments: SEGMENTS, bookmarks: [] }) });
  await p.evaluate(() => {
    ui.note.bookmarks = [{ id: 3, at: 50, label: "" }];
    renderBookmarks();
  });
  await p.click('#bm-strip [data-bm-del="3"]');
  await p.until(() => document.activeElement.id === "bm-add");
  assert.equal(await p.$("#bm-strip"), null);
  await p.context().close();
});

test("the recording view pops in only the bookmark that is new", async () => {
  const p = await notePage(note(1));
  const chips = (s) =>
    p.evaluate((x) => {
      const el = document.createElement("div");
      el.innerHTML = liveBookmarks(x);
      return [...el.querySelectorAll(".bm.live")].map((c) => `${c.textContent}${c.classList.contains("new") ? "*" : ""}`);
    }, s);
  assert.deepEqual(await chips(notesState({ phase: "idle", bookmarks: [bm(1, 5)] })), []);
  assert.deepEqual(await chips(notesState({ phase: "recording", bookmarks: [bm(1, 5)] })), ["0:05*"]);
  assert.deepEqual(await chips(notesState({ phase: "recording", bookmarks: [bm(1, 5)] })), ["0:05"]);
  assert.deepEqual(await chips(notesState({ phase: "recording", bookmarks: [bm(1, 5), bm(2, 75)] })), ["0:05", "1:15*"]);
  await p.context().close();
});

test("B while recording marks the recording, unless an open note's recording is playing", async () => {
  const playing = note(1, { audio_path: "/n/1.wav", segments: SEGMENTS });
  const p = await notePage(playing, {
    notes_bookmark: { reply: bm(1, 42) },
    bookmark_add: { reply: note(1, { audio_path: "/n/1.wav", segments: SEGMENTS, bookmarks: [bm(1, 3)] }) },
  });
  await p.evaluate(() => {
    ui.session = { phase: "recording", bookmarks: [] };
    audio.el = null;
    audio.id = null;
  });
  await p.evaluate(() => bookmarkKey());
  await p.until(() => document.querySelector(".toast") && document.querySelector(".toast").textContent === "Bookmarked 0:42");
  await cue(p, 3, false);
  await p.evaluate(() => bookmarkKey());
  await p.until(() => window.__standin.calls.some((c) => c.cmd === "bookmark_add"));
  assert.equal((await p.calls("notes_bookmark")).length, 1);
  await p.context().close();
});

test("bookmarks as text: the time and the label, one line each", async () => {
  const p = await notePage(note(1));
  const text = await p.evaluate(() => plainBookmarks({ bookmarks: [{ id: 1, at: 65, label: "Pricing question" }, { id: 2, at: 130, label: "" }] }));
  assert.equal(text, "Bookmarks\n\n- 1:05 Pricing question\n- 2:10");
  assert.equal(await p.evaluate(() => plainBookmarks({ bookmarks: [] })), "");
  await p.context().close();
});
