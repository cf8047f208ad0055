// Taking notes in the main window: the big button in each phase, starting and stopping, the
// recording view with its timer, meters, running transcript and sentences, the end of a
// recording, and the settings sheet with its two notes options.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, noteRow, note, notesState, libraryCommands } = require("./fixtures");

const server = h.useBrowser();

// The page runs on a clock held at NOW, so the recording's timer reads the same however long
// the machine takes between making a state and showing it.
const NOW = new Date(2026, 11, 19, 11, 0, 0).getTime();

async function mainPage(extra = {}, rows = [noteRow(1)], options = {}) {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    clock: NOW,
    commands: libraryCommands(stateView(), rows, {
      library_get: { by: "id", replies: { 1: note(1), 5: note(5, { title: "Standup" }) } },
      ...extra,
    }),
    ...options,
  });
  await page.until(() => ui.ready && !document.querySelector("#items .skeleton") && !$("fab").hidden);
  return page;
}

const recording = (over = {}) =>
  notesState({ phase: "recording", started_ms: NOW - 65000, seconds: 65, ...over });

test("the big button shows each phase of the recording", async () => {
  const page = await mainPage();
  const cases = [
    { state: notesState(), want: ["", false, "Take notesCtrl+Alt+N"] },
    { state: recording(), want: ["recording", false, "Stop1:05"] },
    { state: recording({ phase: "sending" }), want: ["busy", true, "Sending…"] },
    { state: recording({ phase: "speakers" }), want: ["busy", true, "Finding speakers…"] },
    { state: notesState({ phase: "done" }), want: ["", false, "Take notesCtrl+Alt+N"] },
  ];
  for (const c of cases) {
    await page.push("notes-state", c.state);
    const got = await page.$eval("#fab", (f) => [
      ["recording", "busy"].filter((x) => f.classList.contains(x)).join(" "),
      f.disabled,
      f.textContent,
    ]);
    assert.deepEqual(got, c.want, c.state.phase);
  }
  await page.context().close();
});

test("Take notes probes the sources, resets a finished recording, starts and opens the recording view", async () => {
  const page = await mainPage({
    notes_state: { reply: notesState({ phase: "done", note_id: null }) },
    notes_reset: { reply: null },
    notes_start: { hold: true },
  });
  await page.click("#fab");
  await page.until(() => window.__standin.heldCount() === 1);
  assert.equal(await page.$eval("#fab", (f) => f.disabled), true);
  await page.click("#fab", { force: true });
  const started = recording({ seconds: 0, started_ms: NOW });
  await page.evaluate((s) => window.__standin.answer(0, true, s), started);
  await page.until(() => ui.selected && ui.selected.kind === "live");
  const names = (await page.calls()).map(([n]) => n).filter((n) => n.startsWith("notes_"));
  assert.deepEqual(names.slice(-3), ["notes_sources", "notes_reset", "notes_start"]);
  assert.equal((await page.calls("notes_start")).length, 1, "the second click did nothing");
  assert.deepEqual((await page.calls("notes_start"))[0][1], { title: "" });
  assert.equal(await page.textContent("#fab"), "Stop0:00");
  assert.equal(await page.textContent("#items .live-row.on .m"), "Now · recording");
  await page.click("#fab");
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "notes_stop"));
  await page.context().close();
});

test("a refused start says why and gives the button back", async () => {
  const page = await mainPage({ notes_start: { reject: "Sign in first." } });
  await page.click("#fab");
  await page.until(() => !$("error").hidden);
  assert.deepEqual(await page.evaluate(() => [$("error").textContent, $("fab").disabled, $("fab").textContent]), [
    "Sign in first.",
    false,
    "Take notesCtrl+Alt+N",
  ]);
  await page.context().close();
});

test("a recording started elsewhere takes the window from Dictations to the recording view", async () => {
  const page = await mainPage();
  await page.click("#nav-dictations");
  await page.until(() => ui.section === "dictations");
  await page.push("notes-state", recording({ title: "Weekly", chunks: [] }));
  await page.until(() => ui.section === "notes" && ui.selected && ui.selected.kind === "live" && $("timer"));
  assert.deepEqual(
    await page.evaluate(() => [
      document.querySelector(".live-head").textContent,
      document.querySelector("#doc h1").textContent,
      [...document.querySelectorAll(".meter .l")].map((l) => l.textContent),
      document.querySelector(".live-lines").textContent,
      $("toolbar").hidden,
    ]),
    [
      "1:05Recording",
      "Weekly",
      ["Microphone: Built-in mic", "Computer audio"],
      "1:05The transcript appears here about every 30 seconds.",
      true,
    ],
  );
  await page.context().close();
});

test("the meters follow the levels, dimmed for a missing source", async () => {
  const page = await mainPage({
    notes_sources: { reply: { supported: true, microphone: null, computer: null, reason: null, notice: null } },
  });
  await page.push("notes-state", recording());
  await page.until(() => $("mic-level"));
  await page.until(() => document.querySelector(".meter .l").textContent === "Microphone (none found)");
  await page.push("notes-level", { mic: 0.25, computer: 4 });
  const got = await page.evaluate(() => [
    $("mic-level").style.transform,
    $("computer-level").style.transform,
    [...document.querySelectorAll(".meter")].map((m) => m.classList.contains("absent")),
  ]);
  assert.deepEqual(got, ["scaleX(0.5)", "scaleX(1)", [true, true]]);
  // A redraw keeps the last level instead of growing from empty.
  await page.push("notes-state", recording({ seconds: 66 }));
  assert.equal(await page.$eval("#mic-level", (i) => i.style.transform), "scaleX(0.5)");
  await page.context().close();
});

test("the recording view tells what was skipped, what waits, and estimates the speakers' time", async () => {
  const page = await mainPage({ notes_stop_waiting: { reply: null } });
  await page.push("notes-state", recording());
  await page.until(() => $("timer"));
  const msg = async (over) => {
    await page.push("notes-state", recording(over));
    return page.evaluate(() => {
      const m = document.querySelector("#doc .msg");
      return m ? m.textContent : "";
    });
  };
  const cases = [
    [{ skipped: [{ at: 303, secs: 12.4 }] }, "About 12 seconds at 5:03 couldn't be transcribed. It's kept in the recording, and Recover can try it again after the meeting."],
    [{ skipped: [{ at: 10, secs: 30 }, { at: 100, secs: 20 }] }, "About 50 seconds couldn't be transcribed. It's kept in the recording, and Recover can try it again after the meeting."],
    [{ skipped: [{ at: 10, secs: 60 }, { at: 100, secs: 35 }] }, "About 2 min couldn't be transcribed. It's kept in the recording, and Recover can try it again after the meeting."],
    [{ waiting: 1 }, ""],
    [{ waiting: 2 }, "2 parts waiting to be sent. They're kept until they go through."],
    [{ notice: "No computer audio.", error: "Can't reach the server." }, "No computer audio. Can't reach the server."],
  ];
  for (const [over, want] of cases) assert.equal(await msg(over), want, JSON.stringify(over));
  const phase = async (seconds) => {
    await page.push("notes-state", recording({ phase: "speakers", seconds }));
    return page.textContent(".live-head .phase");
  };
  assert.equal(await phase(2700), "Working out who said what… About 4 min.");
  assert.equal(await phase(10), "Working out who said what… About 1 min.");
  assert.equal(await msg({ phase: "sending", error: "Can't reach the server." }), "Can't reach the server. Stop waiting");
  await page.click("#stop-waiting");
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "notes_stop_waiting"));
  await page.context().close();
});

test("the running transcript stays in view unless the user scrolled up", async () => {
  const page = await mainPage({}, [noteRow(1)], { viewport: { width: 1180, height: 560 } });
  const chunks = Array.from({ length: 40 }, (_, i) => ({ seq: i, offset: i * 30, text: `Piece ${i} of what was said.` }));
  await page.push("notes-state", recording());
  await page.until(() => $("timer"));
  const scroller = () => page.evaluate(() => {
    const s = document.querySelector(".doc");
    return Math.round(s.scrollHeight - s.scrollTop - s.clientHeight);
  });
  for (const c of chunks.slice(0, 31)) await page.push("notes-chunk", c);
  assert.equal(await scroller(), 0);
  await page.evaluate(() => {
    document.querySelector(".doc").scrollTop = 0;
  });
  for (const c of chunks.slice(31)) await page.push("notes-chunk", c);
  assert.ok((await scroller()) > 60);
  assert.equal(await page.textContent(".live-lines .last"), "1:05listening…");
  await page.context().close();
});

test("a long running transcript keeps only the lines near the view, and every line can still be scrolled to", async () => {
  const said = (i) => `Piece ${i}: ${"and then the budget came up again ".repeat(6)}`;
  const view = (page) =>
    page.evaluate(() => {
      const s = document.querySelector(".doc");
      const drawn = [...document.querySelectorAll(".live-lines .line:not(.last)")];
      return {
        fromBottom: Math.round(s.scrollHeight - s.scrollTop - s.clientHeight),
        drawn: drawn.length,
        first: drawn.length ? drawn[0].textContent.slice(0, 13) : "",
        last: drawn.length ? drawn[drawn.length - 1].textContent.slice(0, 16) : "",
        height: s.scrollHeight,
      };
    });
  // A hidden window's page runs no intersection observer, for as long as the meeting lasts.
  const hidden = () => {
    window.IntersectionObserver = class {
      observe() {}
      unobserve() {}
      disconnect() {}
    };
  };
  for (const [name, init] of [["shown", undefined], ["hidden", hidden]]) {
    const page = await mainPage({}, [noteRow(1)], { viewport: { width: 1180, height: 560 }, init });
    await page.push("notes-state", recording());
    await page.until(() => $("timer"));
    for (let i = 0; i < 150; i++) await page.push("notes-chunk", { seq: i, offset: i * 30, text: said(i) });
    await page.until(() => document.querySelectorAll(".live-lines .line").length < 100);
    const bottom = await view(page);
    assert.equal(bottom.fromBottom, 0, name);
    assert.equal(bottom.last, "1:14:30Piece 149", name);
    assert.ok(bottom.drawn < 100, `${name}: ${bottom.drawn} lines drawn`);
    if (name === "hidden") {
      await page.context().close();
      continue;
    }

    // Scrolled to the top, the first lines are there and the transcript is as long as before.
    await page.evaluate(() => {
      document.querySelector(".doc").scrollTop = 0;
    });
    await page.until(() => {
      const l = document.querySelector(".live-lines .line");
      return l && l.textContent.startsWith("0:00Piece 0:");
    });
    const top = await view(page);
    assert.equal(top.first, "0:00Piece 0: ");
    assert.ok(Math.abs(top.height - bottom.height) < 40, `${top.height} against ${bottom.height}`);
    // A chunk that comes meanwhile is added at the end without moving the view.
    await page.push("notes-chunk", { seq: 150, offset: 4500, text: said(150) });
    assert.equal(await page.evaluate(() => document.querySelector(".doc").scrollTop), 0);
    // Back at the bottom, the last lines are drawn again.
    await page.evaluate(() => {
      const s = document.querySelector(".doc");
      s.scrollTop = s.scrollHeight;
    });
    await page.until(() =>
      [...document.querySelectorAll(".live-lines .line")].some((l) => l.textContent.startsWith("1:15:00Piece 150:")),
    );
    await page.context().close();
  }
});

test("a snapshot that changes nothing shown leaves the head and the button as they are drawn", async () => {
  const page = await mainPage();
  await page.push("notes-state", recording());
  await page.until(() => $("timer"));
  const mark = () =>
    page.evaluate(() => {
      window.__timer = $("timer");
      window.__fabTime = $("fab-time");
    });
  const kept = () => page.evaluate(() => [$("timer") === window.__timer, $("fab-time") === window.__fabTime]);
  await mark();
  await page.push("notes-clock", { seconds: 66, mic: 0.5, computer: 0.1 });
  for (const over of [{ seconds: 66 }, { seconds: 70, waiting: 1 }, { seconds: 72 }])
    await page.push("notes-state", recording(over));
  assert.deepEqual(await kept(), [true, true]);
  await page.push("notes-state", recording({ seconds: 75, title: "Budget" }));
  assert.deepEqual(await kept(), [false, true]);
  assert.equal(await page.textContent("#doc .title"), "Budget");
  await page.push("notes-state", recording({ phase: "sending", seconds: 80 }));
  assert.equal(await page.textContent("#fab"), "Sending…");
  await page.context().close();
});

test("a page loaded during a long recording shows the chunks so far, then adds each new one once and turns the clock in place", async () => {
  const soFar = [
    { seq: 0, offset: 0, text: "Hello, all." },
    { seq: 1, offset: 25.1, text: "The budget first." },
  ];
  const page = await mainPage({ notes_state: { reply: recording({ chunks: soFar }) } });
  await page.until(() => ui.selected && ui.selected.kind === "live" && $("timer"));
  const lines = () => page.evaluate(() => [...document.querySelectorAll(".live-lines .line")].map((l) => l.textContent));
  assert.deepEqual(await lines(), ["0:00Hello, all.", "0:25The budget first.", "1:05listening…"]);

  // The reply already held chunk 1; the event that crossed it adds nothing.
  await page.push("notes-chunk", soFar[1]);
  await page.push("notes-chunk", { seq: 2, offset: 50.2, text: "Then the hiring plan." });
  assert.deepEqual(await lines(), [
    "0:00Hello, all.",
    "0:25The budget first.",
    "0:50Then the hiring plan.",
    "1:05listening…",
  ]);
  assert.equal(await page.textContent(".live-row .s"), "Then the hiring plan.");

  // The clock: the length and the meters change where they are, nothing is drawn again and
  // nothing is asked.
  await page.evaluate(() => {
    window.__liveRow = document.querySelector(".live-row");
    window.__lines = document.querySelector(".live-lines");
  });
  const asked = (await page.calls()).length;
  for (let t = 66; t <= 70; t++) await page.push("notes-clock", { seconds: t, mic: 0.25, computer: 1 });
  assert.deepEqual(
    await page.evaluate(() => [
      document.querySelector(".live-row") === window.__liveRow,
      document.querySelector(".live-lines") === window.__lines,
      document.querySelector(".live-lines .last").textContent,
      $("mic-level").style.transform,
    ]),
    [true, true, "1:10listening…", "scaleX(0.5)"],
  );
  assert.equal((await page.calls()).length, asked);

  // A change of the snapshot comes without the chunks; the page keeps its own, and neither the
  // list nor the transcript is drawn again for it, nor for the next chunk, which adds its line.
  await page.evaluate(() => {
    window.__firstLine = document.querySelector(".live-lines .line");
  });
  await page.push("notes-state", recording({ waiting: 2, seconds: 70 }));
  assert.equal((await lines()).length, 4);
  assert.equal(await page.textContent("#doc .msg"), "2 parts waiting to be sent. They're kept until they go through.");
  await page.push("notes-chunk", { seq: 3, offset: 75, text: "And the offsite." });
  assert.deepEqual((await lines()).slice(3), ["1:15And the offsite.", "1:10listening…"]);
  await page.push("notes-state", recording({ waiting: 0, seconds: 80 }));
  assert.deepEqual(
    await page.evaluate(() => [
      document.querySelector(".live-row") === window.__liveRow,
      document.querySelector(".live-lines .line") === window.__firstLine,
      !!document.querySelector("#doc .msg"),
      document.querySelector(".live-row .s").textContent,
    ]),
    [true, true, false, "And the offsite."],
  );
  // The phase that follows draws the view again: the transcript is kept, the clock's line goes.
  await page.push("notes-state", recording({ phase: "sending", seconds: 80 }));
  assert.deepEqual((await lines()).slice(-1), ["1:15And the offsite."]);
  assert.equal(await page.textContent(".live-row .m"), "Now · sending");
  // A new recording starts from an empty transcript.
  await page.push("notes-state", notesState({ phase: "idle" }));
  await page.push("notes-state", recording({ started_ms: NOW, seconds: 0 }));
  await page.until(() => document.querySelectorAll(".live-lines .line").length === 1);
  await page.context().close();
});

test("a finished recording resets, reloads and opens its note, unless the user opened another", async () => {
  for (const [name, openMeanwhile, want] of [
    ["the recording view open", false, 5],
    ["another note opened meanwhile", true, 1],
  ]) {
    const page = await mainPage({ notes_reset: { reply: null } });
    await page.push("notes-state", recording());
    await page.until(() => ui.selected && ui.selected.kind === "live");
    assert.equal(await page.textContent("#items .item:first-child .m"), "Now · recording", name);
    if (openMeanwhile) {
      await page.click('#items [data-note="1"]');
      await page.until(() => ui.note && ui.note.id === 1);
    }
    await page.answer("library_list", { reply: [noteRow(5), noteRow(1)] });
    const lists = (await page.calls("library_list")).length;
    await page.push("notes-state", recording({ phase: "done", note_id: 5 }));
    await page.until((n) => window.__standin.calls.filter((c) => c.cmd === "library_list").length > n, lists);
    await page.until((id) => ui.note && ui.note.id === id && document.querySelectorAll("#items .item").length === 2, want);
    const names = (await page.calls()).map(([n]) => n);
    assert.ok(names.includes("notes_reset"), name);
    assert.equal(await page.evaluate(() => ui.note.id), want, name);
    await page.context().close();
  }
});

test("the settings sheet opens from the gear and the tray, closes three ways, and applies the notes boxes", async () => {
  const page = await mainPage({
    notes_state: { reply: notesState({ keep_audio: false }) },
    notes_set_keep_audio: { reply: null },
    pill_set_shown: { reject: "Saving the settings: disk full" },
  }, undefined, { clock: false });
  const sheet = () => page.evaluate(() => !$("settings-sheet").hidden && !isLeaving($("settings-sheet")));
  await page.evaluate(() => {
    $("notes-keep-audio").checked = true;
  });
  await page.click("#open-settings");
  await page.until(() => !$("notes-keep-audio").checked);
  assert.equal(await sheet(), true);
  await page.click("#close-settings");
  await page.until(() => $("settings-sheet").hidden);
  await page.push("show-settings", null);
  assert.equal(await sheet(), true);
  await page.mouse.click(5, 5);
  await page.until(() => $("settings-sheet").hidden);
  await page.click("#open-settings");
  await page.keyboard.press("Escape");
  await page.until(() => $("settings-sheet").hidden);
  // Escape during a hotkey capture cancels the capture only.
  await page.click("#open-settings");
  await page.click("#hotkey");
  await page.keyboard.press("Escape");
  assert.equal(await sheet(), true);
  await page.click("#notes-keep-audio");
  await page.click("#notes-pill");
  await page.until(() => !$("error").hidden);
  assert.deepEqual(await page.calls("notes_set_keep_audio"), [["notes_set_keep_audio", { keep: true }]]);
  assert.deepEqual(await page.calls("pill_set_shown"), [["pill_set_shown", { shown: false }]]);
  assert.deepEqual(await page.evaluate(() => [$("error").textContent, $("notes-pill").checked]), [
    "Saving the settings: disk full",
    false,
  ]);
  await page.context().close();
});

// A chunk that came while a freshly loaded page waited for its first snapshot was lost from the
// running transcript: the page held pieces 0 to 4 and 6.
test("a chunk that comes while the page waits for its first snapshot joins the transcript in its place", async () => {
  const said = (i) => ({ seq: i, offset: i * 10, text: `Part ${i}.` });
  const page = await h.openPage(server.origin, "/index.html", "main", {
    clock: NOW,
    commands: libraryCommands(stateView(), [noteRow(1)], { notes_state: { hold: true } }),
  });
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "notes_state") && window.__standin.heldCount() === 1);
  await page.push("notes-chunk", said(5));
  await page.push("notes-chunk", said(4));
  await page.evaluate((s) => window.__standin.answer(0, true, s), recording({ chunks: [0, 1, 2, 3, 4].map(said) }));
  await page.until(() => ui.selected && ui.selected.kind === "live" && $("timer"));
  await page.push("notes-chunk", said(6));
  assert.deepEqual(await page.evaluate(() => ui.session.chunks.map((c) => c.seq)), [0, 1, 2, 3, 4, 5, 6]);
  const lines = await page.evaluate(() => [...document.querySelectorAll(".live-lines .line")].map((l) => l.textContent));
  assert.deepEqual(lines.slice(4, 7), ["0:40Part 4.", "0:50Part 5.", "1:00Part 6."]);
  await page.context().close();
});

// In a maximised window of a small screen, the Take notes button sat over the note's lower
// controls: the to-do Add button, and the summary's style menu once it opened.
test("nothing of the note sits under the Take notes button in a maximised window", async () => {
  const COVERED = require("node:fs").readFileSync(require("node:path").join(__dirname, "covered.js"), "utf8");
  const todos = [1, 2, 3].map((i) => ({ key: `t${i}`, task: `Call supplier ${i}`, source: i < 3 ? "ai" : "mine", done: false, due: null }));
  const summary = { summary: "We agreed on the budget.", key_points: ["Travel is cut", "Hiring waits"], suggested_tags: [], sections: [], actions_heading: "", style: "general" };
  const page = await mainPage({ library_get: { reply: note(1, { summary, todos }) } }, [noteRow(1)], { viewport: { width: 1366, height: 740 } });
  await page.until(() => ui.note && $("style-btn") && $("todo-add"));
  assert.deepEqual(await page.evaluate(`(${COVERED})(".detail")`), []);
  await page.evaluate(() => $("style-btn").click());
  await page.until(() => !$("style-pop").hidden);
  assert.deepEqual(await page.evaluate(`(${COVERED})("#style-pop")`), []);
  // The button itself is whole on the screen.
  const fab = await page.$eval("#fab", (f) => {
    const r = f.getBoundingClientRect();
    return document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2).closest("#fab") === f && r.bottom <= innerHeight;
  });
  assert.equal(fab, true);
  await page.context().close();
});
