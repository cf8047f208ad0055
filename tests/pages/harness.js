// The page harness: ui/ served over local HTTP with the policy the program sends for each
// file, and headless Chromium whose pages get the real page interface over a stand-in of the
// program's side (a fake command table, replies held back on request, a call log, emit).
"use strict";

const { execFileSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { chromium } = require("playwright-core");

const UI = process.env.VESKO_UI || path.join(__dirname, "..", "..", "ui");
const DUMP = process.env.VESKO_POLICY_DUMP;
if (!DUMP) throw new Error("VESKO_POLICY_DUMP must name the page_policy_dump program.");

// What the program sends: content types, policies and the page interface script.
const served = JSON.parse(execFileSync(DUMP, { encoding: "utf8" }));

// The app scheme's fallbacks: the path, then with ".html", then "/index.html" after it, then
// the main page.
function resolve(p) {
  if (p.endsWith("/")) p = p.slice(0, -1);
  if (p === "") p = "/index.html";
  for (const candidate of [p, p + ".html", p + "/index.html"])
    if (served.files[candidate]) return candidate;
  return "/index.html";
}

// One response as the program builds it; `edit` may change the markup before it is sent
// (a test adds an inline script the build step never hashed).
function respond(file, edit) {
  const entry = served.files[file];
  let body = fs.readFileSync(path.join(UI, file.slice(1)));
  let policy = entry.policy;
  if (entry.nonce) {
    const nonce = crypto.randomBytes(16).toString("base64");
    policy = policy.replace("{nonce}", nonce);
    body = Buffer.from(
      body.toString("utf8").split(served.nonce_placeholder).join(`nonce="${nonce}"`),
    );
  }
  if (edit) body = Buffer.from(edit(body.toString("utf8")));
  return { body, policy, type: entry.content_type };
}

// Serves ui/; `edits` maps a path to a function that changes that page's markup, `extras` a
// path to a file of its own { type, body } (served with ranges, as recordings are).
async function startServer(edits = {}, extras = {}) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://localhost");
    const extra = extras[url.pathname];
    if (extra) {
      const m = /bytes=(\d+)-(\d*)/.exec(req.headers.range || "");
      const from = m ? Number(m[1]) : 0;
      const to = m && m[2] ? Number(m[2]) : extra.body.length - 1;
      const head = { "Content-Type": extra.type, "Accept-Ranges": "bytes", "Content-Length": to - from + 1 };
      if (m) head["Content-Range"] = `bytes ${from}-${to}/${extra.body.length}`;
      res.writeHead(m ? 206 : 200, head);
      res.end(extra.body.subarray(from, to + 1));
      return;
    }
    const file = resolve(decodeURIComponent(url.pathname));
    const { body, policy, type } = respond(file, edits[url.pathname]);
    res.writeHead(200, { "Content-Type": type, "Content-Security-Policy": policy });
    res.end(body);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => server.close() };
}

// The program's side of the page interface, run in the page before the interface itself.
// Commands are set with __standin.set(name, { reply } | { reject } | { hold: true } | { by }), or given
// to openPage so they answer from the page's first call on.
function standIn({ label, token, preset }) {
  const commands = new Map(Object.entries(preset || {}));
  const calls = [];
  const held = [];
  const listening = new Map();
  window.__standin = {
    calls,
    set: (name, behaviour) => commands.set(name, behaviour),
    // Answers the held call at `index` (in arrival order).
    answer(index, ok, value) {
      const { resolve } = held[index];
      resolve(JSON.stringify([ok, value === undefined ? null : value]));
    },
    heldCount: () => held.length,
    // The arguments of the held call at `index`.
    heldArgs: (index) => held[index].args,
    // Delivers like the program: once per page, only for names something listens to.
    emit(event, payload, to) {
      if (to && to !== label) return false;
      if (!(listening.get(event) || new Set()).size) return false;
      window.__VESKO__.event.__deliver(event, JSON.stringify(payload === undefined ? null : payload));
      return true;
    },
  };
  const answer = (ok, value) => Promise.resolve(JSON.stringify([ok, value]));
  const post = (message) => {
    const { cmd } = message;
    if (message.token !== token) return answer(false, `Command ${cmd} not allowed by ACL`);
    const args = JSON.parse(message.args);
    calls.push({ cmd, args });
    if (cmd === "plugin:event|listen" || cmd === "plugin:event|unlisten") {
      const id = cmd === "plugin:event|listen" ? args.handler : args.eventId;
      if (!listening.has(args.event)) listening.set(args.event, new Set());
      if (cmd === "plugin:event|listen") listening.get(args.event).add(id);
      else listening.get(args.event).delete(id);
      return answer(true, cmd === "plugin:event|listen" ? id : null);
    }
    if (cmd.startsWith("plugin:")) return answer(false, `Command ${cmd} not allowed by ACL`);
    const behaviour = commands.get(cmd);
    if (!behaviour) return answer(false, `Command ${cmd} not found`);
    if (behaviour.hold) return new Promise((resolve) => held.push({ resolve, args }));
    if ("reject" in behaviour) return answer(false, behaviour.reject);
    // { by: "id", replies: { 1: ..., 2: ... }, missing }: the reply chosen by one argument.
    if (behaviour.by) {
      const key = String(args[behaviour.by]);
      if (key in behaviour.replies) return answer(true, behaviour.replies[key]);
      return answer(false, behaviour.missing || `No reply for ${behaviour.by} ${key}`);
    }
    return answer(true, behaviour.reply === undefined ? null : behaviour.reply);
  };
  window.webkit = { messageHandlers: { vesko: { postMessage: post } } };
}

// What the page's modules export, readable from the tests (see expose.js).
const EXPOSE = fs.readFileSync(path.join(__dirname, "expose.js"), "utf8");
const exposeModules = (page) => page.evaluate(EXPOSE);

// The moment a page on a fake clock starts at when its test names none.
const CLOCK_START = Date.UTC(2026, 11, 19, 9, 0, 0);

let browser;
async function launch() {
  browser = await chromium.launch({
    executablePath: process.env.VESKO_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox"],
  });
  return browser;
}

// A page of window `label` with the stand-in and the real page interface; it collects policy
// violations and page errors in page.problems. Options: `commands` (name to behaviour, in
// place from the first call), `storage` (local storage entries set before the page's scripts
// run), `colorScheme` and `reducedMotion` (the media features the page sees), `timezoneId`, `clock` (the
// page's timers and Date run on a fake clock, held at that moment, or a fixed one for true,
// from before the page loads; the test moves it with page.clock), `viewport`, `init` (a
// function run in the page before its own scripts).
async function openPage(origin, file, label = "main", options = {}) {
  const context = await browser.newContext({
    colorScheme: options.colorScheme || "light",
    reducedMotion: options.reducedMotion || "no-preference",
    viewport: options.viewport || { width: 1180, height: 760 },
    timezoneId: options.timezoneId,
  });
  const page = await context.newPage();
  page.problems = [];
  page.on("pageerror", (e) => page.problems.push(`error: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") page.problems.push(`console: ${m.text()}`);
  });
  const token = crypto.randomBytes(8).toString("hex");
  if (options.storage) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem("__seeded")) return;
      sessionStorage.setItem("__seeded", "1");
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, options.storage);
  }
  if (options.init) await page.addInitScript(options.init);
  await page.addInitScript(standIn, { label, token, preset: options.commands || {} });
  const config = JSON.stringify({ label, token, asset: "http://127.0.0.1:9/secret/" });
  await page.addInitScript({ content: served.interface.replace("__VESKO_CONFIG__", config) });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violations.push(e.effectiveDirective),
    );
  });
  if (options.clock) {
    // The page starts on a held clock at a fixed moment, so nothing in it depends on how long
    // the machine takes to load it: only the test's runFor, fastForward and pauseAt move it.
    // Installed a minute early and paused at the moment: a new document replays both and
    // starts paused exactly there (installed at the moment itself, the blank page the context
    // starts with would already have gone past it when the pause reaches it).
    const start = options.clock === true ? CLOCK_START : options.clock;
    await page.clock.install({ time: start - 60_000 });
    await page.clock.pauseAt(start);
  }
  const response = await page.goto(origin + file);
  page.policy = response.headers()["content-security-policy"];
  await exposeModules(page);
  // Sends an application event as the program would (not named emit: a page is an emitter).
  page.push = (event, payload, to) =>
    page.evaluate(([e, p, t]) => window.__standin.emit(e, p, t), [event, payload, to]);
  // The calls the page made, as [name, args], optionally only those of one command.
  page.calls = (name) =>
    page.evaluate(
      (n) => window.__standin.calls.filter((c) => !n || c.cmd === n).map((c) => [c.cmd, c.args]),
      name,
    );
  // Waits until `fn` (run in the page) answers something true. Playwright's own
  // waitForFunction needs eval for its second look, which the policy refuses.
  page.until = async (fn, arg, timeout = 20000) => {
    const end = Date.now() + timeout;
    for (;;) {
      const value = await page.evaluate(fn, arg);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
      await new Promise((ok) => setTimeout(ok, 15));
    }
  };
  // Resolves once the page has run every promise step that work already under way set going
  // (a reply handed over, an event delivered): a task queued now runs only after all of them,
  // and a message port's task is not held by the test clock. What the page puts off with a
  // timer or a frame is not covered.
  page.settle = () =>
    page.evaluate(
      () =>
        new Promise((ok) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => ok(true);
          channel.port2.postMessage(null);
        }),
    );
  page.answer = (name, behaviour) => page.evaluate(([n, b]) => window.__standin.set(n, b), [name, behaviour]);
  return page;
}

// A page with no page interface at all, as when a page is opened outside the program.
async function openRaw(origin, file, options = {}) {
  const context = await browser.newContext({ colorScheme: options.colorScheme || "light" });
  const page = await context.newPage();
  page.problems = [];
  page.on("pageerror", (e) => page.problems.push(`error: ${e.message}`));
  await page.goto(origin + file);
  return page;
}

// For a test file: the page server (with `edits`) and the browser start before its tests and
// stop after them. The answer's `origin` is filled in once the server listens.
function useBrowser(edits = {}, extras = {}) {
  const { before, after } = require("node:test");
  const site = { origin: null };
  let server;
  before(async () => {
    server = await startServer(edits, extras);
    site.origin = server.origin;
    await launch();
  });
  after(async () => {
    await browser.close();
    server.close();
  });
  return site;
}

module.exports = { UI, served, useBrowser, openPage, openRaw };
