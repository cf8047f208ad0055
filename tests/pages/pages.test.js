// The pages under their real security policy, and the page interface over a stand-in of the
// program, in headless Chromium.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

const pages = Object.keys(h.served.files).filter((f) => f.endsWith(".html"));
const unhashed = (html) => html.replace("</body>", "<script>window.sneaked = true;</script></body>");
// The page interface on its own, without a page's scripts of its own listening or calling.
const bare = () => "<!doctype html><title>bare</title><p>bare</p>";
const server = h.useBrowser({
  "/__unhashed/index.html": unhashed,
  "/__unhashed/overlay.html": unhashed,
  "/__bare/index.html": bare,
});

test("every page loads under its policy with no violation and no error", async () => {
  assert.ok(pages.includes("/index.html") && pages.includes("/pill.html"));
  for (const file of pages) {
    const page = await h.openPage(server.origin, file);
    await page.waitForLoadState("load");
    assert.deepEqual(await page.evaluate(() => window.__violations), [], file);
    assert.deepEqual(page.problems, [], file);
    assert.match(page.policy, /default-src 'self'/, file);
    await page.context().close();
  }
});

test("the pill's hashed inline script runs and its style carries a fresh nonce", async () => {
  const nonces = [];
  for (let i = 0; i < 2; i++) {
    const page = await h.openPage(server.origin, "/pill.html", "pill", {
      commands: { notes_state: { reply: { phase: "idle", started_ms: 0, bookmarks: [] } } },
    });
    await page.waitForFunction(() => window.__standin.calls.some((c) => c.cmd === "notes_state"));
    assert.equal(await page.$eval("#pill", (e) => getComputedStyle(e).display), "flex");
    const nonce = /'nonce-([^']+)'/.exec(page.policy)[1];
    assert.equal(await page.$eval("style", (e) => e.nonce), nonce);
    nonces.push(nonce);
    await page.context().close();
  }
  assert.notEqual(nonces[0], nonces[1]);
  // With a nonce among the style sources the markup may carry no style attribute at all.
  const markup = require("node:fs").readFileSync(require("node:path").join(h.UI, "pill.html"), "utf8");
  assert.doesNotMatch(markup, /<[^>]*\sstyle\s*=/i);
});

test("an inline script added without its hash is blocked", async () => {
  for (const file of ["/index.html", "/overlay.html"]) {
    const page = await h.openPage(server.origin, "/__unhashed" + file);
    assert.equal(await page.evaluate(() => window.sneaked), undefined, file);
    assert.deepEqual(await page.evaluate(() => window.__violations), ["script-src-elem"], file);
    await page.context().close();
  }
});

test("invoke settles with the reply or exactly what the command rejected with", async () => {
  const page = await h.openPage(server.origin, "/__bare/index.html", "pill");
  const results = await page.evaluate(async () => {
    const s = window.__standin;
    const from = s.calls.length;
    s.set("notes_state", { reply: { active: false, elapsed_ms: 0 } });
    s.set("show_main", { reply: null });
    s.set("bookmark_add", { reject: "That note doesn't exist any more." });
    s.set("ask_run", { reject: { code: "empty", message: "Type a question first." } });
    const { invoke } = window.__VESKO__.core;
    const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
    return [
      await settle(invoke("notes_state")),
      await settle(invoke("show_main")),
      await settle(invoke("bookmark_add", { id: "n1", at: 2.5, label: "x" })),
      await settle(invoke("ask_run", { args: { req: 1, question: " " } })),
      await settle(invoke("no_such")),
      await settle(invoke("plugin:dialog|open", {})),
      s.calls.slice(from).map((c) => [c.cmd, c.args]),
    ];
  });
  assert.deepEqual(results, [
    { ok: { active: false, elapsed_ms: 0 } },
    { ok: null },
    { err: "That note doesn't exist any more." },
    { err: { code: "empty", message: "Type a question first." } },
    { err: "Command no_such not found" },
    { err: "Command plugin:dialog|open not allowed by ACL" },
    [
      ["notes_state", {}],
      ["show_main", {}],
      ["bookmark_add", { id: "n1", at: 2.5, label: "x" }],
      ["ask_run", { args: { req: 1, question: " " } }],
      ["no_such", {}],
      ["plugin:dialog|open", {}],
    ],
  ]);
  await page.context().close();
});

test("held replies settle when answered, in the order they are answered", async () => {
  const page = await h.openPage(server.origin, "/__bare/index.html");
  await page.evaluate(() => {
    window.__standin.set("ask_suggestions", { hold: true });
    window.got = [];
    for (const n of [1, 2])
      window.__VESKO__.core
        .invoke("ask_suggestions", { n })
        .then((v) => window.got.push(["ok", n, v]), (e) => window.got.push(["err", n, e]));
  });
  await page.waitForFunction(() => window.__standin.heldCount() === 2);
  assert.deepEqual(await page.evaluate(() => window.got), []);
  await page.evaluate(() => window.__standin.answer(1, false, "Reading your notes: disk full"));
  await page.evaluate(() => window.__standin.answer(0, true, ["What do I still need to do?"]));
  await page.waitForFunction(() => window.got.length === 2);
  assert.deepEqual(await page.evaluate(() => window.got), [
    ["err", 2, "Reading your notes: disk full"],
    ["ok", 1, ["What do I still need to do?"]],
  ]);
  await page.context().close();
});

test("listeners hear their events until they are removed; a throwing one spoils nothing", async () => {
  const page = await h.openPage(server.origin, "/__bare/index.html");
  const heard = await page.evaluate(async () => {
    const { listen } = window.__VESKO__.event;
    const s = window.__standin;
    const from = s.calls.length;
    const log = [];
    await listen("status", () => {
      throw new Error("a listener's own fault");
    });
    const stop = await listen("status", (e) => log.push(["a", e.event, e.payload]));
    await listen("status", (e) => log.push(["b", e.payload]));
    const unheard = s.emit("library-changed", null);
    s.emit("status", { status: "recording" });
    s.emit("pill-error", "x", "pill");
    await stop();
    s.emit("status", null);
    return { log, unheard, calls: s.calls.slice(from).map((c) => c.cmd) };
  });
  assert.deepEqual(heard.log, [
    ["a", "status", { status: "recording" }],
    ["b", { status: "recording" }],
    ["b", null],
  ]);
  assert.equal(heard.unheard, false);
  assert.deepEqual(heard.calls, [
    "plugin:event|listen",
    "plugin:event|listen",
    "plugin:event|listen",
    "plugin:event|unlisten",
  ]);
  assert.ok(page.problems.some((p) => p.includes("a listener's own fault")));
  await page.context().close();
});

test("convertFileSrc names a file as one percent-encoded component", async () => {
  const page = await h.openPage(server.origin, "/__bare/index.html");
  const url = await page.evaluate(() =>
    window.__VESKO__.core.convertFileSrc("/home/a b/Documents/Vesko Notes/x#1?.wav"),
  );
  assert.equal(url, "http://127.0.0.1:9/secret/%2Fhome%2Fa%20b%2FDocuments%2FVesko%20Notes%2Fx%231%3F.wav");
  await page.context().close();
});

test("the page interface can't be replaced by a page script", async () => {
  const page = await h.openPage(server.origin, "/__bare/index.html");
  const result = await page.evaluate(() => {
    const before = window.__VESKO__;
    try {
      window.__VESKO__ = { core: {} };
    } catch (e) {}
    try {
      window.__VESKO__.core.invoke = () => "hijacked";
    } catch (e) {}
    return window.__VESKO__ === before && typeof window.__VESKO__.core.invoke("x").then;
  });
  assert.equal(result, "function");
  await page.context().close();
});
