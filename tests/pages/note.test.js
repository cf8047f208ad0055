// The right side of the main window: a note with its title, tags, suggestions, speakers,
// summary, My notes and transcript; edits saved as patches; the player following the
// transcript; a summary arriving; a dictation.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, noteRow, note, dictation, libraryCommands, wav } = require("./fixtures");

const server = h.useBrowser({}, { "/rec.wav": { type: "audio/wav", body: wav(3) } });

const SUMMARY = {
  summary: "The budget is over; travel gets cut.",
  key_points: ["Ten percent over", "Travel cut"],
  suggested_tags: ["budget", "travel"],
  sections: [],
  actions_heading: "",
  style: "general",
};

// A page with notes 1 and 2 listed; `notes` are what library_get answers by id.
async function notePage(notes, extra = {}, options = {}) {
  const rows = Object.values(notes).map((n) => noteRow(n.id));
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), rows, {
      library_get: { by: "id", replies: notes, missing: "That note doesn't exist any more." },
      ...extra,
    }),
    ...options,
  });
  await page.until(() => ui.note && $("title"));
  return page;
}

test("a note shows its title, meta, tags with suggestions, speakers, summary and My notes", async () => {
  const n = note(1, {
    title: "Budget <review>",
    tags: ["q3"],
    summary: SUMMARY,
    my_notes: "Ask Cy about hotels",
    imported: null,
  });
  const page = await notePage({ 1: n });
  const shown = await page.evaluate(() => ({
    title: $("title").textContent,
    editable: $("title").isContentEditable,
    tags: [...document.querySelectorAll("#tags-row .tag:not(.suggested):not(.add-tag)")].map((t) => t.dataset.tag),
    suggested: [...document.querySelectorAll("#tags-row .tag.suggested [data-accept]")].map((t) => t.textContent),
    label: document.querySelector(".suggested-label").textContent,
    speakers: [...document.querySelectorAll("#doc [data-speaker]")].map((c) => c.dataset.speaker),
    tabs: [...document.querySelectorAll(".tabs [data-tab]")].map((t) => [t.textContent, t.classList.contains("on")]),
    card: [
      $("summary-card").dataset.ready,
      document.querySelector(".sum-text").textContent,
      [...document.querySelectorAll("#summary-card li")].map((li) => li.textContent),
      document.querySelector(".sum-foot").textContent,
    ],
    mine: $("mine").value,
    copy: $("tab-copy").dataset.tip,
    player: !!$("play"),
  }));
  assert.deepEqual(shown, {
    title: "Budget <review>",
    editable: true,
    tags: ["q3"],
    suggested: ["budget", "travel"],
    label: "Suggested from the summary",
    speakers: ["Ana", "Ben"],
    tabs: [
      ["Notes", true],
      ["Transcript", false],
    ],
    card: [
      "1",
      "The budget is over; travel gets cut.",
      ["Ten percent over", "Travel cut"],
      "Written by Vesko from the transcript. Check anything important.",
    ],
    mine: "Ask Cy about hotels",
    copy: "Copy the summary and my notes",
    player: false,
  });
  assert.match(await page.textContent(".meta-line"), /·25 min$/);
  // The blank title shows its placeholder once drawn again.
  await page.evaluate(() => {
    ui.note.title = "";
    renderNote();
  });
  assert.equal(await page.$eval("#title", (t) => getComputedStyle(t, "::before").content), '"Untitled"');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("transcript times follow what the note has: seek buttons, plain times or none", async () => {
  const cases = [
    { name: "with a recording", over: { audio_path: "/n/a.wav" }, want: ["button", "0:00", "0:40", "1:10"] },
    { name: "without", over: {}, want: ["text", "0:00", "0:40", "1:10"] },
    {
      name: "an imported transcript without times",
      over: { segments: [{ speaker: null, start: 0, end: 0, text: "Plain text" }], imported: "notes.txt", seconds: 0 },
      want: ["text", ""],
    },
    { name: "nothing said", over: { segments: [] }, want: ["none"] },
  ];
  for (const c of cases) {
    const page = await notePage({ 1: note(1, c.over) }, { note_audio_url: { reject: "That note has no recording." } });
    await page.click('[data-tab="transcript"]');
    const got = await page.evaluate(() => {
      const turns = [...document.querySelectorAll("#tab-body .turn .when")];
      if (!turns.length) return [$("tab-body").textContent === "Nothing was said." ? "none" : "?"];
      const kind = turns[0].querySelector("[data-seek]") ? "button" : "text";
      return [kind, ...turns.map((t) => t.textContent)];
    });
    assert.deepEqual(got, c.want, c.name);
    await page.context().close();
  }
});

test("edits are saved as patches of what changed", async () => {
  const n1 = note(1, { title: "Budget", tags: ["q3"], summary: SUMMARY });
  const page = await notePage({ 1: n1, 2: note(2) }, { library_update: { reply: n1 } }, { clock: true });
  const patches = async () => (await page.calls("library_update")).map(([, a]) => [a.id, a.patch]);

  // A title of blanks is saved as an empty title; Enter leaves the heading.
  await page.click("#title");
  await page.keyboard.press("Control+A");
  await page.keyboard.type("   ");
  await page.keyboard.press("Enter");
  assert.deepEqual(await patches(), [[1, { title: "" }]]);

  // My notes wait 600 ms after the last key.
  await page.click("#mine");
  await page.keyboard.type("abc");
  await page.clock.runFor(599);
  assert.equal((await patches()).length, 1);
  await page.clock.runFor(2);
  assert.deepEqual((await patches())[1], [1, { myNotes: "abc" }]);

  // Tags: remove one, add one, accept and dismiss suggestions.
  await page.evaluate(() => {
    ui.note = { ...ui.note, my_notes: "abc" };
    renderNote();
  });
  await page.hover('#tags-row [data-tag="q3"]');
  await page.click('[data-untag="q3"]');
  await page.clock.runFor(200);
  await page.until(() => window.__standin.calls.filter((c) => c.cmd === "library_update").length === 3);
  await page.click("#add-tag");
  await page.keyboard.type("Travel plans");
  await page.keyboard.press("Enter");
  await page.until(() => window.__standin.calls.filter((c) => c.cmd === "library_update").length === 4);
  await page.clock.runFor(200);
  await page.click('[data-accept="budget"]');
  await page.clock.runFor(200);
  await page.until(() => window.__standin.calls.filter((c) => c.cmd === "library_update").length === 5);
  await page.click('[data-dismiss="travel"]');
  await page.clock.runFor(200);
  await page.until(() => window.__standin.calls.filter((c) => c.cmd === "library_update").length === 6);
  assert.deepEqual((await patches()).slice(2), [
    [1, { removeTags: ["q3"] }],
    [1, { addTags: ["Travel plans"] }],
    [1, { addTags: ["budget"], suggestedTags: ["travel"] }],
    [1, { suggestedTags: ["budget"] }],
  ]);
  // Escape in a new tag box sends nothing.
  await page.click("#add-tag");
  await page.keyboard.type("nope");
  await page.keyboard.press("Escape");
  await page.clock.runFor(200);
  assert.equal((await patches()).length, 6);
  await page.context().close();
});

test("My notes typed just before another note opens are saved to the note they were typed in", async () => {
  const page = await notePage({ 1: note(1), 2: note(2) }, { library_update: { reply: note(1, { my_notes: "draft" }) } }, { clock: true });
  await page.click("#mine");
  await page.keyboard.type("draft");
  await page.evaluate(() => {
    select({ kind: "note", id: 2 });
  });
  await page.clock.runFor(1000);
  await page.until(() => ui.note && ui.note.id === 2);
  const saved = (await page.calls("library_update")).map(([, a]) => [a.id, a.patch]);
  assert.deepEqual(saved, [[1, { myNotes: "draft" }]]);
  await page.context().close();
});

test("a summary arriving fills the card, leaves a title being typed alone and pops the suggestions in", async () => {
  const before = note(1, { title: "Budget", summary_pending: true });
  const after = note(1, { title: "Budget review", summary: SUMMARY, summary_pending: false });
  const page = await notePage({ 1: before });
  assert.equal(await page.textContent("#summary-card"), "✦ Writing a summary…");
  // The note can't be read when the summary is told: the card stays as it is, the banner says
  // why, and the next read, which nobody asks for, brings the summary.
  const unread = "Couldn't read this note: the disk is full. It is kept on disk; free some disk space and it comes back by itself.";
  await page.answer("library_get", { reject: unread });
  await page.push("note-summary", { id: 1, state: "done" });
  await page.until(() => !$("error").hidden);
  assert.equal(await page.textContent("#error-text"), unread);
  assert.equal(await page.textContent("#summary-card"), "✦ Writing a summary…");
  // It was asked as a read the page makes again by itself, whose sentence says so.
  assert.deepEqual((await page.calls("library_get")).at(-1), ["library_get", { id: 1, again: true }]);
  await page.answer("library_get", { reply: after });
  await page.click("#title");
  await page.until(() => $("summary-card").dataset.ready === "1" && $("error").hidden);
  assert.deepEqual(
    await page.evaluate(() => [
      $("title").textContent,
      $("summary-card").classList.contains("arrive"),
      [...document.querySelectorAll("#tags-row .pop-in")].map((e) => e.style.animationDelay),
    ]),
    ["Budget", true, ["0ms", "40ms", "80ms"]],
  );
  // Not typing: the title follows and flashes; a summary for another note is not fetched.
  await page.evaluate(() => $("title").blur());
  await page.push("note-summary", { id: 1, state: "done" });
  await page.until(() => $("title").textContent === "Budget review");
  assert.equal(await page.$eval("#title", (t) => t.classList.contains("updated")), true);
  const gets = (await page.calls("library_get")).length;
  await page.push("note-summary", { id: 2, state: "done" });
  await page.settle();
  assert.equal((await page.calls("library_get")).length, gets);
  await page.context().close();
});

test("renaming a speaker sends the new name once, and only a real change", async () => {
  const renamed = note(1, {
    segments: note(1).segments.map((s) => (s.speaker === "Ana" ? { ...s, speaker: "Ana Lopez" } : s)),
    voices: [{ speaker: "Ana Lopez", recognized: false, suggestion: null, label: "Speaker 1", named: true }],
  });
  const page = await notePage({ 1: note(1) }, { library_rename: { reply: renamed } });
  for (const typed of ["Ana", "   "]) {
    await page.click('[data-speaker="Ana"]');
    await page.keyboard.press("Control+A");
    await page.keyboard.type(typed);
    await page.keyboard.press("Enter");
  }
  assert.deepEqual(await page.calls("library_rename"), []);
  await page.click('[data-speaker="Ana"]');
  await page.keyboard.type("Ana Lopez");
  await page.keyboard.press("Enter");
  await page.until(() => document.querySelector('[data-speaker="Ana Lopez"]'));
  assert.deepEqual(await page.calls("library_rename"), [["library_rename", { id: 1, from: "Ana", to: "Ana Lopez" }]]);
  assert.equal(await page.textContent(".toast"), "Vesko will know Ana Lopez's voice in new notes");
  await page.context().close();
});

test("the player plays the recording, the transcript follows, and a reopened note resumes", async () => {
  const n = note(1, { audio_path: "/home/dana/Documents/Vesko Notes/a.wav", seconds: 3,
    segments: [
      { speaker: "Ana", start: 0, end: 1, text: "One" },
      { speaker: "Ben", start: 1, end: 2, text: "Two" },
      { speaker: "Ana", start: 2, end: 3, text: "Three" },
    ] });
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), [noteRow(1), noteRow(2)], {
      library_get: { by: "id", replies: { 1: n, 2: note(2) } },
      note_audio_url: { reply: `${server.origin}/rec.wav` },
    }),
  });
  await page.until(() => ui.note && $("play") && audio.el && audio.el.src);
  await page.click('[data-tab="transcript"]');
  // Nothing is read before the first play.
  assert.equal(await page.evaluate(() => audio.loaded), false);
  await page.click('[data-seek="1"]');
  await page.until(() => audio.loaded || audio.failed);
  assert.equal(await page.evaluate(() => audio.failed), false, JSON.stringify(page.problems));
  await page.until(() => document.querySelector(".turn.playing"));
  assert.equal(await page.$eval(".turn.playing", (t) => t.dataset.i), "1");
  await page.click("#speed");
  await page.click("#speed");
  assert.equal(await page.textContent("#speed"), "1.5x");
  // Paused only once it has played on from the seek, however slowly the machine plays.
  await page.until(() => audio.el.currentTime > 1.05);
  await page.click("#play");
  await page.until(() => !document.querySelector(".turn.playing"));
  const at = await page.evaluate(() => audio.el.currentTime);
  await page.click('#items [data-note="2"]');
  await page.until(() => ui.note.id === 2);
  assert.deepEqual(await page.evaluate(() => [audio.el, audioSpots.get(1).rate]), [null, 1.5]);
  await page.click('#items [data-note="1"]');
  await page.until(() => audio.el && audio.el.src && audio.el.currentTime > 0);
  assert.deepEqual(
    await page.evaluate(() => [Math.abs(audio.el.currentTime - audioSpots.get(1).time) < 0.01, audio.el.playbackRate, $("speed").textContent]),
    [true, 1.5, "1.5x"],
  );
  assert.ok(at > 1);
  await page.context().close();
});

test("once a start, the first recording shown is read ahead by a muted player of its own that never plays and is let go", async () => {
  // Every media element the page gives an address, whether it has read its recording's head,
  // and whether anything asked it to play.
  const init = () => {
    window.__media = [];
    const src = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "src");
    Object.defineProperty(HTMLMediaElement.prototype, "src", {
      ...src,
      set(v) {
        if (!window.__media.includes(this)) {
          window.__media.push(this);
          this.addEventListener("loadedmetadata", () => (this.__read = true));
        }
        src.set.call(this, v);
      },
    });
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      this.__played = true;
      return play.call(this);
    };
  };
  const withAudio = (id) => note(id, { audio_path: `/home/dana/Documents/Vesko Notes/${id}.wav`, seconds: 3 });
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), [noteRow(1), noteRow(2)], {
      library_get: { by: "id", replies: { 1: withAudio(1), 2: withAudio(2) } },
      note_audio_url: { reply: `${server.origin}/rec.wav` },
    }),
    clock: true,
    init,
  });
  await page.until(() => ui.note && audio.el && audio.el.src);
  await page.clock.runFor(1000);
  // The note's own players are never muted; the one that reads ahead is.
  await page.until(() => {
    const w = window.__media.find((e) => e.muted);
    return w && w.__read && !w.getAttribute("src");
  });
  const ahead = () => page.evaluate(() => window.__media.filter((e) => e.muted).map((e) => [!!e.__played, e.isConnected]));
  assert.deepEqual(await ahead(), [[false, false]]);
  assert.equal(await page.evaluate(() => audio.loaded), false, "the note's own player still waits for Play");
  await page.click('#items [data-note="2"]');
  await page.until(() => ui.note.id === 2 && audio.el && audio.el.src);
  await page.clock.runFor(10000);
  assert.deepEqual(await ahead(), [[false, false]], "only once a start");
  await page.context().close();
});

test("a recording that can't be found says so only when the user presses play", async () => {
  const page = await notePage({ 1: note(1, { audio_path: "/elsewhere/a.wav" }) }, {
    note_audio_url: { reject: "The recording isn't in the notes folder any more." },
  });
  await page.until(() => audio.failed);
  assert.equal(await page.$eval("#error", (e) => e.hidden), true);
  await page.click("#play");
  assert.equal(await page.textContent("#error"), "Couldn't play the recording. It may have been moved or deleted.");
  await page.context().close();
});

test("a dictation opens with when, where it went, its length and its text with line breaks", async () => {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), [], { history_search: { reply: [dictation(3, "Line one\nLine two")] } }),
  });
  await page.until(() => ui.ready);
  await page.click("#nav-dictations");
  await page.click('#items [data-dictation="3"]');
  await page.until(() => document.querySelector(".dictation-text"));
  const got = await page.evaluate(() => [
    document.querySelector("#doc .title").isContentEditable,
    document.querySelector("#doc .meta-line").textContent,
    getComputedStyle(document.querySelector(".dictation-text")).whiteSpace,
  ]);
  assert.deepEqual(got, [false, "Dictated into Google Chrome·0:04", "pre-wrap"]);
  await page.context().close();
});

// A speaker's name or a title with a right-to-left override (U+202E) turned the rest of its
// line around: the speaking time after a chip's name, the badge after a row's title.
test("names and titles from the service are isolated from the text around them", async () => {
  const RLO = "\u202E";
  const todos = [{ key: "t1", task: "Send the figures", source: "ai", owner: `${RLO}Ben`, done: false, due: "Friday" }];
  const n = note(1, {
    title: `${RLO}Budget review`,
    segments: [
      { speaker: `${RLO}Ana`, start: 0, end: 40, text: "Let's start." },
      { speaker: "Ben", start: 40, end: 70, text: "Over budget." },
    ],
    summary: SUMMARY,
    todos,
  });
  const page = await notePage({ 1: n }, {}, {});
  await page.until(() => ui.note && document.querySelector(".chip") && document.querySelector(".todo-text"));
  // Every text holding the override sits in an isolate, or alone in a block of its own.
  const loose = () => page.evaluate(() => {
    const out = [];
    const walk = document.createTreeWalker(document.getElementById("app"), NodeFilter.SHOW_TEXT);
    for (let t = walk.nextNode(); t; t = walk.nextNode()) {
      if (!t.data.includes("\u202E")) continue;
      const el = t.parentElement;
      const isolated = (e) => /isolate|plaintext/.test(getComputedStyle(e).unicodeBidi);
      const alone = el.textContent === t.data && getComputedStyle(el).display !== "inline";
      if (!isolated(el) && !alone) out.push(`${el.tagName.toLowerCase()}.${el.className}: ${el.parentElement.textContent}`);
    }
    return out;
  });
  assert.deepEqual(await loose(), []);
  await page.click('[data-tab="transcript"]');
  await page.until(() => document.querySelector(".turn .who"));
  assert.deepEqual(await loose(), []);
  assert.ok((await page.$$("#app bdi")).length >= 4, "the chip, the turn's speaker, the owner and the row's title");
  await page.context().close();
});
