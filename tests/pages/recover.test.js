// Recovery: the words and fractions of a recovery's progress, the badge and snippet of a row,
// the cards on a note, the bar's prompt and its progress, and a recovery from start to end.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, noteRow, note, libraryCommands } = require("./fixtures");

const server = h.useBrowser();

const AUDIO = "/home/dana/Documents/Vesko Notes/Meeting.wav";
const progress = (id, over = {}) => ({ note_id: id, stage: "sending", done_secs: 0, total_secs: 600, waiting: null, paused: false, ...over });

async function recoverPage(rows, notes, extra = {}, s = stateView()) {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(s, rows, {
      library_get: { by: "id", replies: notes },
      recover_start: { reply: null },
      recover_all: { reply: 1 },
      recover_cancel: { reply: null },
      note_audio_url: { reject: "That note has no recording." },
      ...extra,
    }),
  });
  await page.until(() => ui.ready && !document.querySelector("#items .skeleton"));
  return page;
}

test("progress in words and as a fraction", async () => {
  const page = await recoverPage([], {});
  const cases = [
    [{ paused: true, stage: "sending" }, "Paused while you dictate or take notes. It carries on by itself.", 0],
    [{ waiting: "the server is busy" }, "The server is busy. Vesko keeps trying, and you can keep using it.", 0],
    [{ stage: "queued" }, "Waiting for another recovery to finish.", 0],
    [{ stage: "starting" }, "Connecting to the server…", 0],
    [{ stage: "sending", done_secs: 190, total_secs: 2467 }, "Sending the recording: 3:10 of 41:07.", 190 / 2467],
    [{ stage: "sending", done_secs: 900, total_secs: 600 }, "Sending the recording: 10:00 of 10:00.", 1],
    [{ stage: "speakers", total_secs: 3600 }, "Working out who said what. About 5 min.", 1],
    [{ stage: "speakers", total_secs: 180 }, "Working out who said what. About 1 min.", 1],
    [{ stage: "other" }, "Working…", 0],
  ];
  for (const [over, words, fraction] of cases) {
    const got = await page.evaluate((p) => [recoverText(p), recoverFraction(p)], progress(1, over));
    assert.equal(got[0], words);
    assert.ok(Math.abs(got[1] - fraction) < 1e-9, `${words}: ${got[1]}`);
  }
  await page.context().close();
});

test("rows show their state as a badge and, without a snippet, in words", async () => {
  const rows = [
    noteRow(1, { state: "unprocessed", has_audio: true, snippet: "" }),
    noteRow(2, { state: "unprocessed", has_audio: false, snippet: "" }),
    noteRow(3, { state: "partial" }),
    noteRow(4, { state: "recovering", snippet: "", imported: "call.m4a" }),
  ];
  const page = await recoverPage(rows, { 1: note(1), 2: note(2), 3: note(3), 4: note(4) });
  const shown = await page.$$eval("#items .item", (els) =>
    els.map((e) => [e.querySelector(".state-badge") ? e.querySelector(".state-badge").textContent : "", e.querySelector(".s") ? e.querySelector(".s").textContent : ""]),
  );
  assert.deepEqual(shown, [
    ["Not processed", "No transcript yet. Open it to recover the recording."],
    ["Not processed", "No transcript, and the recording is gone."],
    ["Incomplete", "What was said in meeting 3"],
    ["Importing…", "Being sent to be transcribed."],
  ]);
  await page.context().close();
});

test("the card of a note by its state, signed in or out", async () => {
  const page = await recoverPage([], {});
  const card = (n, signedIn = true) =>
    page.evaluate(
      ([n, signedIn]) => {
        state.signed_in = signedIn;
        const box = document.createElement("div");
        box.innerHTML = recoverCard(n);
        const c = box.firstElementChild;
        if (!c) return null;
        return {
          cls: c.className,
          head: c.querySelector("b").textContent,
          go: c.querySelector("#recover-go") ? c.querySelector("#recover-go").textContent : null,
          text: [...c.querySelectorAll("p")].map((p) => p.textContent),
          cancel: c.querySelector("#recover-cancel, #import-cancel") ? c.querySelector("#recover-cancel, #import-cancel").textContent : null,
        };
      },
      [n, signedIn],
    );
  const un = note(1, { state: "unprocessed", segments: [], audio_path: AUDIO, error: "The server was unreachable." });
  assert.deepEqual(await card(un), {
    cls: "recover-card",
    head: "Not processed",
    go: "Recover",
    text: [
      "This recording has no transcript yet. Vesko kept the audio on this computer, so nothing is lost.",
      "The server was unreachable.",
      "Sends the recording to Vesko's server, the same as a meeting being recorded, without using up today's notes allowance. You can keep using Vesko while it works.",
    ],
    cancel: null,
  });
  const imported = await card({ ...un, imported: "call.m4a", error: null }, false);
  assert.equal(imported.go, "Transcribe");
  assert.deepEqual(imported.text, [
    "Vesko made a copy of this file, but it hasn't been transcribed. The original file is untouched.",
    "Sign in first, then transcribe it.",
  ]);
  const gone = await card({ ...un, audio_path: null, error: null });
  assert.deepEqual([gone.go, gone.text], [null, ["This recording has no transcript, and its audio file is gone, so there is nothing to recover."]]);
  const partial = await card(note(2, { state: "partial", audio_path: AUDIO }));
  assert.deepEqual([partial.cls, partial.head, partial.go], ["recover-card partial", "Part of the recording isn't in this transcript", "Recover"]);
  assert.equal(await card(note(2, { state: "partial", audio_path: null })), null);
  assert.equal(await card(note(3)), null);
  // A note in state "recovering" with no progress known yet: the placeholder.
  const working = await card(note(4, { state: "recovering", audio_path: AUDIO }));
  assert.deepEqual([working.cls, working.head, working.cancel], ["recover-card working", "Recovering this recording", "Cancel"]);
  assert.equal(working.text[0], "Waiting for another recovery to finish.");
  assert.equal(await page.evaluate(() => {
    const box = document.createElement("div");
    box.innerHTML = recoverCard({ id: 4, state: "recovering", seconds: 60 });
    return box.querySelector("#recover-fill").style.transform;
  }), "scaleX(0.04)");
  await page.context().close();
});

test("the prompt: one or several not processed, signed out without Recover, Later until the next one", async () => {
  const rows = [noteRow(1, { state: "unprocessed", has_audio: true, title: "Standup", seconds: 1500 }), noteRow(2), noteRow(3, { state: "unprocessed", has_audio: false })];
  const page = await recoverPage(rows, { 1: note(1), 2: note(2), 3: note(3) });
  const bar = () =>
    page.evaluate(() => ({
      hidden: $("recover-bar").hidden,
      text: $("recover-bar").querySelector(".recover-ask") ? $("recover-bar").querySelector(".recover-ask").textContent : "",
      buttons: [...$("recover-bar").querySelectorAll("button")].map((b) => b.textContent),
    }));
  assert.deepEqual(await bar(), {
    hidden: false,
    text: "A recording wasn't processed (Standup, 25 min). The audio is safe on this computer.",
    buttons: ["Show", "Recover", "Later"],
  });
  await page.click("#recover-show");
  await page.until(() => ui.note && ui.note.id === 1);
  await page.click("#recover-later");
  assert.equal((await bar()).hidden, true);
  // Another note is interrupted: the prompt comes back for it alone.
  await page.answer("library_list", { reply: [...rows, noteRow(4, { state: "unprocessed", has_audio: true })] });
  await page.push("library-changed");
  await page.until(() => !$("recover-bar").hidden);
  assert.match((await bar()).text, /^A recording wasn't processed \(Meeting 4, /);
  await page.evaluate(() => {
    state.signed_in = false;
    recoverLater.clear();
    drawRecoverBar();
  });
  assert.deepEqual(await bar(), {
    hidden: false,
    text: "2 recordings weren't processed. The audio is safe on this computer.",
    buttons: ["Show", "Later"],
  });
  await page.context().close();
});

test("Recover all, and a refused Recover that changes nothing", async () => {
  const rows = [noteRow(1, { state: "unprocessed", has_audio: true }), noteRow(2, { state: "unprocessed", has_audio: true })];
  const page = await recoverPage(rows, { 1: note(1, { state: "unprocessed", segments: [], audio_path: AUDIO }), 2: note(2) }, {
    recover_start: { reject: "Sign in first, then Recover." },
  });
  await page.click("#recover-all");
  await page.until(() => window.__standin.calls.filter((c) => c.cmd === "library_list").length >= 2);
  assert.equal((await page.calls("recover_all")).length, 1);
  await page.until(() => ui.note && ui.note.id === 1 && $("recover-go"));
  await page.click("#recover-go");
  await page.until(() => !$("error").hidden);
  assert.equal(await page.textContent("#error"), "Sign in first, then Recover.");
  assert.deepEqual(await page.evaluate(() => [recoverJobs.size, $("recover-card").className]), [0, "recover-card"]);
  await page.context().close();
});

test("a recovery from Recover to its end: working card, progress in place, bar, and the toast", async () => {
  const rows = [noteRow(1, { state: "unprocessed", has_audio: true, title: "Board" }), noteRow(2)];
  const page = await recoverPage(rows, { 1: note(1, { state: "unprocessed", segments: [], audio_path: AUDIO, seconds: 600 }), 2: note(2) });
  await page.until(() => ui.note && ui.note.id === 1 && $("recover-go"));
  await page.click("#recover-go");
  await page.until(() => $("recover-card").classList.contains("working"));
  assert.deepEqual(await page.calls("recover_start"), [["recover_start", { id: 1 }]]);
  assert.equal(await page.textContent("#recover-line"), "Waiting for another recovery to finish.");
  // Progress changes the line and the fill of the same card, and the bar follows.
  await page.evaluate(() => {
    $("recover-card").dataset.same = "1";
  });
  await page.push("recover-progress", progress(1, { done_secs: 300 }));
  await page.until(() => $("recover-line").textContent.startsWith("Sending"));
  assert.deepEqual(await page.evaluate(() => [$("recover-card").dataset.same, $("recover-fill").style.transform]), ["1", "scaleX(0.5)"]);
  assert.equal(await page.textContent("#recover-bar-text"), "Recovering Board: Sending the recording: 5:00 of 10:00");
  await page.click("#recover-cancel");
  assert.deepEqual(await page.calls("recover_cancel"), [["recover_cancel", { id: 1 }]]);
  // The recovered note can't be read at first: the note stays as drawn, the banner says why, and
  // the next read, which nobody asks for, brings it.
  const unread = "Couldn't read this note: the disk is full. It is kept on disk; free some disk space and it comes back by itself.";
  await page.answer("library_get", { reject: unread });
  await page.answer("library_list", { reply: [noteRow(1, { title: "Board" }), noteRow(2)] });
  await page.push("recover-ended", 1);
  await page.until(() => !$("error").hidden);
  assert.equal(await page.textContent("#error-text"), unread);
  assert.equal(await page.evaluate(() => !!$("recover-card") && ui.note.id), 1);
  await page.answer("library_get", { reply: note(1, { audio_path: null }) });
  await page.until(() => document.querySelector(".toast"));
  assert.equal(await page.evaluate(() => $("error").hidden), true);
  assert.equal(await page.textContent(".toast"), "Recovered.");
  assert.deepEqual(await page.evaluate(() => [recoverJobs.size, !!$("recover-card"), $("recover-bar").hidden]), [0, false, true]);
  await page.context().close();
});

test("the bar shows the first recovery that isn't queued, counts the others, and leaves out an import's", async () => {
  const title = "T".repeat(200);
  const rows = [noteRow(1), noteRow(2, { title }), noteRow(3)];
  const page = await recoverPage(rows, { 1: note(1), 2: note(2), 3: note(3) });
  await page.push("recover-progress", progress(1, { stage: "queued" }));
  await page.push("recover-progress", progress(2, { stage: "speakers", total_secs: 3600 }));
  await page.until(() => $("recover-bar-text") && $("recover-bar-text").textContent.length > 0);
  const text = await page.textContent("#recover-bar-text");
  assert.equal(text.length, 140);
  assert.ok(text.startsWith(`Recovering ${"T".repeat(129)}`));
  await page.push("import-progress", {
    running: true,
    results: [],
    current: { name: "x.m4a", stage: "sending", done_secs: 0, total_secs: 0, note_id: 2 },
  });
  await page.until(() => imp.running);
  assert.equal(await page.textContent("#recover-bar-text"), "Recovering Meeting 1: Waiting for another recovery to finish");
  await page.click("#recover-bar-cancel");
  assert.deepEqual(await page.calls("recover_cancel"), [["recover_cancel", { id: 1 }]]);
  await page.context().close();
});
