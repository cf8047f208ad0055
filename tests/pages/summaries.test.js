// Summaries: when a note offers "Write summary", the batch bar with its counts, progress, Stop
// and result sentence, late answers, the style menu and its rewrite, and the style's moments.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, noteRow, note, libraryCommands } = require("./fixtures");

const server = h.useBrowser();

const batch = (over = {}) => ({ todo: 0, running: false, total: 0, written: 0, failed: 0, skipped: 0, stopped: false, message: null, ...over });
const summary = (over = {}) => ({
  summary: "We agreed on the budget.",
  key_points: [],
  suggested_tags: [],
  sections: [],
  actions_heading: "",
  style: "general",
  ...over,
});

async function page(opened = note(1), extra = {}) {
  const p = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), [noteRow(1)], {
      library_get: { reply: opened },
      summary_state: { reply: batch() },
      summary_batch_start: { reply: null },
      summary_batch_stop: { reply: null },
      ...extra,
    }),
  });
  await p.until(() => ui.ready && ui.note);
  return p;
}

// The bar's text once it is `text`, or what it is after twenty seconds.
async function barShows(p, text) {
  const end = Date.now() + 20000;
  let now = await barText(p);
  while (now !== text && Date.now() < end) {
    await new Promise((ok) => setTimeout(ok, 15));
    now = await barText(p);
  }
  return now;
}

const barText = (p) =>
  p.$eval("#summary-bar", (e) =>
    e.hidden
      ? null
      : [...e.childNodes]
          .map((n) => n.textContent.replace(/\s+/g, " ").trim())
          .filter(Boolean)
          .join(" "),
  );
const words = (n) => Array.from({ length: n }, (_, i) => `w${i}`).join(" ");

test("a note offers a summary from 40 words said, counting each kana, CJK or Hangul character", async () => {
  const p = await page();
  const cases = [
    [{ segments: [{ text: words(39) }] }, null],
    [{ segments: [{ text: words(20) }, { text: words(20) }] }, "the transcript"],
    // One run of three characters counts four words.
    [{ segments: [{ text: `${words(36)} 日本語` }] }, "the transcript"],
    [{ segments: [{ text: `${words(35)} 日本語` }] }, null],
    [{ segments: [], imported: "minutes.docx", my_notes: words(40) }, "this note's text"],
  ];
  for (const [n, what] of cases) {
    const card = await p.evaluate((x) => {
      const el = document.createElement("div");
      el.innerHTML = writeSummaryCard(x);
      const c = el.firstElementChild;
      return { id: c.id, button: !!c.querySelector("#write-summary"), hint: (c.querySelector(".hint") || {}).textContent || null };
    }, n);
    assert.equal(card.id, "summary-card");
    assert.equal(card.button, what !== null, JSON.stringify(n));
    if (what) assert.equal(card.hint, `Sends ${what} to Vesko's server, which has a third-party AI provider write it. Vesko's server keeps nothing.`);
  }
  await p.context().close();
});

test("the bar offers the missing summaries and tells how a batch ended", async () => {
  const p = await page();
  const cases = [
    [batch({ todo: 1 }), null, "1 note has no summary. Write summary"],
    [batch({ todo: 4 }), null, "4 notes have no summary. Summarize all"],
    [batch({ todo: 0 }), { running: false, total: 5, written: 5, failed: 1, skipped: 0, stopped: true, message: null }, "Wrote 5 summaries, 1 failed. Stopped. ×"],
    [batch({ todo: 2 }), { running: false, total: 1, written: 0, failed: 0, skipped: 1, stopped: false, message: "Your session expired. Sign in again." }, "Wrote 0 summaries, 1 passed over. Your session expired. Sign in again. 2 notes have no summary. Summarize all ×"],
    [batch({ todo: 0 }), null, null],
  ];
  for (const [reply, ended, shown] of cases) {
    await p.answer("summary_state", { reply });
    await p.evaluate(() => {
      summaryJob.result = "";
    });
    if (ended) await p.push("summary-batch", ended);
    else await p.evaluate(() => renderSummaryBar());
    // Each case draws another bar than the one before, so its own is awaited.
    assert.equal(await barShows(p, shown), shown, JSON.stringify([reply, ended]));
  }
  await p.context().close();
});

test("a running batch slides its progress from 6 %; Stop says Stopping… until the batch has ended", async () => {
  const p = await page(note(1), { summary_state: { reply: batch({ running: true, total: 0 }) } });
  await p.evaluate(() => renderSummaryBar());
  await p.waitForSelector("#summaries-fill");
  assert.equal(await p.$eval("#summaries-fill", (e) => e.style.transform), "scaleX(0.06)");
  await p.answer("summary_state", { reply: batch({ running: true, total: 4, written: 2, failed: 1 }) });
  await p.push("summary-batch", { running: true, total: 4, written: 2, failed: 1, skipped: 0, stopped: false, message: null });
  await p.until(() => /3 of 4/.test($("summary-bar").textContent));
  assert.equal(await barText(p), "✦ Writing summaries: 3 of 4 · 1 failed Stop");
  assert.equal(await p.$eval("#summaries-fill", (e) => e.style.transform), "scaleX(0.75)");
  await p.click("#summaries-stop");
  await p.until(() => /Stopping…/.test($("summary-bar").textContent));
  assert.equal(await p.$eval("#summaries-stop", (e) => e.disabled), true);
  const asks = (await p.calls("summary_state")).length;
  await p.push("summary-batch", { running: true, total: 4, written: 3, failed: 1, skipped: 0, stopped: false, message: null });
  // The progress makes the bar ask for the state and draw it again.
  await p.until((n) => window.__standin.calls.filter((c) => c.cmd === "summary_state").length > n, asks);
  await p.settle();
  assert.match(await barText(p), /Stopping…/);
  assert.equal((await p.calls("summary_batch_stop")).length, 1);
  await p.answer("summary_state", { reply: batch({ todo: 1, total: 4, written: 3, failed: 1, stopped: true }) });
  await p.push("summary-batch", { running: false, total: 4, written: 3, failed: 1, skipped: 0, stopped: true, message: null });
  await p.until(() => !/Stopping/.test($("summary-bar").textContent));
  assert.equal(await barText(p), "Wrote 3 summaries, 1 failed. Stopped. 1 note has no summary. Write summary ×");
  await p.context().close();
});

test("of two quick redraws only the later answer is drawn", async () => {
  const p = await page(note(1), { summary_state: { hold: true } });
  const before = await p.evaluate(() => window.__standin.heldCount());
  await p.evaluate(() => {
    renderSummaryBar();
    renderSummaryBar();
  });
  await p.until((n) => window.__standin.heldCount() === n + 2, before);
  await p.evaluate((n) => window.__standin.answer(n + 1, true, { todo: 3, running: false, total: 0, written: 0, failed: 0, skipped: 0, stopped: false, message: null }), before);
  await p.evaluate((n) => window.__standin.answer(n, true, { todo: 9, running: false, total: 0, written: 0, failed: 0, skipped: 0, stopped: false, message: null }), before);
  await p.settle();
  assert.equal(await barText(p), "3 notes have no summary. Summarize all");
  await p.context().close();
});

test("the style menu marks the current style, moves with wrap-around, and rewrites in another", async () => {
  const p = await page(note(1, { summary: summary() }), { summary_restyle: { hold: true } });
  await p.waitForSelector("#style-btn");
  assert.equal(await p.$eval("#style-btn", (e) => e.textContent.trim()), "General meeting");
  await p.click("#style-btn");
  assert.equal(await p.evaluate(() => document.activeElement.dataset.style), "general");
  await p.keyboard.press("ArrowUp");
  assert.equal(await p.evaluate(() => document.activeElement.dataset.style), "lecture");
  await p.keyboard.press("Home");
  await p.keyboard.press("Enter");
  assert.equal(await p.$eval("#style-pop", (e) => e.hidden), true);
  assert.deepEqual(await p.calls("summary_restyle"), []);
  await p.click("#style-btn");
  await p.click('.style-item[data-style="interview"]');
  await p.until(() => window.__standin.calls.some((c) => c.cmd === "summary_restyle"));
  assert.deepEqual((await p.calls("summary_restyle"))[0][1], { id: 1, style: "interview" });
  assert.equal(await p.$eval("#summary-card", (e) => e.textContent.trim()), "✦ Writing the summary as Interview…");
  await p.context().close();
});

test("a style the menu doesn't know shows its own name and marks no item", async () => {
  const p = await page(note(1, { summary: summary({ style: "board_review" }) }));
  await p.waitForSelector("#style-btn");
  assert.equal(await p.$eval("#style-btn", (e) => e.textContent.trim()), "board review");
  assert.equal(await p.$$eval('.style-item[aria-checked="true"]', (els) => els.length), 0);
  await p.context().close();
});

test("a section's moment shows its turn in the transcript, and a moment before the first turn the first", async () => {
  const segments = [
    { speaker: "Ana", start: 10, end: 40, text: "Budget first." },
    { speaker: "Ben", start: 40, end: 70, text: "Then travel." },
  ];
  const sections = [
    { heading: "Decisions", items: [{ text: "Cut travel", at: 50 }, { text: "Early", at: 0 }, { text: "No time", at: null }] },
    { heading: "Empty", items: [] },
  ];
  const p = await page(note(1, { segments, summary: summary({ sections }) }));
  await p.waitForSelector(".sec-list");
  assert.deepEqual(await p.$$eval("#summary-card h3", (els) => els.map((e) => e.textContent)).then((hs) => hs.filter((t) => t === "Empty")), []);
  assert.deepEqual(
    await p.$$eval(".sec-list li", (els) => els.map((e) => (e.querySelector(".sec-at") || {}).textContent || null)),
    ["0:50", "0:00", null],
  );
  assert.equal(await p.$eval(".sec-at", (e) => e.dataset.tip || e.title), "Show in transcript");
  await p.click('.sec-at[data-moment="50"]');
  await p.waitForSelector("#tab-body .turn.moment");
  assert.equal(await p.evaluate(() => ui.tab), "transcript");
  assert.equal(await p.$eval("#tab-body .turn.moment", (e) => e.dataset.i), "1");
  await p.click('#doc .tabs [data-tab="notes"]');
  await p.click('.sec-at[data-moment="0"]');
  await p.until(() => document.querySelector('#tab-body .turn[data-i="0"]').classList.contains("moment"));
  await p.context().close();
});
