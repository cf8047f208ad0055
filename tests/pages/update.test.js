// The update banner and the what's-new notice: what each phase says and offers, the inline
// marks of release notes, redraws that change nothing, the buttons, and the pings that tell the
// program the window is in use.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, libraryCommands } = require("./fixtures");

const server = h.useBrowser();

const update = (over = {}) => ({
  phase: "none",
  version: "0.9.1",
  notes: "Faster **imports** and `--quiet` mode.",
  percent: null,
  error: null,
  hint: null,
  snoozed: false,
  restart_requested: false,
  button: null,
  notes_url: null,
  ...over,
});
const NEWS = { version: "0.9.0", summary: "Voices are **recognized** across notes.", notes_url: null };

async function updatePage(first = update(), news = null, extra = {}, options = {}) {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: libraryCommands(stateView(), [], {
      whats_new: { reply: news },
      update_state: { reply: first },
      update_now: { reply: null },
      update_later: { reply: null },
      whats_new_dismiss: { reply: null },
      update_open_notes: { reply: null },
      ...extra,
    }),
    ...options,
  });
  await page.until(() => ui.ready && $("update-banner") && window.__standin.calls.some((c) => c.cmd === "update_state"));
  return page;
}

const banner = (page) =>
  page.evaluate(() => {
    const b = $("update-banner");
    const shown = (id) => !$(id).hidden;
    return b.hidden
      ? null
      : {
          title: $("update-title").textContent,
          notes: $("update-notes").innerHTML,
          buttons: ["update-more", "update-later", "update-dismiss", "update-go"].filter(shown).map((id) => $(id).textContent),
          go: shown("update-go") ? $("update-go").dataset.tip || $("update-go").title : null,
          bar: shown("update-bar") ? ($("update-bar").classList.contains("busy") ? "busy" : $("update-bar").style.getPropertyValue("--p")) : null,
          grid: $("app").classList.contains("has-update"),
        };
  });

test("what the banner says and offers in each phase", async () => {
  const page = await updatePage();
  assert.equal(await banner(page), null);
  const cases = [
    [
      update({ phase: "available", button: "Update now", hint: "Quit it from the tray." }),
      { title: "Vesko 0.9.1 is available", notes: "Faster <strong>imports</strong> and <code>--quiet</code> mode. Quit it from the tray.", buttons: ["Release notes", "Later", "Update now"], go: "Install the update", bar: null },
    ],
    [
      update({ phase: "downloading", button: "Update now" }),
      { title: "Downloading Vesko 0.9.1…", notes: "Faster <strong>imports</strong> and <code>--quiet</code> mode.", buttons: ["Release notes", "Later", "Update now"], go: "Install the update", bar: "busy" },
    ],
    [
      update({ phase: "downloading", percent: 40, restart_requested: true }),
      { title: "Downloading Vesko 0.9.1 · 40%", notes: "Vesko restarts as soon as you're not dictating or taking notes.", buttons: ["Release notes"], go: null, bar: "0.4" },
    ],
    [
      update({ phase: "ready", button: "Restart now", hint: "Vesko couldn't restart itself." }),
      { title: "Vesko 0.9.1 is ready", notes: "Vesko restarts by itself when you're not using it, or restart it now. Vesko couldn't restart itself.", buttons: ["Release notes", "Later", "Restart now"], go: "Restart Vesko into the new version", bar: null },
    ],
    [
      update({ phase: "ready", version: null, restart_requested: true }),
      { title: "Vesko was updated", notes: "Restarting as soon as you're not dictating or taking notes.", buttons: ["Release notes"], go: null, bar: null },
    ],
    [
      update({ phase: "failed", button: "Try again", error: "The update didn't install. Try again later." }),
      { title: "Couldn't update to Vesko 0.9.1", notes: "The update didn't install. Try again later.", buttons: ["Release notes", "Later", "Try again"], go: "Try the update again", bar: null },
    ],
    [
      update({ phase: "failed", button: "Try again" }),
      { title: "Couldn't update to Vesko 0.9.1", notes: "Try again in a little while.", buttons: ["Release notes", "Later", "Try again"], go: "Try the update again", bar: null },
    ],
  ];
  for (const [s, want] of cases) {
    await page.push("update-changed", s);
    assert.deepEqual(await banner(page), { ...want, grid: true }, s.phase);
  }
  await page.push("update-changed", update());
  assert.equal(await banner(page), null);
  assert.equal(await page.evaluate(() => $("app").classList.contains("has-update")), false);
  await page.context().close();
});

test("release notes are escaped, then bold and code are marked", async () => {
  const page = await updatePage(update({ phase: "available", notes: "a < b & **bold** `x<y>` **c** d**" }));
  await page.until(() => !$("update-banner").hidden);
  assert.equal(await page.$eval("#update-notes", (e) => e.innerHTML), "a &lt; b &amp; <strong>bold</strong> <code>x&lt;y&gt;</code> <strong>c</strong> d**");
  await page.context().close();
});

test("the same state twice does not draw again; the download line turns determinate", async () => {
  const page = await updatePage(update({ phase: "downloading" }));
  await page.until(() => !$("update-banner").hidden);
  await page.evaluate(() => {
    $("update-title").dataset.mark = "1";
  });
  await page.push("update-changed", update({ phase: "downloading" }));
  assert.equal(await page.$eval("#update-title", (e) => e.dataset.mark), "1");
  await page.push("update-changed", update({ phase: "downloading", percent: 55 }));
  assert.deepEqual(await page.evaluate(() => [$("update-title").textContent, $("update-bar").classList.contains("busy"), $("update-bar").style.getPropertyValue("--p")]), [
    "Downloading Vesko 0.9.1 · 55%",
    false,
    "0.55",
  ]);
  await page.context().close();
});

test("the what's-new notice, under an update and after a snooze, and its Dismiss", async () => {
  const page = await updatePage(update({ phase: "available", button: "Update now", snoozed: true }), NEWS);
  await page.until(() => !$("update-banner").hidden);
  assert.deepEqual(await banner(page), {
    title: "New in Vesko 0.9.0",
    notes: "Voices are <strong>recognized</strong> across notes.",
    buttons: ["Release notes", "Dismiss"],
    go: null,
    bar: null,
    grid: true,
  });
  // Release notes names the notice's version while no update shows.
  await page.click("#update-more");
  assert.deepEqual((await page.calls("update_open_notes")).pop(), ["update_open_notes", { version: "0.9.0" }]);
  // The snooze ends: the update takes the banner again.
  await page.push("update-changed", update({ phase: "available", button: "Update now" }));
  assert.equal((await banner(page)).title, "Vesko 0.9.1 is available");
  await page.click("#update-more");
  assert.deepEqual((await page.calls("update_open_notes")).pop(), ["update_open_notes", { version: "0.9.1" }]);
  await page.click("#update-go");
  await page.click("#update-later");
  assert.equal((await page.calls("update_now")).length, 1);
  assert.equal((await page.calls("update_later")).length, 1);
  await page.push("update-changed", update({ phase: "available", snoozed: true }));
  await page.click("#update-dismiss");
  await page.until(() => $("update-banner").hidden);
  assert.equal((await page.calls("whats_new_dismiss")).length, 1);
  await page.context().close();
});

test("with neither an update nor a notice, Release notes sends no version; refusals show", async () => {
  const page = await updatePage(update({ phase: "failed", version: null, button: "Try again" }), null, {
    update_now: { reject: "Opening the browser failed." },
    update_open_notes: { reject: "Opening https://vesko.example/download/releases/: no browser" },
  });
  await page.click("#update-more");
  assert.deepEqual((await page.calls("update_open_notes")).pop(), ["update_open_notes", { version: null }]);
  await page.until(() => !$("error").hidden);
  assert.equal(await page.textContent("#error"), "Opening https://vesko.example/download/releases/: no browser");
  await page.click("#update-go");
  await page.until(() => $("error").textContent === "Opening the browser failed.");
  await page.context().close();
});

test("pings: at most one per 5 seconds of use, and every 30 seconds while typing outside search", async () => {
  const page = await updatePage(update(), null, {}, { clock: true });
  const pings = async () => (await page.calls("ui_active")).length;
  const before = await pings();
  for (let i = 0; i < 8; i++) {
    await page.mouse.wheel(0, 10);
    await page.clock.runFor(1000);
  }
  const used = (await pings()) - before;
  assert.ok(used >= 1 && used <= 2, `pings while used: ${used}`);
  // Typing in the search box holds nothing back.
  await page.click("#open-ask");
  await page.keyboard.type("budget");
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  await page.clock.runFor(6000);
  let at = await pings();
  await page.clock.runFor(60000);
  assert.equal(await pings(), at);
  // Typing in My notes does, while the box has the focus.
  await page.evaluate(() => {
    const box = document.createElement("textarea");
    box.id = "probe";
    document.body.appendChild(box);
    box.focus();
  });
  await page.keyboard.type("x");
  at = await pings();
  await page.clock.runFor(61000);
  assert.ok((await pings()) - at >= 2);
  await page.context().close();
});

test("just before a restart the field being edited is left, so it saves, and the view is kept", async () => {
  const page = await updatePage();
  await page.evaluate(() => {
    const box = document.createElement("input");
    box.id = "probe";
    document.body.appendChild(box);
    box.focus();
    localStorage.removeItem("vesko-view");
  });
  await page.push("update-restarting");
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, JSON.parse(localStorage.getItem("vesko-view")).section]), ["", "notes"]);
  await page.context().close();
});
