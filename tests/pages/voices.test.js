// Voices: speaker chips with a name given by voice, undo and suggestions, answering them, the
// refresh after voices changed elsewhere, and the Voices block with its switch and Forget.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, noteRow, note, libraryCommands } = require("./fixtures");

const server = h.useBrowser();

const voice = (speaker, over = {}) => ({ speaker, recognized: false, suggestion: null, label: "Speaker 1", named: false, ...over });
const person = (name, notes = 1) => ({ name, notes, learned_ms: 1 });

async function voicesPage(n, extra = {}, people = []) {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), [noteRow(1)], {
      library_get: { reply: n },
      voices_info: { reply: { enabled: true, people } },
      voices_confirm: { reply: n },
      voices_dismiss: { reply: n },
      library_rename: { reply: n },
      voices_forget: { reply: null },
      voices_set_enabled: { reply: null },
      ...extra,
    }),
  });
  await page.until(() => ui.ready && ui.note && document.querySelector("#doc .chips"));
  return page;
}

// Each chip group as "name [buttons]".
const chips = (page) =>
  page.$$eval("#doc .chip-wrap", (groups) =>
    groups.map((g) => {
      const chip = g.querySelector(".chip");
      const marks = [chip.classList.contains("recognized") ? "recognized" : ""];
      for (const b of g.querySelectorAll("[data-voice]")) marks.push(`${b.dataset.voice}:${b.dataset.name || ""}`);
      return `${chip.dataset.speaker} ${marks.filter(Boolean).join(" ")}`.trim();
    }),
  );

const segs = (...names) => names.map((speaker, i) => ({ speaker, start: i * 10, end: i * 10 + 10, text: "words" }));

test("what each chip offers, by the note's voice entries", async () => {
  const n = note(1, {
    segments: segs("Sarah", "Speaker 2", "Speaker 3", "Tom", "Dana", "Eve"),
    voices: [
      voice("Sarah", { recognized: true, label: "Speaker 1" }),
      voice("Speaker 2", { suggestion: "Max", label: "Speaker 2" }),
      // Another speaker already has the suggested name, in another case: not offered.
      voice("Speaker 3", { suggestion: "sarah", label: "Speaker 3" }),
      // Named by voice with its own label as the name: no undo.
      voice("Tom", { recognized: true, label: "Tom" }),
      // Two entries under one name: no hint at all.
      voice("Dana", { recognized: true, label: "Speaker 5" }),
      voice("Dana", { recognized: true, label: "Speaker 6" }),
      // An undo back to a label another speaker has now: none.
      voice("Eve", { recognized: true, label: "Tom" }),
    ],
  });
  const page = await voicesPage(n);
  assert.deepEqual(await chips(page), [
    "Sarah recognized confirm:Sarah undo:Speaker 1",
    "Speaker 2 accept:Max dismiss:",
    "Speaker 3",
    "Tom recognized confirm:Tom",
    "Dana",
    "Eve recognized confirm:Eve",
  ]);
  assert.deepEqual(
    await page.$eval('#doc .chip[data-speaker="Sarah"]', (c) => [c.dataset.tip || c.title, c.querySelector(".voice-mark").getAttribute("aria-label"), c.querySelector(".s").textContent]),
    ["Named by voice. Rename", "recognized by voice", "0:10"],
  );
  await page.context().close();
});

test("answering: each button's command, the toast, and a suggestion the note has gained meanwhile", async () => {
  const n = note(1, {
    segments: segs("Sarah", "Speaker 2"),
    voices: [voice("Sarah", { recognized: true }), voice("Speaker 2", { suggestion: "Max", label: "Speaker 2" })],
  });
  const page = await voicesPage(n);
  await page.click(".voice-ok");
  await page.until(() => document.querySelector(".toast"));
  assert.equal(await page.textContent(".toast"), "Vesko will keep Sarah's voice");
  await page.click(".voice-yes");
  await page.until(() => document.querySelector(".toast") && document.querySelector(".toast").textContent === "Named Max");
  await page.click(".voice-undo");
  await page.click(".voice-no");
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "voices_dismiss"));
  assert.deepEqual(await page.calls("voices_confirm"), [["voices_confirm", { id: 1, speaker: "Sarah" }]]);
  assert.deepEqual(await page.calls("library_rename"), [
    ["library_rename", { id: 1, from: "Speaker 2", to: "Max" }],
    ["library_rename", { id: 1, from: "Sarah", to: "Speaker 1" }],
  ]);
  assert.deepEqual(await page.calls("voices_dismiss"), [["voices_dismiss", { id: 1, speaker: "Speaker 2" }]]);
  // The note now has a Max of its own: accepting the suggestion would merge two speakers.
  await page.evaluate(() => {
    ui.note.segments.push({ speaker: "max", start: 30, end: 40, text: "hi" });
  });
  await page.click(".voice-yes");
  assert.equal(await page.textContent("#error"), "This note already has Max. Rename the speaker yourself to put them together.");
  assert.equal((await page.calls("library_rename")).length, 2);
  // A rejection shows its sentence.
  await page.answer("voices_confirm", { reject: "That voice isn't kept any more, so there's nothing to keep." });
  await page.click(".voice-ok");
  await page.until(() => $("error").textContent.startsWith("That voice"));
  await page.context().close();
});

test("a change elsewhere redraws only the chips, keeps the focused chip, and spares a rename being typed", async () => {
  const n = note(1, { segments: segs("Sarah", "Speaker 2"), voices: [voice("Speaker 2", { suggestion: "Max" })] });
  const page = await voicesPage(n, {}, [person("Max")]);
  await page.answer("library_get", { reply: { ...n, voices: [] } });
  await page.answer("voices_info", { reply: { enabled: true, people: [] } });
  await page.evaluate(() => {
    $("tab-body").dataset.same = "1";
    document.querySelector('.chip[data-speaker="Sarah"]').focus();
  });
  await page.push("library-changed");
  await page.until(() => !document.querySelector(".voice-suggest"));
  assert.deepEqual(await page.evaluate(() => [$("tab-body").dataset.same, document.activeElement.dataset.speaker]), ["1", "Sarah"]);
  // A rename box open: the voices change in memory, the chip row stays.
  await page.answer("library_get", { reply: n });
  await page.click('.chip[data-speaker="Sarah"]');
  await page.until(() => document.querySelector("#doc input.rename"));
  await page.push("library-changed");
  await page.until(() => ui.note.voices.length === 1);
  assert.equal(await page.evaluate(() => !!document.querySelector("#doc input.rename") && !document.querySelector(".voice-suggest")), true);
  await page.context().close();
});

test("names known by voice: the rename box's list, and what a rename taught", async () => {
  const page = await voicesPage(note(1), {}, [person("Ana <x>"), person("Ben")]);
  await page.until(() => knownVoices.length === 2);
  const got = await page.evaluate(() => {
    const id = voiceNamesList();
    voiceNamesList();
    return [
      id,
      document.querySelectorAll("datalist#voice-names").length,
      [...$(id).options].map((o) => o.value),
      knowsVoice("ben"),
      knowsVoice("Carl"),
      learnedVoice({ voices: [{ speaker: "Carl", named: true }] }, "Carl"),
      learnedVoice({ voices: [{ speaker: "Carl", named: false }] }, "Carl"),
    ];
  });
  assert.deepEqual(got, ["voice-names", 1, ["Ana <x>", "Ben"], true, false, true, false]);
  // After a voice button, the chip under the speaker's new name (or its own, for dismiss).
  const keys = await page.evaluate(() => {
    const b = document.createElement("div");
    b.innerHTML = '<button data-voice="accept" data-speaker="Speaker 2" data-name="Max &quot;M&quot;"></button><button data-voice="dismiss" data-speaker="Speaker 2" data-name="Max"></button>';
    return [...b.children].map(voiceFocusKey);
  });
  assert.deepEqual(keys, ['.chip[data-speaker="Max\\ \\"M\\""]', '.chip[data-speaker="Speaker\\ 2"]']);
  await page.context().close();
});

test("the Voices block: people, Forget armed then sent, the question before turning off", async () => {
  const page = await voicesPage(note(1), {}, [person("Ana", 1), person("Ben", 3)]);
  await page.click("#open-settings");
  await page.until(() => !$("settings-sheet").hidden && !$("voices-list").hidden);
  const list = () =>
    page.$$eval("#voices-list li", (lis) => lis.map((li) => [...li.children].map((c) => c.textContent).join(" | ")));
  assert.deepEqual(await list(), ["Ana | from 1 note | Forget", "Ben | from 3 notes | Forget"]);
  await page.click('[data-forget="Ana"]');
  assert.deepEqual(await list(), ["Ana | from 1 note | Forget?", "Ben | from 3 notes | Forget"]);
  // Another name's Forget arms that one instead.
  await page.click('[data-forget="Ben"]');
  assert.deepEqual(await list(), ["Ana | from 1 note | Forget", "Ben | from 3 notes | Forget?"]);
  await page.answer("voices_info", { reply: { enabled: true, people: [person("Ana", 1)] } });
  await page.click('[data-forget="Ben"]');
  await page.until(() => $("voices-list").querySelectorAll("li").length === 1);
  assert.deepEqual(await page.calls("voices_forget"), [["voices_forget", { name: "Ben" }]]);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.forget), "Ana");
  // Turning off with voices known asks first; Keep leaves it on.
  await page.click("#voices-enabled");
  assert.deepEqual(await page.evaluate(() => [$("voices-enabled").checked, $("voices-off-ask").hidden, document.activeElement.id]), [true, false, "voices-off-no"]);
  await page.click("#voices-off-no");
  assert.deepEqual(await page.evaluate(() => [$("voices-off-ask").hidden, document.activeElement.id]), [true, "voices-enabled"]);
  await page.click("#voices-enabled");
  await page.answer("voices_info", { reply: { enabled: false, people: [] } });
  await page.click("#voices-off-yes");
  await page.until(() => document.querySelector(".toast") && document.querySelector(".toast").textContent === "Voices forgotten");
  assert.deepEqual(await page.calls("voices_set_enabled"), [["voices_set_enabled", { enabled: false }]]);
  await page.until(() => $("voices-list").hidden && $("voices-empty").hidden && !$("voices-enabled").checked);
  await page.context().close();
});

test("an armed Forget disarms after five seconds and when the sheet closes", async () => {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    clock: true,
    commands: libraryCommands(stateView(), [], { voices_info: { reply: { enabled: true, people: [person("Ana")] } } }),
  });
  await page.clock.runFor(100);
  await page.until(() => ui.ready && knownVoices.length === 1);
  await page.click("#open-settings");
  await page.click('[data-forget="Ana"]');
  await page.clock.runFor(4990);
  assert.equal(await page.textContent('[data-forget="Ana"]'), "Forget?");
  await page.clock.runFor(20);
  assert.equal(await page.textContent('[data-forget="Ana"]'), "Forget");
  await page.click('[data-forget="Ana"]');
  await page.click("#close-settings");
  await page.clock.runFor(300);
  await page.until(() => $("settings-sheet").hidden);
  assert.equal(await page.textContent('[data-forget="Ana"]'), "Forget");
  assert.deepEqual(await page.calls("voices_forget"), []);
  await page.context().close();
});

test("turning the switch off with nobody known: sent at once, no question, no toast", async () => {
  const page = await voicesPage(note(1), {}, []);
  await page.click("#open-settings");
  await page.until(() => !$("voices-empty").hidden);
  await page.click("#voices-enabled");
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "voices_set_enabled"));
  assert.deepEqual(await page.evaluate(() => [$("voices-off-ask").hidden, !!document.querySelector(".toast")]), [true, false]);
  await page.context().close();
});
