// Import: the running bar's headline and fill, the pause, the report with its problems and
// Open it, added batches with refused and long files, the drop zone and the long question.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, noteRow, note, libraryCommands } = require("./fixtures");

const server = h.useBrowser();

const status = (over = {}) => ({ running: true, paused: null, total: 5, done: 1, current: null, summaries_left: 0, results: [], cancelled: false, ...over });
const item = (over = {}) => ({ name: "Weekly.m4a", stage: "decoding", done_secs: 70, total_secs: 2910, note_id: null, ...over });
const result = (name, r, over = {}) => ({ name, result: r, message: r === "imported" ? "" : `${name} went wrong.`, note_id: null, ...over });

async function importPage(extra = {}, options = {}) {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    ...options,
    commands: libraryCommands(stateView(), [noteRow(1), noteRow(2)], {
      library_get: { by: "id", replies: { 1: note(1), 2: note(2), 7: note(7, { imported: "Weekly.m4a" }) } },
      import_pick: { reply: { queued: 0, long: [], skipped: [] } },
      import_cancel: { reply: null },
      import_resume: { reply: null },
      import_dismiss: { reply: null },
      import_skip_long: { reply: null },
      import_accept_long: { reply: { queued: 1, long: [], skipped: [] } },
      ...extra,
    }),
  });
  await page.until(() => ui.ready && ui.note);
  return page;
}

const bar = (page) =>
  page.evaluate(() => {
    const b = $("import-bar");
    return {
      hidden: b.hidden,
      mode: b.dataset.mode || null,
      text: b.hidden ? "" : (b.querySelector("#import-text, .import-paused, .import-report > span") || {}).textContent,
      items: [...b.querySelectorAll(".import-problems li")].map((li) => li.textContent),
      buttons: [...b.querySelectorAll("button")].map((x) => x.textContent),
    };
  });

test("the running headline, the fill and the stage of the file being worked on", async () => {
  const page = await importPage();
  const cases = [
    [status({ current: item() }), "Importing 2 of 5, Weekly.m4a: preparing the audio, 1:10 of 48:30", (1 + 0.15 * (70 / 2910)) / 5],
    [status({ current: item({ total_secs: 0, done_secs: 42 }) }), "Importing 2 of 5, Weekly.m4a: preparing the audio, 0:42", 1 / 5],
    [status({ current: item({ stage: "reading" }) }), "Importing 2 of 5, Weekly.m4a: reading the file", 1 / 5],
    [status({ current: item({ stage: "sending", note_id: 7 }) }), "Importing 2 of 5, Weekly.m4a: sending the recording", 1.15 / 5],
    [status({ current: null }), "Importing 2 of 5, starting", 1 / 5],
    // Only summaries: no files in the run, and then summaries after the last file.
    [status({ total: 0, done: 0, summaries_left: 2 }), "Writing summaries: 2 to go", 0],
    [status({ total: 3, done: 3, summaries_left: 1 }), "Writing summaries: 1 to go", 0.5],
  ];
  for (const [s, headline, fraction] of cases) {
    const got = await page.evaluate((s) => {
      takeImportState(s);
      return [$("import-text").textContent, importFraction()];
    }, s);
    assert.equal(got[0], headline);
    assert.ok(Math.abs(got[1] - fraction) < 1e-9, `${headline}: ${got[1]}`);
  }
  // A recovery's progress for the note being sent is read as the sending stage.
  await page.evaluate((s) => takeImportState(s), status({ current: item({ stage: "sending", note_id: 7 }) }));
  await page.push("recover-progress", { note_id: 7, stage: "sending", done_secs: 190, total_secs: 2467, waiting: null, paused: false });
  await page.until(() => $("import-text").textContent.endsWith("3:10 of 41:07"));
  assert.equal(await page.textContent("#import-text"), "Importing 2 of 5, Weekly.m4a: sending the recording: 3:10 of 41:07");
  // The running bar is built once: its Cancel stays the same element.
  const same = await page.evaluate((s) => {
    const cancel = $("import-cancel");
    takeImportState(s);
    return cancel === $("import-cancel");
  }, status({ done: 2, current: item() }));
  assert.equal(same, true);
  await page.evaluate((s) => takeImportState(s), status({ current: item({ name: "x".repeat(200) }) }));
  assert.equal((await page.textContent("#import-text")).length, 150);
  await page.click("#import-cancel");
  assert.equal((await page.calls("import_cancel")).length, 1);
  await page.context().close();
});

test("the pause says why and what waits; Resume's refusal goes to the error line", async () => {
  const page = await importPage({ import_resume: { reject: "Sign in to import. Vesko's server transcribes audio and writes the summaries." } });
  await page.push("import-progress", status({ running: false, paused: "Today's notes allowance is used up. Try again tomorrow.", total: 3, done: 1, summaries_left: 1 }));
  assert.deepEqual(await bar(page), {
    hidden: false,
    mode: "paused",
    text: "Import paused: Today's notes allowance is used up. Try again tomorrow. 2 files and 1 summary waiting.",
    items: [],
    buttons: ["Resume", "Cancel"],
  });
  await page.click("#import-resume");
  await page.until(() => !$("error").hidden);
  assert.equal(await page.textContent("#error"), "Sign in to import. Vesko's server transcribes audio and writes the summaries.");
  await page.context().close();
});

test("the report: its head by outcome, six problems at most, and Open it for one note", async () => {
  const page = await importPage();
  // Files refused as they were added stay in the report until Dismiss.
  const report = async (s, refused = []) => {
    if (refused.length) await page.push("import-added", { skipped: refused });
    await page.evaluate((s) => takeImportState(s), s);
    return bar(page);
  };
  const done = (results, over = {}) => status({ running: false, results, ...over });
  let r = await report(done([result("a.m4a", "imported", { note_id: 7 }), result("a.m4a", "failed", { message: "No summary: busy. You can write one from the note." })]));
  assert.equal(r.text, "Imported 1 note. 1 failed.");
  assert.deepEqual(r.items, ["a.m4a No summary: busy. You can write one from the note."]);
  assert.deepEqual(r.buttons, ["Open it", "Dismiss"]);
  await page.click("#import-open");
  await page.until(() => ui.note && ui.note.id === 7);
  r = await report(done([result("a", "imported", { note_id: 1 }), result("b", "imported", { note_id: 2 }), result("c", "skipped")]), [{ name: "d.pdf", why: "Vesko can't read this kind of file." }]);
  assert.equal(r.text, "Imported 2 notes. 2 skipped.");
  assert.deepEqual(r.buttons, ["Dismiss"]);
  await page.click("#import-dismiss");
  await page.until(() => importRefused.length === 0);
  const seven = Array.from({ length: 7 }, (_, i) => result(`f${i}`, "failed"));
  r = await report(done(seven));
  assert.equal(r.text, "Nothing was imported. 7 failed.");
  assert.deepEqual(r.items.slice(5), ["f5 f5 went wrong.", "and 1 more"]);
  r = await report(done([result("a", "imported")], { cancelled: true }));
  assert.deepEqual([r.text, r.buttons], ["Import cancelled. 1 note already imported stay.", ["Dismiss"]]);
  assert.equal((await report(done([], { cancelled: true }))).text, "Import cancelled. Nothing was kept.");
  // Names and messages are text, not markup.
  r = await report(done([result("<b>x</b>.m4a", "skipped", { message: "Already imported as “<i>Q3</i>”." })]));
  assert.deepEqual(r.items, ["<b>x</b>.m4a Already imported as “<i>Q3</i>”."]);
  // Outside Notes the report hides, and comes back in Notes.
  await page.click("#nav-dictations");
  await page.until(() => ui.section === "dictations");
  assert.equal((await bar(page)).hidden, true);
  await page.click("#nav-notes");
  await page.until(() => ui.section === "notes" && !$("import-bar").hidden);
  await page.click("#import-dismiss");
  await page.until(() => $("import-bar").hidden);
  assert.deepEqual(await page.evaluate(() => [importRefused.length, imp.results.length, imp.cancelled]), [0, 0, false]);
  assert.equal((await page.calls("import_dismiss")).length, 2);
  await page.context().close();
});

test("a run that ends with something imported says so once", async () => {
  const page = await importPage();
  await page.push("import-progress", status({ current: item() }));
  await page.push("import-progress", status({ running: false, done: 5, results: [result("a", "imported", { note_id: 1 })] }));
  await page.until(() => document.querySelector(".toast"));
  assert.equal(await page.textContent(".toast"), "Import finished.");
  await page.context().close();
});

test("Import picks; refused files alone give a report, long ones the question", async () => {
  const page = await importPage({
    import_pick: {
      reply: {
        queued: 3,
        long: [
          { path: "/m/a.wav", name: "All day.wav", seconds: 18000 },
          { path: "/m/b.wav", name: "Offsite.wav", seconds: 16200 },
        ],
        skipped: [{ name: "scan.pdf", why: "Vesko can't read this kind of file." }],
      },
    },
  });
  await page.click("#import-btn");
  await page.until(() => !$("import-long").hidden && document.querySelector(".toast"));
  assert.equal(await page.textContent(".toast"), "Importing 3 files…");
  assert.deepEqual(
    await page.evaluate(() => [
      $("import-long-text").textContent,
      [...$("import-long-list").querySelectorAll("li")].map((li) => li.textContent),
      $("import-long-yes").textContent,
      document.activeElement.id,
    ]),
    [
      "These 2 recordings are longer than 4 hours, and a note holds at most 4 hours of audio.",
      ["All day.wav 5 h", "Offsite.wav 4 h 30 min"],
      "Import the first 4 hours of each",
      "import-long-yes",
    ],
  );
  // Escape skips; the report counts the refused file.
  await page.keyboard.press("Escape");
  await page.until(() => $("import-long").hidden);
  assert.equal((await page.calls("import_skip_long")).length, 1);
  assert.deepEqual(await bar(page), {
    hidden: false,
    mode: "report",
    text: "Nothing was imported. 1 skipped.",
    items: ["scan.pdf Vesko can't read this kind of file."],
    buttons: ["Dismiss"],
  });
  // Yes asks the program to import what it held back.
  await page.evaluate(() => openLong([{ path: "/m/a.wav", name: "All day.wav", seconds: 18000 }]));
  assert.equal(await page.textContent("#import-long-yes"), "Import the first 4 hours");
  await page.click("#import-long-yes");
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "import_accept_long"));
  // A click on the dimmed layer skips; a second close while it fades does nothing.
  await page.evaluate(() => openLong([{ path: "/m/a.wav", name: "All day.wav", seconds: 18000 }]));
  await page.mouse.click(5, 5);
  await page.evaluate(() => skipLong());
  await page.until(() => $("import-long").hidden);
  assert.equal((await page.calls("import_skip_long")).length, 2);
  await page.context().close();
});

test("a refused pick and a refused drop show their sentence", async () => {
  const page = await importPage({ import_pick: { reject: "The Open dialog didn't open." } });
  await page.click("#import-btn");
  await page.until(() => !$("error").hidden);
  assert.equal(await page.textContent("#error"), "The Open dialog didn't open.");
  await page.push("import-refused", "Sign in to import. Vesko's server transcribes audio and writes the summaries.");
  await page.until(() => $("error").textContent.startsWith("Sign in"));
  await page.context().close();
});

test("the drop zone while files are dragged over the window", async () => {
  // The exit lasts a moment of the page's own clock, held here so a slow machine can't miss it.
  const page = await importPage({}, { clock: true });
  for (const [count, title] of [[1, "Drop to import"], [3, "Drop 3 files to import"]]) {
    await page.push("import-drag", { over: true, count });
    assert.deepEqual(await page.evaluate(() => [$("drop-zone").hidden, $("drop-title").textContent]), [false, title]);
  }
  assert.equal(await page.$eval("#drop-zone", (z) => getComputedStyle(z).pointerEvents), "none");
  await page.push("import-drag", { over: false });
  assert.deepEqual(await page.$eval("#drop-zone", (z) => [z.classList.contains("leaving"), z.hidden]), [true, false]);
  await page.clock.runFor(1000);
  await page.until(() => $("drop-zone").hidden);
  await page.context().close();
});

test("helpers for the note view: untimed transcripts, where a note came from, plurals", async () => {
  const page = await importPage();
  const got = await page.evaluate(() => [
    untimedNote({ segments: [{ start: 0, end: 0 }, { start: 0, end: 0 }] }),
    untimedNote({ segments: [{ start: 0, end: 0 }, { start: 3, end: 5 }] }),
    untimedNote({ segments: [] }),
    importedFrom({ imported: "call.docx" }),
    importedFrom({ imported: null }),
    plural(1, "note", "notes"),
    plural(3, "note", "notes"),
    importOwnsNote(7),
  ]);
  assert.deepEqual(got, [true, false, false, "Imported from call.docx", "", "1 note", "3 notes", false]);
  await page.evaluate((s) => takeImportState(s), status({ current: item({ stage: "sending", note_id: 7 }) }));
  assert.equal(await page.evaluate(() => importOwnsNote(7)), true);
  await page.context().close();
});
