// The captions card: its states, the word-by-word comparison that keeps settled words and
// animates only new ones, the three-line box, right-to-left text and the note line.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

const server = h.useBrowser();

async function overlay(options = {}) {
  const page = await h.openPage(server.origin, "/overlay.html", "overlay", {
    commands: { get_appearance: { reply: { theme: "counsel", appearance: "dark" } } },
    ...options,
  });
  await page.waitForFunction(() => window.__standin.calls.some((c) => c.cmd === "plugin:event|listen"));
  return page;
}

// The card's classes, the words with their classes and delays, and the note.
const view = (page) =>
  page.evaluate(() => {
    const card = document.getElementById("card");
    const note = document.getElementById("note");
    return {
      card: [...card.classList].filter((c) => c !== "card").sort(),
      text: document.getElementById("text").textContent,
      words: [...document.querySelectorAll("#text .word")].map((w) => ({
        text: w.textContent,
        tentative: w.classList.contains("tentative"),
        delay: w.classList.contains("enter") ? w.style.animationDelay : null,
      })),
      note: note.hidden ? null : note.textContent,
    };
  });

// Tags the word spans, so a test can tell which survived an update.
const tagSpans = (page) =>
  page.evaluate(() => document.querySelectorAll("#text .word").forEach((w, i) => (w.dataset.was = i)));
const survivors = (page) =>
  page.$$eval("#text .word", (els) => els.map((w) => (w.dataset.was === undefined ? null : Number(w.dataset.was))));

test("a fresh start shows the card with the placeholder", async () => {
  const page = await overlay();
  await page.push("overlay", { state: "recording", committed: "", tentative: "" }, "overlay");
  const v = await view(page);
  assert.deepEqual(v.card, ["recording", "visible"]);
  assert.equal(v.text, "Listening...");
  assert.equal(await page.$$eval("#text .placeholder .ellipsis i", (els) => els.length), 3);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("settled words keep their spans and only new words enter, staggered", async () => {
  // Without motion the entry never ends, so each word's delay can be read at leisure.
  const page = await overlay({ reducedMotion: "reduce" });
  await page.push("overlay", { state: "recording", committed: "", tentative: "" });
  await page.push("overlay", { committed: "Hello", tentative: "world" });
  await tagSpans(page);
  await page.push("overlay", { committed: "Hello, world", tentative: "how" });
  let v = await view(page);
  assert.equal(v.text, "Hello, world how");
  assert.deepEqual(await survivors(page), [0, 1, null]);
  assert.deepEqual(
    v.words.map((w) => [w.text, w.tentative]),
    [
      ["Hello,", false],
      ["world", false],
      ["how", true],
    ],
  );
  assert.equal(v.words[2].delay, "0ms");

  // The third of five changes and two are added: three new spans, 0, 40 and 80 ms late.
  await page.push("overlay", { committed: "one two three four five" });
  await tagSpans(page);
  await page.push("overlay", { committed: "one two THREE! four five" });
  assert.deepEqual(await survivors(page), [0, 1, 2, 3, 4], "THREE! is the same word");
  await page.push("overlay", { committed: "one two tree four five six seven" });
  assert.deepEqual(await survivors(page), [0, 1, null, 3, 4, null, null]);
  v = await view(page);
  assert.deepEqual(
    v.words.filter((w) => w.delay !== null && ["tree", "six", "seven"].includes(w.text)).map((w) => w.delay),
    ["0ms", "40ms", "80ms"],
  );

  await page.push("overlay", { committed: "" });
  await page.push("overlay", { committed: "a b c d e f g h i j k" });
  v = await view(page);
  assert.deepEqual(
    v.words.map((w) => w.delay),
    ["0ms", "40ms", "80ms", "120ms", "160ms", "200ms", "240ms", "280ms", "320ms", "320ms", "320ms"],
  );
  await page.context().close();
});

test("a punctuation-only word matches only itself; a shorter caption drops words and spaces", async () => {
  const page = await overlay();
  await page.push("overlay", { state: "recording", committed: "wait - no" });
  await tagSpans(page);
  await page.push("overlay", { committed: "wait – no more" });
  assert.deepEqual(await survivors(page), [0, null, 2, null]);
  await page.push("overlay", { committed: "wait", tentative: "" });
  assert.equal(await page.$eval("#text", (e) => e.childNodes.length), 1);
  assert.equal(await page.textContent("#text"), "wait");
  await page.context().close();
});

test("the states move the card and the note; hidden keeps the words until the next start", async () => {
  const page = await overlay();
  await page.push("overlay", { state: "recording", committed: "", tentative: "" });
  await page.push("overlay", { committed: "send the <b>draft</b> & notes", tentative: "" });
  await page.push("overlay", { state: "transcribing" });
  let v = await view(page);
  assert.deepEqual(v.card, ["transcribing", "visible"]);
  assert.equal(v.text, "send the <b>draft</b> & notes");
  assert.equal(await page.$$eval("#text b", (els) => els.length), 0, "markup shows as typed");
  const copied = "Copied. Press Ctrl+V to paste (Vesko couldn't type into the app in front).";
  await page.push("overlay", { state: "done", committed: "Send the draft.", tentative: "", note: copied });
  v = await view(page);
  assert.deepEqual([v.card, v.text, v.note], [["done", "visible"], "Send the draft.", copied]);
  await page.push("overlay", { state: "hidden" });
  v = await view(page);
  assert.deepEqual([v.card, v.text, v.note], [["done", "leaving"], "Send the draft.", copied]);
  await page.push("overlay", { state: "recording", committed: "", tentative: "" });
  v = await view(page);
  assert.deepEqual([v.card, v.text, v.note], [["recording", "visible"], "Listening...", null]);
  await page.context().close();
});

test("notes of a dictation that can't caption or heard nothing show while the card does", async () => {
  const page = await overlay();
  // Captions that couldn't connect: the note joins the recording card, which keeps listening.
  const unavailable = "Captions unavailable \u2014 your words will still be typed";
  await page.push("overlay", { state: "recording", committed: "", tentative: "" });
  await page.push("overlay", { note: unavailable });
  let v = await view(page);
  assert.deepEqual([v.card, v.text, v.note], [["recording", "visible"], "Listening...", unavailable]);
  await page.push("overlay", { state: "transcribing" });
  assert.equal((await view(page)).note, null, "the next form starts afresh");

  // A silent dictation: the note alone, never a "Listening..." that nobody is doing.
  const nothing = "Nothing was heard, so nothing was typed.";
  for (const before of [{ state: "transcribing" }, { state: "hidden" }]) {
    await page.push("overlay", before);
    await page.push("overlay", { state: "done", committed: "", tentative: "", note: nothing });
    v = await view(page);
    assert.deepEqual([v.card, v.text, v.note], [["done", "visible"], "", nothing]);
    assert.ok(await page.isVisible("#note"));
  }
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("a page reloaded mid-dictation shows the card on its first captions", async () => {
  const page = await overlay();
  await page.push("overlay", { committed: "still talking", tentative: "here" });
  const v = await view(page);
  assert.deepEqual([v.card, v.text], [["recording", "visible"], "still talking here"]);
  await page.context().close();
});

test("the box shows at most the last three lines and keeps right-to-left text at its right edge", async () => {
  const page = await overlay({ reducedMotion: "reduce" });
  await page.push("overlay", { state: "recording", committed: "", tentative: "" });
  const long = Array.from({ length: 60 }, (_, i) => `word${i}`).join(" ");
  await page.push("overlay", { committed: long });
  await page.waitForTimeout(50);
  const box = await page.evaluate(() => {
    const wrap = document.getElementById("wrap");
    const text = document.getElementById("text");
    const line = parseFloat(getComputedStyle(text).lineHeight);
    return {
      lines: wrap.getBoundingClientRect().height / line,
      shift: new DOMMatrix(getComputedStyle(text).transform).m42,
      over: text.offsetHeight - wrap.offsetHeight,
      rtl: wrap.classList.contains("rtl"),
    };
  });
  assert.ok(Math.abs(box.lines - 3) < 0.05, `three lines, got ${box.lines}`);
  assert.ok(box.over > 0);
  assert.equal(Math.round(box.shift), -box.over);
  assert.equal(box.rtl, false);
  await page.push("overlay", { state: "recording", committed: "", tentative: "" });
  await page.push("overlay", { committed: "مرحبا بكم في الاجتماع" });
  assert.equal(await page.$eval("#wrap", (e) => e.classList.contains("rtl")), true);
  await page.context().close();
});

// A failure whose recording was kept offers "Send again" on the card itself: the window lets
// clicks through everywhere but the button, whose box the program is told of, and the click
// sends that recording.
test("a kept failure offers Send again, which takes clicks only while it shows", async () => {
  const page = await overlay({
    commands: {
      get_appearance: { reply: { theme: "counsel", appearance: "dark" } },
      overlay_clickable: { reply: null },
      dictation_resend: { hold: true },
    },
  });
  const sentence = "Transcription failed. Something broke. Your recording was kept; you can send it again.";
  const clickable = async () => (await page.calls("overlay_clickable")).map(([, args]) => args);
  await page.push("overlay", { state: "done", committed: "", tentative: "", note: sentence, resend: "vesko-1766822400000" });
  assert.equal((await view(page)).note, sentence);
  assert.ok(await page.isVisible("#resend"));
  // Once the card has settled, the box told is the button's own.
  await page.until(() => {
    const r = document.getElementById("resend").getBoundingClientRect();
    const told = window.__standin.calls.filter((c) => c.cmd === "overlay_clickable").map((c) => c.args);
    const last = told[told.length - 1];
    // The whole pixels around it.
    return (
      last &&
      last.x === Math.floor(r.left) &&
      last.y === Math.floor(r.top) &&
      last.x + last.width === Math.ceil(r.right) &&
      last.y + last.height === Math.ceil(r.bottom)
    );
  });
  await page.click("#resend");
  await page.until(() => window.__standin.heldCount() === 1);
  assert.deepEqual(await page.evaluate(() => window.__standin.heldArgs(0)), { id: "vesko-1766822400000" });
  assert.equal(await page.textContent("#resend"), "Sending…");
  assert.ok(await page.isDisabled("#resend"));

  // The next form, or the card going, takes the button away and lets every click through.
  for (const next of [{ state: "transcribing" }, { state: "hidden" }]) {
    await page.push("overlay", { state: "done", committed: "", tentative: "", note: sentence, resend: "vesko-2" });
    await page.until(() => {
      const told = window.__standin.calls.filter((c) => c.cmd === "overlay_clickable");
      return told.length && told[told.length - 1].args.width > 0;
    });
    await page.push("overlay", next);
    assert.ok(await page.isHidden("#resend"));
    const told = await clickable();
    assert.deepEqual(told[told.length - 1], {});
  }
  // Failures that kept nothing offer nothing.
  await page.push("overlay", { state: "done", committed: "", tentative: "", note: "Nothing was recorded." });
  assert.ok(await page.isHidden("#resend"));
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
