// The command bar: what reads as a question, the debounced search and its late replies, the
// rows with their marked words and counts, the highlight and Enter, opening what was found,
// Escape, the date filter; and questions: stages, citations, sources, copying, recent
// searches and the error card.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, note, dictation, searchableLibrary, NO_MATCHES } = require("./fixtures");

const server = h.useBrowser();

// The notes as library_get answers them; a source names its note's creation time.
const NOTES = { 1: note(1), 2: note(2) };
const EMPTY = NO_MATCHES;
const hitRow = (id, over = {}) => ({
  id,
  title: `Meeting ${id}`,
  created_ms: (NOTES[id] || note(id)).created_ms,
  seconds: 600,
  speakers: ["Ana"],
  hit: { speaker: "Ana", start: 40, text: "the budget plan" },
  ...over,
});
const found = (over = {}) => ({ ...EMPTY, notes: [hitRow(1), hitRow(2)], total: { notes: 2, dictations: 0, todos: 0 }, ...over });

async function barPage(extra = {}, options = {}, s = stateView()) {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: searchableLibrary(s, NOTES, {
      copy_text: { reply: null },
      ...extra,
    }),
    ...options,
  });
  await page.until(() => ui.ready && ui.note);
  await page.click("#open-ask");
  await page.until(() => askBar.isOpen() && document.activeElement.id === "search");
  return page;
}

const searches = async (page) => (await page.calls("search_all")).map(([, a]) => a.args);
const text = (page, sel) => page.$eval(sel, (e) => e.textContent.replace(/\s+/g, " ").trim());

test("a text reads as a question by its first word or its question mark", async () => {
  const page = await barPage();
  const cases = [
    ["what's next", true],
    ["  Who called", true],
    ["Is it on", true],
    ["budget?  ", true],
    ["Howard called", false],
    ["dozens of notes", false],
    ["summary", false],
  ];
  for (const [typed, question] of cases) {
    await page.fill("#search", typed);
    const row = await page.$eval(".ask-row", (e) => ({ likely: e.classList.contains("likely"), key: e.querySelector("kbd").textContent }));
    assert.deepEqual(row, { likely: question, key: question ? "Enter" : "Ctrl Enter" }, typed);
    assert.equal(await page.$eval("#ask-btn", (e) => e.classList.contains("primary")), question, typed);
  }
  await page.context().close();
});

test("typing searches once, 150 ms after the last key; a reply for an emptied field is dropped", async () => {
  // The page's clock is held, so the gaps between the keys are what the test says they are.
  const page = await barPage({ search_all: { hold: true } }, { clock: true });
  for (const key of "abc") {
    await page.type("#search", key);
    await page.clock.runFor(100);
  }
  await page.clock.runFor(49);
  assert.deepEqual(await searches(page), [], "nothing before 150 ms have passed since the last key");
  await page.clock.runFor(1);
  await page.until(() => window.__standin.heldCount() === 1);
  await page.clock.runFor(1000);
  assert.deepEqual(await searches(page), [{ text: "abc", fromMs: null, toMs: null, loose: false }]);
  await page.fill("#search", "");
  await page.clock.runFor(1000);
  await page.evaluate(() => window.__standin.answer(0, true, null));
  await page.evaluate((r) => window.__standin.answer(0, true, r), found());
  await page.clock.runFor(1000);
  assert.match(await text(page, "#ask-body"), /^Type to search your notes/);
  assert.equal(await page.$("#ask-body [data-act=open]"), null);
  await page.context().close();
});

test("rows show every kind with its counts, marked words and the first match highlighted", async () => {
  const many = Array.from({ length: 50 }, (_, i) => hitRow(i + 1, { title: "Planning meetings" }));
  const reply = {
    notes: many,
    dictations: [dictation(7, "Send the plan to Ana", { app: "google-chrome" })],
    todos: [{ note_id: 1, note_title: "Meeting 1", source: "mine", task: "Plan the offsite", owner: null, due: "Friday", done: true }],
    total: { notes: 120, dictations: 1, todos: 1 },
    words: ["plan"],
    whole: false,
  };
  const page = await barPage({ search_all: { reply } });
  await page.fill("#search", "plan");
  await page.waitForSelector("#ask-body [data-act=open]");
  const bar = await page.$$eval("#ask-bar .chip", (els) => els.map((e) => e.textContent.replace(/\s+/g, " ").trim()));
  assert.deepEqual(bar, ["All 122", "Notes 120", "Dictations 1", "To-dos 1"]);
  assert.equal(await text(page, ".res-count"), "122 matches");
  assert.deepEqual(
    await page.$$eval("#ask-body .res-group", (els) => els.map((e) => e.textContent)),
    ["Notes120", "Dictations1", "To-dos1"],
  );
  assert.equal(await page.$$eval("#ask-body [data-kind=note]", (els) => els.length), 50);
  // Pieces of words are marked in word mode, in any case.
  assert.equal(await page.$eval("[data-kind=note] .res-title", (e) => e.innerHTML), "<mark>Plan</mark>ning meetings");
  assert.equal(await text(page, "[data-kind=dictation] .res-sub"), "Google Chrome·0:04");
  assert.equal(await text(page, "[data-kind=todo] .res-sub"), "Meeting 1 · Added by me");
  assert.equal(await page.$eval("[data-kind=todo]", (e) => e.classList.contains("done")), true);
  // A plain search highlights its first match, and Enter opens it.
  assert.equal(await page.$eval("#ask-body .on", (e) => e.dataset.kind), "note");
  await page.click("#ask-bar [data-chip=todo]");
  assert.deepEqual(
    await page.$$eval("#ask-body [data-act=open]", (els) => els.map((e) => e.dataset.kind)),
    ["todo"],
  );
  await page.context().close();
});

test("stems of whole words are marked, never a piece of a longer word", async () => {
  const reply = found({ notes: [hitRow(1, { title: "meeting Meetings meetinghouse" })], words: ["meet"], whole: true });
  const page = await barPage({ search_all: { reply } });
  await page.fill("#search", "when did we meet");
  await page.waitForSelector("[data-kind=note]");
  assert.equal(
    await page.$eval("[data-kind=note] .res-title", (e) => e.innerHTML),
    "<mark>meeting</mark> <mark>Meetings</mark> meetinghouse",
  );
  assert.deepEqual((await searches(page)).pop(), { text: "when did we meet", fromMs: null, toMs: null, loose: true });
  // A question highlights nothing; the arrows move without wrapping.
  assert.equal(await page.$("#ask-body .on"), null);
  await page.keyboard.press("ArrowUp");
  assert.equal(await page.$eval("#ask-body .on", (e) => e.dataset.kind), "note");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.$eval("#ask-body .on", (e) => e.dataset.kind), "note");
  await page.keyboard.press("ArrowUp");
  assert.equal(await page.$eval("#ask-body .on", (e) => e.dataset.act), "ask");
  await page.context().close();
});

test("Enter opens the highlighted note at its passage; a deleted note leaves the panel open", async () => {
  const reply = found({ notes: [hitRow(9), hitRow(2)], total: { notes: 2, dictations: 0, todos: 0 } });
  const page = await barPage({ search_all: { reply } });
  await page.fill("#search", "budget");
  await page.waitForSelector("#ask-body .on");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".toast");
  assert.equal(await text(page, ".toast"), "That note isn't there any more");
  assert.equal(await page.evaluate(() => askBar.isOpen()), true);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.until(() => ui.note && ui.note.id === 2 && !askBar.isOpen());
  assert.equal(await page.evaluate(() => ui.tab), "transcript");
  // The turn that holds the passage at 40 s is the one cited.
  assert.equal(await page.$eval("#tab-body .turn.cited", (e) => e.dataset.i), "1");
  await page.context().close();
});

test("Escape closes the calendar, then clears the text, then closes the panel and gives the focus back", async () => {
  const page = await barPage({ search_all: { reply: found() } });
  await page.fill("#search", "budget");
  await page.click("#cal-btn");
  await page.waitForSelector("#cal .cal-grid button[data-day]");
  await page.keyboard.press("Escape");
  assert.equal(await page.$eval("#cal", (e) => e.hidden), true);
  assert.equal(await page.$eval("#search", (e) => e.value), "budget");
  await page.keyboard.press("Escape");
  assert.equal(await page.$eval("#search", (e) => e.value), "");
  assert.equal(await page.evaluate(() => askBar.isOpen()), true);
  await page.keyboard.press("Escape");
  await page.until(() => $("ask-panel").hidden);
  assert.equal(await page.evaluate(() => document.activeElement.id), "open-ask");
  await page.context().close();
});

test("a date filter lists what was saved in the range; a day with a clock change ends at the next midnight", async () => {
  const page = await barPage({ search_all: { reply: found(), search_days: { reply: [] } } }, { timezoneId: "America/New_York" });
  await page.click("#cal-btn");
  await page.click("#cal [data-cal=today]");
  const today = await page.evaluate(() => {
    const d = new Date();
    return [new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(), new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime()];
  });
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "search_all"));
  assert.deepEqual((await searches(page)).pop(), { text: "", fromMs: today[0], toMs: today[1], loose: false });
  assert.equal(await text(page, "#date-chip span"), "Today");
  // 8 March 2026 has 23 hours in New York.
  await page.click("#cal-btn");
  await page.evaluate(() => {
    ui.calMonth = new Date(2026, 2, 1);
    return renderCalendar();
  });
  const day = await page.$eval("#cal [data-day]:nth-of-type(8)", (e) => Number(e.dataset.day));
  await page.click(`#cal [data-day="${day}"]`);
  const last = (await searches(page)).pop();
  assert.equal(last.toMs - last.fromMs, 23 * 3600000);
  assert.equal(await text(page, "#date-chip span"), "Mar 8");
  await page.click("#cal-btn");
  await page.evaluate(() => {
    ui.calMonth = new Date(2026, 2, 1);
    return renderCalendar();
  });
  assert.equal(await page.$eval(`#cal [data-day="${day}"]`, (e) => e.classList.contains("picked")), true);
  // Escape with an empty field clears the filter too and shows the empty box.
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  assert.equal(await page.$eval("#date-chip", (e) => e.hidden), true);
  assert.match(await text(page, "#ask-body"), /^Type to search/);
  await page.context().close();
});

test("a dictation older than the listed ones joins the list in date order when opened", async () => {
  const d1 = dictation(1, "Newest");
  const d2 = dictation(2, "Older");
  const old = dictation(9, "From last year", { created_ms: Date.now() - 400 * 86400000 });
  const reply = { ...EMPTY, dictations: [old], total: { notes: 0, dictations: 1, todos: 0 }, words: ["year"] };
  const page = await barPage({ search_all: { reply }, history_search: { reply: [d1, d2] } });
  await page.keyboard.press("Escape");
  await page.evaluate(() => setSection("dictations"));
  await page.until(() => ui.rows.length === 2 && ui.section === "dictations");
  await page.answer("history_search", { reply: [old] });
  await page.click("#open-ask");
  await page.fill("#search", "year");
  await page.waitForSelector("[data-kind=dictation]");
  await page.keyboard.press("Enter");
  await page.until(() => ui.selected && ui.selected.id === 9);
  assert.deepEqual(await page.evaluate(() => ui.rows.map((r) => r.id)), [1, 2, 9]);
  const [[, args]] = await page.calls("history_search").then((c) => c.slice(-1));
  assert.deepEqual(args, { query: { fromMs: old.created_ms, toMs: old.created_ms + 1, limit: 50 } });
  await page.context().close();
});

// Questions

const source = (n, over = {}) => ({
  n,
  kind: "note",
  id: 1,
  part: "transcript",
  tab: "transcript",
  title: "Meeting 1",
  created_ms: NOTES[1].created_ms,
  speaker: "Ben",
  speakers: ["Ana", "Ben"],
  at: 40,
  quote: "It is ten percent over.",
  app: null,
  ...over,
});
const answer = (over = {}) => ({
  req: 1,
  found: true,
  answer: "It is over [1].",
  sources: [source(1)],
  suggestions: [],
  unverified: false,
  searched: 12,
  sent: 3,
  ...over,
});

async function ask(page, q, key = "Enter") {
  await page.fill("#search", q);
  await page.keyboard.press(key);
}

test("citations sit right after their words; unknown numbers go, other brackets stay", async () => {
  const cases = [
    ["It was moved to Friday [1].", "It was moved to Friday{1}."],
    ["Both [1][2] agree.", "Both{1}{2} agree."],
    ["Gone [7] here.", "Gone here."],
    ["A list [1, 2] stays.", "A list [1, 2] stays."],
  ];
  for (const [said, drawn] of cases) {
    const page = await barPage({ ask_run: { reply: answer({ answer: said, sources: [source(1), source(2)] }) } });
    await ask(page, "what was moved?");
    await page.waitForSelector(".ask-answer");
    const shown = await page.$eval(".ask-answer", (e) =>
      [...e.childNodes].map((n) => (n.nodeType === 3 ? n.textContent : `{${n.textContent}}`)).join(""),
    );
    assert.equal(shown, drawn, said);
    await page.context().close();
  }
});

test("the thinking card follows the stages and names what was searched", async () => {
  for (const history of [true, false]) {
    const page = await barPage({ ask_run: { hold: true } }, {}, stateView({ history }));
    await ask(page, "what is the budget?");
    await page.waitForSelector(".ask-steps");
    const what = history ? "notes and dictations" : "notes";
    assert.equal(await text(page, ".ask-steps li:nth-child(1)"), `Searching your ${what}`);
    await page.push("ask-stage", { req: 2, searched: 99, passages: 4 });
    await page.push("ask-stage", { req: 1, searched: 12, passages: 1 });
    await page.until(() => document.querySelector(".ask-steps li.current") && document.querySelector(".ask-steps li:nth-child(2).current"));
    assert.deepEqual(await page.$$eval(".ask-steps li", (els) => els.map((e) => [e.textContent, e.className])), [
      [`Searched 12 ${what}`, "done"],
      ["Reading the 1 best passage", "current"],
      ["Writing the answer", "waiting"],
    ]);
    assert.equal(await text(page, ".ask-note"), "Only that passage is sent, and nothing is kept.");
    await page.waitForSelector(".ask-steps li:nth-child(3).current", { timeout: 2000 });
    await page.context().close();
  }
});

test("typing while a question is answered stops it, and its late reply is not drawn", async () => {
  const page = await barPage({ ask_run: { hold: true } });
  await ask(page, "who called?");
  await page.until(() => window.__standin.heldCount() === 1);
  await page.type("#search", "x");
  assert.deepEqual(await page.calls("ask_cancel"), [["ask_cancel", { req: 1 }]]);
  await page.evaluate((r) => window.__standin.answer(0, true, r), answer());
  await page.settle();
  assert.equal(await page.$(".ask-card"), null);
  await page.context().close();
});

test("after an answer Enter opens the first source at its moment; Ctrl+Enter asks again", async () => {
  const page = await barPage({
    ask_run: { reply: answer({ sources: [source(1), source(2, { id: 2, created_ms: NOTES[2].created_ms })] }) },
    search_all: { hold: true },
  });
  await ask(page, "is it over?");
  await page.waitForSelector(".src.on");
  // The closest matches, coming in after the answer, leave the first source highlighted.
  await page.evaluate((r) => window.__standin.answer(0, true, r), found());
  await page.waitForSelector("#ask-body [data-kind=note]");
  assert.equal(await page.$eval(".src.on", (e) => e.dataset.n), "1");
  await page.answer("search_all", { reply: found() });
  assert.equal(await page.$eval(".src.on", (e) => e.dataset.n), "1");
  assert.deepEqual(
    await page.$$eval(".src", (els) => els.map((e) => e.querySelector(".src-open").textContent.trim())),
    ["Open at 0:40", "Open at 0:40"],
  );
  await page.keyboard.press("Control+Enter");
  await page.until(() => window.__standin.calls.filter((c) => c.cmd === "ask_run").length === 2);
  await page.waitForSelector(".src.on");
  await page.keyboard.press("Enter");
  await page.until(() => !askBar.isOpen() && ui.tab === "transcript");
  assert.equal((await page.calls("ask_run")).length, 2);
  assert.equal(await page.$eval("#tab-body .turn.cited", (e) => e.dataset.i), "1");
  // The toolbar leads back to the question.
  assert.equal(await page.$eval("#tb-back", (e) => e.hidden), false);
  await page.click("#tb-back");
  await page.waitForSelector(".ask-answer");
  await page.context().close();
});

test("a source whose note id now belongs to a newer note opens nothing", async () => {
  const page = await barPage({ ask_run: { reply: answer({ sources: [source(1, { created_ms: 12345, part: "summary", at: null })] }) } });
  await ask(page, "is it over?");
  await page.waitForSelector(".src");
  await page.click(".src");
  await page.waitForSelector(".toast");
  assert.equal(await text(page, ".toast"), "That note has changed since the answer");
  assert.equal(await page.evaluate(() => askBar.isOpen()), true);
  await page.context().close();
});

test("copying an answer gives the answer, a blank line and one line per source", async () => {
  const when = Date.UTC(2025, 2, 4, 15);
  const dict = source(1, { kind: "dictation", id: 4, part: "dictation", title: "", created_ms: when, speaker: null, at: null, quote: "Ship it" });
  const reply = answer({ answer: "Ship it [1].", sources: [dict], suggestions: ["Ask Ana"] });
  const page = await barPage({ ask_run: { reply } }, { timezoneId: "UTC" });
  await ask(page, "what did I say?");
  await page.waitForSelector(".ask-card .copy");
  await page.click(".ask-card .copy");
  await page.waitForSelector(".toast");
  const [[, { text: copied }]] = await page.calls("copy_text");
  assert.equal(copied, "Ship it [1].\n\n[1] Dictation, Tue Mar 4: “Ship it”\n\nSuggestions (not from your notes):\n- Ask Ana");
  assert.equal(await text(page, ".ask-foot"), "The answer comes from your notes; the suggestions don't. Check anything important.");
  await page.context().close();
});

test("recent searches keep one entry per text, the newest spelling first, and skip one letter", async () => {
  const page = await barPage({ ask_run: { reply: answer({ found: false, answer: null, sources: [] }) } });
  const asked = (n) => page.until((k) => window.__standin.calls.filter((c) => c.cmd === "ask_run").length === k, n);
  await ask(page, "b", "Control+Enter");
  await asked(1);
  await ask(page, "budget?");
  await asked(2);
  await page.waitForSelector(".ask-card .ask-lead");
  await ask(page, "Budget?");
  await asked(3);
  const kept = await page.evaluate(() => JSON.parse(localStorage.getItem("vesko-recent-asks")));
  assert.deepEqual(kept, [{ q: "Budget?", ask: true }]);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  await page.waitForSelector("#ask-body .recent");
  assert.deepEqual(await page.$$eval("#ask-body .recent", (els) => els.map((e) => [e.textContent, e.dataset.tip || e.title])), [
    ["Budget?Ask", "Ask this"],
  ]);
  await page.context().close();
});

test("a question without an answer is not an error; errors offer Try again by their code", async () => {
  const none = answer({ found: false, answer: null, sources: [], unverified: true, searched: 7 });
  const page = await barPage({ ask_run: { reply: none }, search_all: { reply: found() } });
  await ask(page, "why?");
  await page.waitForSelector(".ask-lead");
  assert.equal(await text(page, ".ask-lead"), "I couldn't back an answer with your notes.");
  await page.until(() => /closest first/.test($("ask-bar").textContent));
  await page.context().close();
  const cases = [
    [{ code: "signed_out", message: "Sign in to ask your notes." }, "Nothing was sent.", false],
    [{ code: "unsupported", message: "Vesko's server can't answer questions yet. It may need an update." }, "Searching your notes still works.", false],
    [{ code: "rejected", message: "That question was too long or too big to send. Try a shorter one." }, "Searching your notes still works.", false],
    [{ code: "offline", message: "Couldn't reach Vesko's server. Check your connection and try again." }, "Nothing was sent. Searching your notes still works.", true],
    [{ code: "timeout", message: "The answer took too long. Try again, or ask about one thing at a time." }, "Nothing is kept on the server. Searching your notes still works.", true],
    ["A bare sentence.", "Nothing is kept on the server. Searching your notes still works.", true],
  ];
  for (const [rejection, hint, retry] of cases) {
    const p = await barPage({ ask_run: { reject: rejection } });
    await ask(p, "why?");
    await p.waitForSelector(".ask-error");
    const card = await p.$eval(".ask-error", (e) => ({
      lead: e.querySelector(".ask-lead").textContent,
      hint: e.querySelector(".ask-hint").textContent,
      retry: !!e.querySelector("[data-act=retry]"),
    }));
    assert.deepEqual(card, { lead: rejection.message || rejection, hint, retry }, JSON.stringify(rejection));
    await p.context().close();
  }
});
