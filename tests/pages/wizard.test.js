// The first-run guide: its steps and progress bars, what each step saves when it is left,
// the language and model choice, the first draw of the extras, the hotkey saved at once, the
// try step with a real dictation, finishing, skipping and reopening.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, settingsForm, mainCommands } = require("./fixtures");

const server = h.useBrowser();

const guide = (over = {}) => stateView({ setup_done: false, ...over });

async function guidePage(s, extra = {}) {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: mainCommands(s, {
      save_settings: { reply: s },
      set_setup_done: { reply: stateView() },
      ...extra,
    }),
  });
  await page.until(() => state !== null);
  return page;
}

const view = (page) =>
  page.evaluate(() => ({
    step: document.querySelector("#wizard .step.active").dataset.step,
    bars: [...$("wizard-dots").children].map((b) => (b.classList.contains("done") ? 1 : 0)).join(""),
    login: !$("login-view").hidden,
    nav: !document.querySelector(".wizard-nav").hidden,
    back: !$("wizard-back").hidden,
    skip: !$("wizard-skip").hidden,
    next: $("wizard-next").textContent,
  }));

const forms = async (page) => (await page.calls("save_settings")).map(([, a]) => a.form);

test("signed out the guide waits on its account step; signing in moves it on", async () => {
  const page = await guidePage(guide({ signed_in: false, username: null }), { login: { reply: guide() } });
  assert.deepEqual(await view(page), { step: "account", bars: "10000", login: true, nav: false, back: false, skip: true, next: "Next" });
  await page.fill("#username", "dana");
  await page.fill("#password", "pw");
  await page.click("#login-btn");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "hotkey");
  assert.deepEqual(await view(page), { step: "hotkey", bars: "11000", login: false, nav: true, back: false, skip: true, next: "Next" });
  assert.equal(await page.$eval("#wizard-hotkey", (b) => b.value), "Ctrl+Super+Space");
  await page.context().close();
});

test("each step saves its choices as it is left, forward or back", async () => {
  const page = await guidePage(guide({ language: "en", accurate: false, autostart: false }));
  await page.click("#wizard-next");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "language");
  assert.deepEqual(await forms(page), [], "the hotkey step saves nothing");
  // Arabic hides the model choice and saves Accurate whatever was picked.
  await page.check('input[name="wizard-model"][value="false"]');
  await page.selectOption("#wizard-language", "ar");
  assert.deepEqual(await page.evaluate(() => [$("wizard-model").hidden, $("wizard-accurate-note").hidden]), [true, false]);
  await page.selectOption("#wizard-language", "en");
  assert.deepEqual(
    await page.evaluate(() => [$("wizard-model").hidden, document.querySelector('input[name="wizard-model"]:checked').value]),
    [false, "false"],
  );
  await page.selectOption("#wizard-language", "ar");
  await page.click("#wizard-back");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "hotkey");
  assert.equal(await page.$eval("#wizard", (w) => w.dataset.dir), "back");
  assert.deepEqual((await forms(page)).pop(), settingsForm({ accurate: true, language: "ar" }));
  await page.click("#wizard-next");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "language");
  await page.selectOption("#wizard-language", "");
  await page.click("#wizard-next");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "extras");
  const saved = (await forms(page)).pop();
  assert.deepEqual([saved.language, saved.accurate], [null, true], "auto-detect saves no language");
  // The first draw of the extras ticks start at login; leaving saves every box.
  assert.deepEqual(
    await page.evaluate(() => ["wizard-cleanup", "wizard-captions", "wizard-history", "wizard-autostart"].map((id) => $(id).checked)),
    [true, false, true, true],
  );
  await page.uncheck("#wizard-cleanup");
  await page.fill("#wizard-vocabulary", "Ana, Ben");
  await page.click("#wizard-next");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "try");
  const extras = (await forms(page)).pop();
  assert.deepEqual(
    [extras.cleanup, extras.liveCaptions, extras.autostart, extras.history, extras.vocabulary],
    [false, false, true, true, "Ana, Ben"],
  );
  assert.deepEqual(await view(page), { step: "try", bars: "11111", login: false, nav: true, back: true, skip: false, next: "Finish" });
  // Back to the extras: the saved value now, not the first draw's tick.
  await page.click("#wizard-back");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "extras");
  assert.equal(await page.$eval("#wizard-autostart", (b) => b.checked), false);
  await page.context().close();
});

// settings-changed as the program sends it after every save, and the redraw it brings.
async function settingsChanged(page) {
  const asked = (await page.calls("get_state")).length;
  await page.push("settings-changed");
  await page.until((n) => window.__standin.calls.filter((c) => c.cmd === "get_state").length > n, asked);
  await page.evaluate(() => new Promise((ok) => setTimeout(ok)));
}

test("a redraw while a step is on screen keeps what the user chose there", async () => {
  const page = await guidePage(guide({ language: "en", accurate: false, cleanup: false, autostart: false }));
  await page.click("#wizard-next");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "language");
  await page.selectOption("#wizard-language", "fr");
  // A save elsewhere (the program answers every save with settings-changed) redraws the guide.
  await settingsChanged(page);
  assert.equal(await page.$eval("#wizard-language", (s) => s.value), "fr");
  await page.click("#wizard-next");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "extras");
  // The language step's own save comes back as settings-changed once the extras are drawn.
  await page.check("#wizard-cleanup");
  await settingsChanged(page);
  assert.deepEqual(
    await page.evaluate(() => ["wizard-cleanup", "wizard-autostart"].map((id) => $(id).checked)),
    [true, true],
    "the first draw's start-at-login tick and the user's own tick both stay",
  );
  await page.context().close();
});

test("a language the list doesn't hold leaves it unchosen and saves no language with Accurate", async () => {
  const page = await guidePage(guide({ language: "de", accurate: false }));
  await page.click("#wizard-next");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "language");
  assert.equal(await page.$eval("#wizard-language", (s) => s.selectedIndex), -1);
  await page.click("#wizard-next");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "extras");
  const saved = (await forms(page)).pop();
  assert.deepEqual([saved.language, saved.accurate], [null, true]);
  await page.context().close();
});

test("a failed step save keeps the guide on the step with Next usable", async () => {
  const page = await guidePage(guide(), { save_settings: { reject: "Saving the settings: disk full" } });
  await page.click("#wizard-next");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "language");
  await page.click("#wizard-next");
  await page.until(() => !$("error").hidden);
  assert.deepEqual(await page.evaluate(() => [$("error").textContent, $("wizard-next").disabled]), ["Saving the settings: disk full", false]);
  assert.equal((await view(page)).step, "language");
  await page.context().close();
});

test("the hotkey step saves a new combination at once, and the same one not at all", async () => {
  const page = await guidePage(guide(), { save_settings: { reply: guide({ hotkey: "Ctrl+Alt+Space" }) } });
  await page.click("#wizard-hotkey");
  assert.equal(await page.textContent("#wizard-hotkey-hint"), "Press the combination now (Esc cancels).");
  await page.keyboard.down("Control");
  await page.keyboard.down("Meta");
  await page.keyboard.press("Space");
  await page.keyboard.up("Meta");
  await page.keyboard.up("Control");
  await page.settle();
  assert.deepEqual(await forms(page), [], "the saved hotkey again sends nothing");
  assert.equal(await page.textContent("#wizard-hotkey-hint"), "Happy with it? Click Next. To change it, click the box and press the keys you want.");
  await page.click("#wizard-hotkey");
  await page.keyboard.press("Control+Alt+Space");
  await page.until(() => $("wizard-hotkey-hint").textContent.startsWith("Saved"));
  assert.equal(await page.textContent("#wizard-hotkey-hint"), "Saved. Your hotkey is Ctrl+Alt+Space.");
  assert.deepEqual((await forms(page)).map((f) => f.hotkey), ["Ctrl+Alt+Space"]);
  assert.equal(await page.$eval("#wizard-hotkey", (b) => b.value), "Ctrl+Alt+Space");
  await page.context().close();
});

test("the try step follows a dictation into its box, and finishing shows the library", async () => {
  const page = await guidePage(guide());
  for (let step; (step = await page.$eval("#wizard .step.active", (s) => s.dataset.step)) !== "try"; ) {
    await page.click("#wizard-next");
    await page.until((was) => document.querySelector("#wizard .step.active").dataset.step !== was, step);
  }
  await page.until(() => document.activeElement === $("wizard-try"));
  assert.equal(
    await page.textContent("#wizard-try-prompt"),
    "Click in the box below, press Ctrl+Super+Space, say a sentence, and press it again (or hold it while you talk).",
  );
  assert.equal(await page.$$eval("#wizard-try-prompt kbd", (k) => k.length), 3);
  await page.push("status", "recording");
  assert.equal(await page.textContent("#wizard-try-status"), "Listening… press the hotkey again (or let go) when you're done.");
  await page.push("status", "transcribing");
  assert.equal(await page.textContent("#wizard-try-status"), "Typing it out…");
  // A dictation skipped as too short ends with nothing typed: the line doesn't stay on typing.
  await page.push("status", "idle");
  assert.equal(await page.textContent("#wizard-try-status"), "");
  await page.push("status", "transcribing");
  await page.keyboard.insertText("Hello from the guide");
  assert.deepEqual(await page.evaluate(() => [$("wizard-try").classList.contains("worked"), $("wizard-try-status").textContent]), [
    true,
    "It works. That's all there is to it: use it in any app.",
  ]);
  // Back and forward again keeps what the box received.
  await page.click("#wizard-back");
  await page.click("#wizard-next");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "try");
  assert.equal(await page.textContent("#wizard-try-status"), "It works. That's all there is to it: use it in any app.");
  const saves = (await forms(page)).length;
  await page.click("#wizard-next");
  await page.until(() => !$("app").hidden);
  assert.deepEqual(await page.calls("set_setup_done"), [["set_setup_done", { done: true }]]);
  assert.equal((await forms(page)).length, saves, "finishing on the try step saves no settings");
  await page.context().close();
});

test("skipping keeps the step on screen; reopening starts again at the hotkey", async () => {
  const page = await guidePage(guide());
  await page.click("#wizard-next");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "language");
  await page.selectOption("#wizard-language", "fr");
  await page.click("#wizard-skip");
  await page.until(() => !$("app").hidden);
  assert.equal((await forms(page)).pop().language, "fr");
  await page.answer("set_setup_done", { reply: guide() });
  await page.push("show-setup", null);
  await page.until(() => !$("onboard").hidden);
  assert.deepEqual((await page.calls("set_setup_done")).map(([, a]) => a.done), [true, false]);
  assert.equal((await view(page)).step, "hotkey");
  assert.equal(await page.$eval("#wizard", (w) => w.dataset.dir), "forward");
  await page.context().close();
});

test("signed out on a later step the guide stays there with its buttons", async () => {
  const page = await guidePage(guide());
  await page.click("#wizard-next");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "language");
  await page.evaluate(() => render({ ...state, signed_in: false, username: null }));
  assert.deepEqual(await view(page), { step: "language", bars: "11100", login: false, nav: true, back: true, skip: true, next: "Next" });
  await page.context().close();
});

// Next was disabled while its step saved, which dropped the keyboard focus out of the page;
// and the focus on a check box was a thin ring inside a small box.
test("Next by keyboard keeps the focus in the guide while the step saves, and a focused check box shows a thick ring", async () => {
  const page = await guidePage(guide(), { save_settings: { hold: true } });
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "hotkey");
  await page.focus("#wizard-next");
  await page.keyboard.press("Enter");
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "language");
  await page.focus("#wizard-next");
  await page.keyboard.press("Enter");
  await page.until(() => window.__standin.heldCount() === 1);
  assert.equal(await page.evaluate(() => document.activeElement.id), "wizard-next", "while the step saves");
  await page.evaluate(() => window.__standin.answer(0, true, state));
  await page.until(() => document.querySelector("#wizard .step.active").dataset.step === "extras");
  assert.equal(await page.evaluate(() => $("wizard").contains(document.activeElement)), true);
  for (let i = 0; i < 6 && (await page.evaluate(() => document.activeElement.type)) !== "checkbox"; i++)
    await page.keyboard.press("Shift+Tab");
  const ring = await page.evaluate(() => {
    const cs = getComputedStyle(document.activeElement);
    return [document.activeElement.type, cs.outlineStyle, parseFloat(cs.outlineWidth), parseFloat(cs.outlineOffset)];
  });
  assert.deepEqual(ring, ["checkbox", "solid", 3, 3]);
  await page.context().close();
});
