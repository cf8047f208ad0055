// Themes and light or dark mode: the start from the cached choice, the program's choice, the
// system's preference, every window following appearance-changed, and the contrast of every
// text colour in all eight themes and modes.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, mainCommands } = require("./fixtures");

const server = h.useBrowser({
    "/__theme_only/index.html": () => '<!doctype html><script src="/theme.js"></script><p>plain</p>',
  });

const look = (page) =>
  page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    mode: document.documentElement.dataset.mode,
    stored: localStorage.getItem("vesko-appearance"),
  }));

test("a first start draws Counsel in the system's mode, then the saved choice", async () => {
  for (const colorScheme of ["light", "dark"]) {
    const page = await h.openPage(server.origin, "/overlay.html", "overlay", {
      colorScheme,
      commands: { get_appearance: { hold: true } },
    });
    await page.waitForFunction(() => window.__standin.heldCount() === 1);
    assert.deepEqual((await look(page)).theme, "counsel");
    assert.equal((await look(page)).mode, colorScheme);
    await page.evaluate(() => window.__standin.answer(0, true, { theme: "ink", appearance: "dark" }));
    await page.waitForFunction(() => document.documentElement.dataset.theme === "ink");
    assert.deepEqual(await look(page), {
      theme: "ink",
      mode: "dark",
      stored: JSON.stringify({ theme: "ink", appearance: "dark" }),
    });
    await page.context().close();
  }
});

test("the cached choice is used before the program answers, only when both values are listed", async () => {
  const cases = [
    { stored: '{"theme":"pop","appearance":"dark"}', theme: "pop", mode: "dark" },
    { stored: '{"theme":"signal","appearance":"light","extra":1}', theme: "signal", mode: "light" },
    { stored: '{"theme":"pop"}', theme: "counsel", mode: "light" },
    { stored: '{"theme":"neon","appearance":"dark"}', theme: "counsel", mode: "light" },
    { stored: '{"theme":"ink","appearance":"dim"}', theme: "counsel", mode: "light" },
    { stored: "not json", theme: "counsel", mode: "light" },
    { stored: "null", theme: "counsel", mode: "light" },
  ];
  for (const c of cases) {
    const page = await h.openPage(server.origin, "/pill.html", "pill", {
      storage: { "vesko-appearance": c.stored },
      commands: { get_appearance: { hold: true }, notes_state: { reply: { phase: "idle" } } },
    });
    const got = await look(page);
    assert.deepEqual([got.theme, got.mode], [c.theme, c.mode], c.stored);
    await page.context().close();
  }
});

test("appearance-changed redraws a page; a payload with unlisted values changes nothing", async () => {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    commands: mainCommands(stateView({ theme: "ink", appearance: "light" })),
  });
  await page.waitForFunction(() => document.documentElement.dataset.theme === "ink");
  await page.push("appearance-changed", { theme: "pop", appearance: "dark" });
  const previews = () =>
    page.$$eval("[data-theme-preview]", (els) => els.map((e) => `${e.dataset.theme}/${e.dataset.mode}`));
  assert.deepEqual(await previews(), ["counsel/dark", "ink/dark", "pop/dark", "signal/dark"]);
  assert.deepEqual((await look(page)).theme, "pop");
  const events = await page.evaluate(() => {
    const seen = [];
    document.addEventListener("vesko-theme", (e) => seen.push(e.detail));
    return seen;
  });
  assert.deepEqual(events, []);
  for (const payload of [{ theme: "neon", appearance: "dark" }, { theme: "ink" }, null]) {
    await page.push("appearance-changed", payload);
    const got = await look(page);
    assert.deepEqual([got.theme, got.mode], ["pop", "dark"], JSON.stringify(payload));
  }
  await page.context().close();
});

test("with the system choice, a switch of the system's mode redraws without any command", async () => {
  const page = await h.openPage(server.origin, "/overlay.html", "overlay", {
    colorScheme: "light",
    commands: { get_appearance: { reply: { theme: "signal", appearance: "system" } } },
  });
  await page.waitForFunction(() => document.documentElement.dataset.theme === "signal");
  const before = (await page.calls()).length;
  const events = await page.evaluateHandle(() => {
    const seen = [];
    document.addEventListener("vesko-theme", (e) => seen.push(e.detail));
    return seen;
  });
  await page.emulateMedia({ colorScheme: "dark" });
  for (let i = 0; i < 50 && (await look(page)).mode !== "dark"; i++) await page.waitForTimeout(20);
  assert.equal((await look(page)).mode, "dark");
  assert.deepEqual(await events.jsonValue(), [{ theme: "signal", appearance: "system", mode: "dark" }]);
  assert.equal((await page.calls()).length, before);
  // A fixed choice does not follow the system.
  await page.push("appearance-changed", { theme: "signal", appearance: "light" });
  await page.emulateMedia({ colorScheme: "light" });
  await page.emulateMedia({ colorScheme: "dark" });
  assert.equal((await look(page)).mode, "light");
  await page.context().close();
});

test("a page without the page interface still gets its colours", async () => {
  const page = await h.openRaw(server.origin, "/__theme_only/index.html", { colorScheme: "dark" });
  const got = await page.evaluate(() => [
    document.documentElement.dataset.theme,
    document.documentElement.dataset.mode,
    "veskoTheme" in window,
  ]);
  assert.deepEqual(got, ["counsel", "dark", false]);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

// WCAG relative luminance of "#rrggbb" and the contrast of two colours.
function luminance(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  const lin = (c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

// Every text colour against every background it is drawn on.
const PAIRS = [
  ...["--fg", "--muted", "--faint"].flatMap((t) => ["--bg", "--panel", "--side"].map((b) => [t, b])),
  ["--fg", "--hover"],
  ["--accent-text", "--bg"],
  ["--accent-text", "--panel"],
  ["--on-accent", "--accent"],
  ["--sel-fg", "--sel"],
  ["--sel-muted", "--sel"],
  ["--tag-fg", "--tag-bg"],
  ["--on-fab", "--fab"],
  ["--pill-fg", "--pill"],
  ["--pill-sub", "--pill"],
  ["--on-stop", "--stop"],
  ["--error-fg", "--error-bg"],
  ["--danger", "--panel"],
  ...["--spk-0", "--spk-1", "--spk-2", "--spk-3"].map((s) => ["--on-speaker", s]),
];

test("every text colour keeps 4.5:1 against its backgrounds in all themes and modes", async () => {
  const page = await h.openRaw(server.origin, "/__theme_only/index.html");
  await page.addStyleTag({ url: "/theme.css" });
  const failures = [];
  for (const theme of ["ink", "counsel", "pop", "signal"]) {
    for (const mode of ["light", "dark"]) {
      const tokens = await page.evaluate(
        ([t, m, names]) => {
          const root = document.documentElement;
          root.dataset.theme = t;
          root.dataset.mode = m;
          const cs = getComputedStyle(root);
          return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).trim()]));
        },
        [theme, mode, [...new Set(PAIRS.flat())]],
      );
      for (const [fg, bg] of PAIRS) {
        assert.match(tokens[fg], /^#[0-9a-f]{6}$/, `${theme} ${mode} ${fg}`);
        const ratio = contrast(tokens[fg], tokens[bg]);
        if (ratio < 4.5) failures.push(`${theme} ${mode}: ${fg} on ${bg} is ${ratio.toFixed(2)}`);
      }
    }
  }
  assert.deepEqual(failures, []);
  await page.context().close();
});

test("in Ink the record dot on Take notes keeps 3:1 against the button, idle and recording", async () => {
  const page = await h.openRaw(server.origin, "/__theme_only/index.html");
  await page.addStyleTag({ url: "/theme.css" });
  const failures = [];
  for (const mode of ["light", "dark"]) {
    const tokens = await page.evaluate((m) => {
      const root = document.documentElement;
      root.dataset.theme = "ink";
      root.dataset.mode = m;
      const cs = getComputedStyle(root);
      return Object.fromEntries(["--fab-dot", "--fab", "--dot", "--pill"].map((n) => [n, cs.getPropertyValue(n).trim()]));
    }, mode);
    for (const [dot, button] of [["--fab-dot", "--fab"], ["--dot", "--pill"]]) {
      const ratio = contrast(tokens[dot], tokens[button]);
      if (ratio < 3) failures.push(`ink ${mode}: ${dot} on ${button} is ${ratio.toFixed(2)}`);
    }
  }
  assert.deepEqual(failures, []);
  await page.context().close();
});

test("with neither attribute set the page draws Counsel light", async () => {
  const page = await h.openRaw(server.origin, "/__theme_only/index.html");
  await page.addStyleTag({ url: "/theme.css" });
  const got = await page.evaluate(() => {
    const root = document.documentElement;
    root.removeAttribute("data-theme");
    root.removeAttribute("data-mode");
    const cs = getComputedStyle(root);
    return ["--bg", "--accent", "--r", "--fab-r", "--logo-tile"].map((n) => cs.getPropertyValue(n).trim()).concat(cs.colorScheme);
  });
  assert.deepEqual(got, ["#f3f5f7", "#1d5e78", "6px", "10px", "#1b2b40", "light"]);
  await page.context().close();
});
