// The main window's account side: which regions show in which account state, the error
// banner, sign-in with a password and with Google, saving settings, the hotkey capture, the
// status line and the shared helpers.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, settingsForm, mainCommands } = require("./fixtures");

const server = h.useBrowser();

// The main page after its first render of `s`.
async function mainPage(s, extra = {}, options = {}) {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: mainCommands(s, extra),
    ...options,
  });
  await page.waitForFunction(() => state !== null);
  return page;
}

const visible = (page, ids) =>
  page.evaluate((list) => Object.fromEntries(list.map((id) => [id, !document.getElementById(id).hidden])), ids);

const REGIONS = ["error", "onboard", "app", "settings-sheet", "wizard", "login-view", "settings-view"];

test("before the first reply the page shows no region", async () => {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: { ...mainCommands(stateView()), get_state: { hold: true } },
  });
  await page.waitForFunction(() => window.__standin.heldCount() === 1);
  const shown = await visible(page, ["error", "onboard", "app", "settings-sheet"]);
  assert.deepEqual(shown, { error: false, onboard: false, app: false, "settings-sheet": false });
  await page.context().close();
});

test("each account state shows its own arrangement of the page", async () => {
  const cases = [
    { signed_in: false, setup_done: false, shown: ["onboard", "wizard", "login-view"] },
    { signed_in: false, setup_done: true, shown: ["onboard", "login-view"] },
    { signed_in: true, setup_done: false, shown: ["onboard", "wizard", "settings-view"] },
    { signed_in: true, setup_done: true, shown: ["app", "settings-view"] },
  ];
  for (const c of cases) {
    const page = await mainPage(stateView({ signed_in: c.signed_in, setup_done: c.setup_done }));
    const shown = await visible(page, REGIONS);
    const expected = Object.fromEntries(REGIONS.map((id) => [id, c.shown.includes(id)]));
    assert.deepEqual(shown, expected, JSON.stringify(c));
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test("a sign-out while the settings sheet is open closes it at once", async () => {
  const page = await mainPage(stateView());
  await page.evaluate(() => showDialog(document.getElementById("settings-sheet")));
  await page.answer("get_state", { reply: stateView({ signed_in: false, username: null }) });
  await page.push("signed-out", null);
  await page.waitForFunction(() => state.signed_in === false);
  const sheet = await page.$eval("#settings-sheet", (e) => ({ hidden: e.hidden, leaving: e.classList.contains("leaving") }));
  assert.deepEqual(sheet, { hidden: true, leaving: false });
  assert.deepEqual(await visible(page, ["onboard", "login-view", "wizard", "app"]), {
    onboard: true,
    "login-view": true,
    wizard: false,
    app: false,
  });
  await page.context().close();
});

test("the banner shows the last error as plain text and clears on null or empty", async () => {
  const page = await mainPage(stateView({ last_error: "Couldn't register <b>F9</b> & more" }));
  const banner = () => page.$eval("#error", (e) => ({ shown: !e.hidden, text: e.textContent, html: $("error-text").innerHTML }));
  assert.deepEqual(await banner(), {
    shown: true,
    text: "Couldn't register <b>F9</b> & more",
    html: "Couldn't register &lt;b&gt;F9&lt;/b&gt; &amp; more",
  });
  await page.push("error", null);
  assert.equal((await banner()).shown, false);
  await page.push("error", "The microphone stopped.");
  assert.deepEqual(await banner(), { shown: true, text: "The microphone stopped.", html: "The microphone stopped." });
  for (const empty of ["", null, undefined]) {
    await page.evaluate((m) => {
      showError("x");
      showError(m);
    }, empty);
    assert.deepEqual(await banner(), { shown: false, text: "", html: "" }, String(empty));
  }
  await page.context().close();
});

test("a failed dictation's error offers to send its recording again", async () => {
  const sentence =
    "Transcription failed. Vesko can't reach the transcription service. Check your connection and try again. Your recording was kept; you can send it again.";
  const again =
    "Transcription failed. The transcription service took too long to answer. Check your connection and try again. Your recording was kept; you can send it again.";
  const page = await mainPage(stateView({ last_error: sentence }), {
    dictation_resend: { hold: true },
  });
  assert.equal(await page.textContent("#error"), sentence + " Send again");
  await page.click("#resend");
  assert.equal(await page.$eval("#resend", (b) => b.disabled), true);
  await page.waitForFunction(() => window.__standin.heldCount() === 1);
  await page.evaluate((t) => window.__standin.answer(0, false, t), again);
  await page.waitForFunction((t) => document.querySelector("#error").textContent.startsWith(t), again);
  assert.equal(await page.$eval("#resend", (b) => b.disabled), false);
  // Other errors offer nothing.
  await page.push("error", "The microphone stopped.");
  assert.equal(await page.$("#resend"), null);
  await page.context().close();
});

test("signing in sends the form, renders the reply and empties the password", async () => {
  const page = await mainPage(stateView({ signed_in: false, username: null }), { login: { hold: true } });
  await page.fill("#username", "dana");
  await page.fill("#password", "hunter2");
  await page.click("#login-btn");
  await page.waitForFunction(() => window.__standin.heldCount() === 1);
  assert.equal(await page.$eval("#login-btn", (b) => b.disabled), true);
  assert.deepEqual(await page.evaluate(() => window.__standin.heldArgs(0)), {
    serverUrl: "https://vesko.example",
    username: "dana",
    password: "hunter2",
  });
  await page.evaluate((s) => window.__standin.answer(0, true, s), stateView());
  await page.waitForFunction(() => state.signed_in);
  assert.equal(await page.$eval("#password", (e) => e.value), "");
  assert.equal(await page.$eval("#login-btn", (b) => b.disabled), false);
  assert.deepEqual(await visible(page, ["app", "onboard"]), { app: true, onboard: false });
  await page.context().close();
});

test("a refused sign-in shows its sentence and keeps what was typed", async () => {
  const page = await mainPage(stateView({ signed_in: false, username: null }), {
    login: { reject: "Wrong username or password." },
  });
  await page.fill("#username", "dana");
  await page.fill("#password", "wrong");
  await page.click("#login-btn");
  await page.waitForFunction(() => !document.getElementById("error").hidden);
  assert.equal(await page.textContent("#error"), "Wrong username or password.");
  assert.deepEqual(
    await page.evaluate(() => [$("username").value, $("password").value, $("login-btn").disabled]),
    ["dana", "wrong", false],
  );
  await page.context().close();
});

test("Google sign-in is offered per address, and only the answer for the address shown counts", async () => {
  const page = await mainPage(stateView({ signed_in: false, username: null }), { google_available: { hold: true } });
  await page.waitForFunction(() => window.__standin.heldCount() === 1);
  // The user types another address before the first answer comes.
  await page.evaluate(() => {
    $("server").closest("details").open = true;
  });
  await page.fill("#server", "https://other.example");
  await page.press("#server", "Tab");
  await page.waitForFunction(() => window.__standin.heldCount() === 2);
  await page.evaluate(() => window.__standin.answer(0, true, true));
  await page.settle();
  assert.equal(await page.$eval("#google-login", (e) => e.hidden), true, "stale answer ignored");
  await page.evaluate(() => window.__standin.answer(1, true, true));
  await page.waitForFunction(() => !$("google-login").hidden);
  // The same address is not looked up again.
  await page.evaluate(() => $("server").dispatchEvent(new Event("change")));
  const lookups = (await page.calls("google_available")).map(([, a]) => a.serverUrl);
  assert.deepEqual(lookups, ["https://vesko.example", "https://other.example"]);
  await page.context().close();
});

test("a cancelled Google sign-in shows nothing and gives the buttons back", async () => {
  const page = await mainPage(stateView({ signed_in: false, username: null }), {
    google_available: { reply: true },
    login_google: { hold: true },
    login_google_cancel: { reply: null },
  });
  await page.waitForFunction(() => !$("google-login").hidden);
  await page.click("#google-btn");
  await page.waitForFunction(() => window.__standin.heldCount() === 1);
  assert.deepEqual(
    await page.evaluate(() => [$("google-btn").disabled, $("login-btn").disabled, $("google-wait").hidden]),
    [true, true, false],
  );
  await page.click("#google-cancel");
  await page.waitForFunction(() => window.__standin.calls.some((c) => c.cmd === "login_google_cancel"));
  await page.evaluate(() => window.__standin.answer(0, false, "Google sign-in was cancelled."));
  await page.waitForFunction(() => !$("google-btn").disabled);
  assert.deepEqual(
    await page.evaluate(() => [$("login-btn").disabled, $("google-wait").hidden, $("error").hidden]),
    [false, true, true],
  );
  await page.context().close();
});

test("the settings form fills from the state and saves exactly its twelve keys", async () => {
  const s = stateView({ language: null, accurate: true, bookmark_hotkey: "Ctrl+Alt+B" });
  const page = await mainPage(s, { save_settings: { reply: stateView({ bookmark_hotkey: "" }) } }, { clock: true });
  assert.deepEqual(
    await page.evaluate(() => [$("hotkey").value, $("language").value, $("accurate").value, $("account").textContent]),
    ["Ctrl+Super+Space", "", "true", "Signed in as dana · v0.9.0"],
  );
  await page.clock.fastForward(1000);
  await page.evaluate(() => {
    $("bookmark-hotkey").value = "";
    $("beeps").checked = false;
    $("vocabulary").value = "Ana";
    $("settings-view").requestSubmit();
  });
  assert.equal(await page.$eval("#saved", (e) => e.hidden), false);
  const [[, args]] = await page.calls("save_settings");
  assert.deepEqual(args, {
    form: settingsForm({
      notesHotkey: "Ctrl+Alt+N",
      bookmarkHotkey: "",
      beeps: false,
      vocabulary: "Ana",
      accurate: true,
      language: null,
    }),
  });
  await page.clock.runFor(1499);
  assert.equal(await page.$eval("#saved", (e) => e.hidden), false);
  await page.clock.runFor(2);
  assert.equal(await page.$eval("#saved", (e) => e.hidden), true);
  await page.context().close();
});

test("a refused save shows the sentence and keeps the user's changes", async () => {
  const page = await mainPage(stateView(), {
    save_settings: { reject: "The dictation and notes hotkeys must be different." },
  });
  await page.evaluate(() => {
    $("vocabulary").value = "unsaved";
    $("settings-view").requestSubmit();
  });
  await page.waitForFunction(() => !$("error").hidden);
  assert.equal(await page.textContent("#error"), "The dictation and notes hotkeys must be different.");
  assert.equal(await page.$eval("#vocabulary", (e) => e.value), "unsaved");
  assert.equal(await page.$eval("#saved", (e) => e.hidden), true);
  await page.context().close();
});

// Presses `keys` (Playwright key names, modifiers held with "+") in a box after clicking it.
async function capture(page, box, keys) {
  await page.click(`#${box}`);
  for (const k of keys) await page.keyboard.press(k);
  return page.evaluate(
    (id) => ({
      value: $(id).value,
      hint: $(`${id}-hint`).textContent,
      capturing: capture !== null,
      outline: $(id).classList.contains("capturing"),
    }),
    box,
  );
}

test("the hotkey capture turns key presses into accelerators", async () => {
  const cases = [
    { keys: ["Meta+Alt+KeyK"], value: "Alt+Super+K", done: true },
    { keys: ["Shift+Digit1"], value: "Shift+1", done: true },
    { keys: ["Control+Alt+Space"], value: "Ctrl+Alt+Space", done: true },
    { keys: ["Control+Slash"], value: "Ctrl+/", done: true },
    { keys: ["F9"], value: "F9", done: true },
    { keys: ["Pause"], value: "Pause", done: true },
    { keys: ["ScrollLock"], value: "ScrollLock", done: true },
    { keys: ["Control", "Shift"], value: "Press keys…", done: false },
    { keys: ["Control+ArrowUp", "Control+Enter"], value: "Press keys…", done: false },
    { keys: ["KeyA"], value: "Press keys…", done: false, hint: "Add Ctrl, Alt, Shift, or Super (or use an F-key)." },
    { keys: ["Backspace"], value: "Press keys…", done: false },
    { keys: ["Escape"], value: "Ctrl+Super+Space", done: true, hint: "Click the box and press the combination you want." },
  ];
  const page = await mainPage(stateView(), { save_settings: { hold: true } });
  await page.evaluate(() => showDialog($("settings-sheet")));
  for (const c of cases) {
    const got = await capture(page, "hotkey", c.keys);
    assert.equal(got.value, c.value, c.keys.join(" "));
    assert.equal(got.capturing, !c.done, c.keys.join(" "));
    assert.equal(got.outline, !c.done, c.keys.join(" "));
    if (c.hint) assert.equal(got.hint, c.hint, c.keys.join(" "));
    if (!c.done) await page.keyboard.press("Escape");
  }
  // Where the web view reports the Super key only as its own press, without metaKey on the
  // keys that follow it.
  await page.click("#hotkey");
  const super_ = await page.evaluate(() => {
    const box = $("hotkey");
    const key = (type, init) => box.dispatchEvent(new KeyboardEvent(type, { bubbles: true, ...init }));
    key("keydown", { key: "Super", code: "OSLeft" });
    key("keydown", { key: "Alt", code: "AltLeft", altKey: true });
    key("keydown", { key: "k", code: "KeyK", altKey: true });
    const first = box.value;
    key("keyup", { key: "Super", code: "OSLeft" });
    box.click();
    key("keydown", { key: "k", code: "KeyK", altKey: true });
    return [first, box.value];
  });
  assert.deepEqual(super_, ["Alt+Super+K", "Alt+K"]);
  // A new dictation hotkey is saved as it is captured, as the rest of the sheet is (the
  // first save is held: the later ones wait for it); the hotkeys were paused exactly while
  // capturing.
  const got = await capture(page, "hotkey", ["F8"]);
  assert.equal(got.hint, "Click the box and press the combination you want.");
  assert.deepEqual((await page.calls("save_settings")).map(([, a]) => a.form.hotkey), ["Alt+Super+K"]);
  const pauses = (await page.calls("pause_hotkey")).map(([, a]) => a.paused);
  assert.equal(pauses.length, 2 * (cases.length + 3));
  assert.ok(pauses.every((p, i) => p === (i % 2 === 0)));
  assert.equal(await page.$eval("#settings-sheet", (e) => e.hidden), false, "Escape leaves the sheet open");
  await page.context().close();
});

test("Backspace turns a notes or bookmark hotkey off, never the dictation one", async () => {
  const page = await mainPage(stateView({ bookmark_hotkey: "Ctrl+Alt+B" }), { save_settings: { hold: true } });
  await page.evaluate(() => showDialog($("settings-sheet")));
  const notes = await capture(page, "notes-hotkey", ["Backspace"]);
  assert.deepEqual(notes, { value: "", hint: "Starts taking notes from anywhere; press it again to stop.", capturing: false, outline: false });
  assert.deepEqual((await page.calls("save_settings")).map(([, a]) => a.form.notesHotkey), [""]);
  const bookmark = await capture(page, "bookmark-hotkey", ["Delete"]);
  assert.equal(bookmark.value, "");
  const same = await capture(page, "notes-hotkey", ["Control+Alt+KeyN"]);
  assert.equal(same.hint, "Starts taking notes from anywhere; press it again to stop.", "back at the saved one");
  // Clicking another box ends the running capture with no value first.
  await page.click("#bookmark-hotkey");
  await page.click("#hotkey");
  assert.deepEqual(
    await page.evaluate(() => [$("bookmark-hotkey").value, capture && capture.box.id]),
    ["Ctrl+Alt+B", "hotkey"],
  );
  await page.context().close();
});

test("settings-changed re-renders the form, except while a hotkey is captured", async () => {
  const page = await mainPage(stateView());
  await page.evaluate(() => showDialog($("settings-sheet")));
  await page.answer("get_state", { reply: stateView({ vocabulary: "from elsewhere" }) });
  await page.click("#hotkey");
  await page.push("settings-changed", null);
  await page.settle();
  assert.equal(await page.$eval("#vocabulary", (e) => e.value), "Vesko, Korvenal");
  await page.keyboard.press("Escape");
  await page.push("settings-changed", null);
  await page.waitForFunction(() => $("vocabulary").value === "from elsewhere");
  await page.context().close();
});

test("the status line follows the dictation and shows the day's usage", async () => {
  const page = await mainPage(stateView(), { usage: { reply: { quota: { used_seconds: 89, daily_seconds: 1800 } } } });
  await page.waitForFunction(() => $("usage").textContent !== "");
  const line = () => page.evaluate(() => [$("status-dot").className, $("status-text").textContent, $("usage").textContent]);
  assert.deepEqual(await line(), ["dot idle", "Ready: press Ctrl+Super+Space", "1 of 30 min today"]);
  await page.push("status", "recording");
  assert.deepEqual((await line()).slice(0, 2), ["dot recording", "Recording…"]);
  await page.push("status", "transcribing");
  assert.deepEqual((await line()).slice(0, 2), ["dot transcribing", "Transcribing…"]);
  await page.context().close();
});

test("usage without a quota shows nothing, and an expired session brings the sign-in back", async () => {
  const page = await mainPage(stateView(), { usage: { reply: { plan: "free" } } });
  await page.waitForFunction(() => window.__standin.calls.some((c) => c.cmd === "usage"));
  await page.settle();
  assert.equal(await page.textContent("#usage"), "");
  await page.answer("usage", { reject: "Your session expired. Sign in again." });
  await page.answer("get_state", { reply: stateView({ signed_in: false }) });
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.waitForFunction(() => state.signed_in === false);
  assert.deepEqual(await visible(page, ["login-view", "app"]), { "login-view": true, app: false });
  await page.context().close();
});

test("the language hint shows for a language other than English with the fast model", async () => {
  const cases = [
    { language: "en", accurate: "false", shown: false },
    { language: "", accurate: "false", shown: true },
    { language: "fr", accurate: "false", shown: true },
    { language: "", accurate: "true", shown: false },
    { language: "ar", accurate: "true", shown: false },
  ];
  const page = await mainPage(stateView());
  await page.evaluate(() => showDialog($("settings-sheet")));
  for (const c of cases) {
    await page.selectOption("#language", c.language);
    await page.selectOption("#accurate", c.accurate);
    assert.equal(await page.$eval("#language-hint", (e) => !e.hidden), c.shown, JSON.stringify(c));
  }
  await page.context().close();
});

// The hotkey needed Save at the bottom of the sheet while its appearance applied at once; and
// French could be saved with the English-only Fast model, then transcribed as English.
test("the sheet saves each change as it is made, and refuses another language with the fast model in a sentence", async () => {
  const page = await mainPage(stateView(), { save_settings: { reply: stateView({ beeps: false }) } });
  await page.evaluate(() => showDialog($("settings-sheet")));
  await page.click("#beeps");
  await page.until(() => window.__standin.calls.some((c) => c.cmd === "save_settings"));
  assert.equal((await page.calls("save_settings"))[0][1].form.beeps, false);
  await page.until(() => !$("saved").hidden);
  await page.selectOption("#language", "fr");
  assert.equal(
    await page.textContent("#error-text"),
    "French needs the Accurate model; Fast understands English only. Choose Accurate, or English.",
  );
  assert.equal(await page.evaluate(() => document.activeElement.id), "accurate");
  assert.equal((await page.calls("save_settings")).length, 1, "nothing saved with the pair");
  await page.selectOption("#accurate", "true");
  await page.until(() => window.__standin.calls.filter((c) => c.cmd === "save_settings").length === 2);
  const [, [, args]] = await page.calls("save_settings");
  assert.deepEqual([args.form.language, args.form.accurate], ["fr", true]);
  assert.equal(await page.$eval("#error", (e) => e.hidden), true);
  assert.equal(await page.$("#save-btn"), null, "no Save button to look for");
  await page.context().close();
});

test("a theme card applies at once and is saved with the light or dark choice", async () => {
  const page = await mainPage(stateView(), { set_appearance: { reply: null } });
  await page.evaluate(() => showDialog($("settings-sheet")));
  await page.click('.theme-card:has(input[value="pop"])');
  assert.equal(await page.getAttribute("html", "data-theme"), "pop");
  await page.selectOption("#appearance", "dark");
  assert.equal(await page.getAttribute("html", "data-mode"), "dark");
  assert.deepEqual(
    (await page.calls("set_appearance")).map(([, a]) => a),
    [
      { theme: "pop", appearance: "system" },
      { theme: "pop", appearance: "dark" },
    ],
  );
  await page.context().close();
});

test("signing out and the setup guide from the settings footer", async () => {
  const page = await mainPage(stateView(), { logout: { reply: stateView({ signed_in: false, username: null }) } });
  await page.evaluate(() => showDialog($("settings-sheet")));
  await page.click("#logout-btn");
  await page.waitForFunction(() => state.signed_in === false);
  assert.deepEqual(await visible(page, ["login-view", "settings-sheet", "app"]), {
    "login-view": true,
    "settings-sheet": false,
    app: false,
  });
  await page.context().close();
});

test("the shared helpers", async () => {
  const page = await mainPage(stateView());
  const got = await page.evaluate(() => ({
    esc: [esc(`a&b<c>"d"'e' ü`), esc(null), esc(undefined)],
    clock: [clock(3725), clock(-3), clock(42.9), clock(undefined)],
    length: [lengthLabel(42), lengthLabel(89), lengthLabel(3600), lengthLabel(4320), lengthLabel(60 * 59)],
    keys: [keyLabel("Ctrl+Super+Space"), keyLabel("Alt+F9")],
    initials: [initials("ana maria lopez"), initials("  bo "), initials("")],
    colors: [speakerColor("B", ["A", "B"]), speakerColor("E", ["A", "B", "C", "D", "E"]), speakerColor("Z", ["A"])],
  }));
  assert.deepEqual(got, {
    esc: ["a&amp;b&lt;c&gt;&quot;d&quot;&#39;e&#39; ü", "", ""],
    clock: ["1:02:05", "0:00", "0:42", "0:00"],
    length: ["0:42", "1 min", "1 h", "1 h 12 min", "59 min"],
    keys: ["Ctrl+Super+Space", "Alt+F9"],
    initials: ["AM", "B", ""],
    colors: ["var(--spk-1)", "var(--spk-0)", "var(--spk-0)"],
  });
  await page.context().close();
});

test("whenLabel names the day relative to today", async () => {
  const page = await mainPage(stateView(), {}, { clock: new Date(2026, 11, 19, 15, 0).getTime() });
  const got = await page.evaluate(() => {
    const at = (y, m, d, hh, mm) => new Date(y, m, d, hh, mm).getTime();
    return [
      whenLabel(at(2026, 11, 19, 14, 30)),
      whenLabel(at(2026, 11, 18, 16, 15)),
      whenLabel(at(2026, 11, 14, 15, 0)),
      whenLabel(at(2026, 11, 2, 13, 30)),
      whenLabel(at(2025, 11, 2, 13, 30)),
    ];
  });
  const time = (s) => s.replace(/\u202f/g, " ");
  assert.deepEqual(got.map(time), [
    "Today 2:30 PM",
    "Yesterday 4:15 PM",
    "Mon 3:00 PM",
    "Dec 2 1:30 PM",
    "Dec 2, 2025 1:30 PM",
  ]);
  await page.context().close();
});

test("a second toast replaces the first at once and each leaves after 2.4 s", async () => {
  const page = await mainPage(stateView(), {}, { clock: true });
  await page.evaluate(() => toast("Copied"));
  await page.clock.runFor(1000);
  await page.evaluate(() => toast("Saved <b>"));
  const toasts = () => page.$$eval(".toast", (els) => els.map((e) => [e.textContent, e.classList.contains("leaving")]));
  assert.deepEqual(await toasts(), [["Saved <b>", false]]);
  await page.clock.runFor(2260);
  assert.deepEqual(await toasts(), [["Saved <b>", true]]);
  await page.clock.runFor(140);
  assert.deepEqual(await toasts(), []);
  await page.context().close();
});
