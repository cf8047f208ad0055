// The main window's tooltip (when it shows, what it says, where it goes, what hides it) and
// the motion helpers (dialog exits, reduced motion, loops paused while the window is hidden).
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, mainCommands } = require("./fixtures");

const server = h.useBrowser();

// The main page with a small toolbar of test buttons laid over it.
async function page(options = {}) {
  const p = await h.openPage(server.origin, "/index.html", "main", {
    commands: mainCommands(stateView()),
    clock: true,
    ...options,
  });
  await p.evaluate(() => {
    const bar = document.createElement("div");
    bar.id = "bench";
    bar.style.cssText = "position:fixed;left:40px;top:200px;display:flex;gap:20px;z-index:60";
    bar.innerHTML =
      '<button id="a" title="Copy the note">Copy</button>' +
      '<button id="b" title="Close Settings (Esc)">×</button>' +
      '<button id="c">Share</button>' +
      '<input id="f" title="Type a tag">' +
      '<button id="low" style="position:fixed;left:500px;bottom:4px" title="Low down">Low</button>' +
      '<button id="right" style="position:fixed;right:0;top:300px" title="A long tooltip at the right edge of the window">R</button>';
    document.body.appendChild(bar);
  });
  if (options.clock !== false) await p.clock.fastForward(1000);
  return p;
}

const tip = (p) =>
  p.evaluate(() => {
    const t = document.getElementById("tooltip");
    return t && !t.hidden ? t.textContent : null;
  });

test("titles become tooltips, and icon-only buttons keep them as their names", async () => {
  const p = await page();
  await p.evaluate(() => 0); // mutation records are delivered by now
  const attrs = (id) =>
    p.$eval(`#${id}`, (e) => ({
      title: e.getAttribute("title"),
      tip: e.getAttribute("data-tip"),
      label: e.getAttribute("aria-label"),
    }));
  assert.deepEqual(await attrs("a"), { title: null, tip: "Copy the note", label: null });
  assert.deepEqual(await attrs("b"), { title: null, tip: "Close Settings (Esc)", label: "Close Settings (Esc)" });
  // Cleared on an icon-only button: the label it was given goes too, and the text is the tip.
  await p.evaluate(() => document.getElementById("b").setAttribute("title", ""));
  await p.evaluate(() => 0); // mutation records are delivered by now
  assert.deepEqual(await attrs("b"), { title: null, tip: "", label: null });
  await p.evaluate(() => tooltip.show(document.getElementById("b")));
  assert.equal(await tip(p), "×");
  await p.evaluate(() => tooltip.show(document.getElementById("c")));
  assert.equal(await tip(p), "Share", "no title: its text");
  // A title changed while its tooltip is up shows at once.
  await p.evaluate(() => document.getElementById("c").setAttribute("title", "Share this note (Ctrl+S)"));
  await p.evaluate(() => 0); // mutation records are delivered by now
  assert.equal(await tip(p), "Share this note (Ctrl+S)");
  assert.equal(await p.$eval("#c", (e) => e.getAttribute("aria-describedby")), "tooltip");
  await p.context().close();
});

test("resting on a button shows its tooltip after 450 ms; the next one shows at once", async () => {
  const p = await page();
  await p.hover("#a");
  await p.clock.runFor(449);
  assert.equal(await tip(p), null);
  await p.clock.runFor(1);
  assert.equal(await tip(p), "Copy the note");
  await p.hover("#c");
  assert.equal(await tip(p), "Share");
  // Off every target, then onto another within 300 ms: at once again.
  await p.mouse.move(600, 600);
  assert.equal(await tip(p), null);
  await p.clock.runFor(200);
  await p.hover("#a");
  assert.equal(await tip(p), "Copy the note");
  await p.mouse.move(600, 600);
  await p.clock.runFor(400);
  await p.hover("#c");
  assert.equal(await tip(p), null, "after 300 ms the rest counts again");
  await p.context().close();
});

test("keyboard focus shows a button's tooltip at once, never a field's; a click shows none", async () => {
  const p = await page();
  await p.focus("#f");
  assert.equal(await tip(p), null);
  await p.keyboard.press("Shift+Tab");
  assert.equal(await p.evaluate(() => document.activeElement.id), "c");
  assert.equal(await tip(p), "Share");
  // The focused button keeps it while the pointer passes over and away.
  await p.hover("#c");
  await p.mouse.move(600, 600);
  assert.equal(await tip(p), "Share");
  await p.keyboard.press("Tab");
  assert.equal(await p.evaluate(() => document.activeElement.id), "f");
  assert.equal(await tip(p), null, "a field shows none on focus");
  await p.click("#a");
  await p.clock.runFor(1000);
  assert.equal(await tip(p), null, "a click shows none");
  await p.mouse.move(600, 600);
  assert.equal(await tip(p), null);
  await p.context().close();
});

test("a press, Escape, scrolling, resizing, leaving the window or removal hides the tooltip", async () => {
  const p = await page();
  const hiders = [
    () => p.mouse.down().then(() => p.mouse.up()),
    () => p.keyboard.press("Escape"),
    () => p.evaluate(() => document.querySelector(".onboard, .items").dispatchEvent(new Event("scroll"))),
    () => p.evaluate(() => window.dispatchEvent(new Event("resize"))),
    () => p.evaluate(() => window.dispatchEvent(new Event("blur"))),
    () => p.evaluate(() => document.getElementById("a").remove()),
  ];
  for (const [i, hide] of hiders.entries()) {
    await p.evaluate(() => tooltip.show(document.getElementById("a")));
    assert.equal(await tip(p), "Copy the note", String(i));
    await hide();
    await p.evaluate(() => 0); // mutation records are delivered by now
    assert.equal(await tip(p), null, String(i));
  }
  await p.context().close();
});

test("a tooltip goes above a button near the bottom and stays 6 px inside the right edge", async () => {
  const p = await page();
  const box = async (id) => {
    await p.evaluate((i) => tooltip.show(document.getElementById(i)), id);
    return p.evaluate((i) => {
      const t = document.getElementById("tooltip").getBoundingClientRect();
      const b = document.getElementById(i).getBoundingClientRect();
      return { top: t.top, bottom: t.bottom, right: t.right, btnTop: b.top, btnBottom: b.bottom, vw: innerWidth };
    }, id);
  };
  const low = await box("low");
  assert.equal(Math.round(low.bottom), Math.round(low.btnTop - 6));
  const right = await box("right");
  assert.equal(Math.round(right.right), right.vw - 6);
  assert.equal(Math.round(right.top), Math.round(right.btnBottom + 6));
  const a = await box("a");
  assert.equal(Math.round(a.top), Math.round(a.btnBottom + 6));
  await p.context().close();
});

test("dialogs leave in 140 ms and can be brought back while leaving", async () => {
  const p = await page();
  const sheet = () =>
    p.$eval("#settings-sheet", (e) => ({ hidden: e.hidden, leaving: e.classList.contains("leaving"), inert: e.inert }));
  await p.evaluate(() => showDialog($("settings-sheet")));
  await p.evaluate(() => hideDialog($("settings-sheet")));
  assert.deepEqual(await sheet(), { hidden: false, leaving: true, inert: true });
  await p.evaluate(() => hideDialog($("settings-sheet")));
  await p.clock.runFor(100);
  await p.evaluate(() => showDialog($("settings-sheet")));
  assert.deepEqual(await sheet(), { hidden: false, leaving: false, inert: false });
  await p.clock.runFor(200);
  assert.deepEqual(await sheet(), { hidden: false, leaving: false, inert: false }, "the old exit was cancelled");
  await p.evaluate(() => hideDialog($("settings-sheet")));
  await p.clock.runFor(139);
  assert.equal((await sheet()).hidden, false);
  assert.equal(await p.evaluate(() => isLeaving($("settings-sheet"))), true);
  await p.clock.runFor(1);
  assert.deepEqual(await sheet(), { hidden: true, leaving: false, inert: false });
  await p.context().close();
});

test("motion helpers: waits, replays and loop phases", async () => {
  const p = await page({ clock: false });
  const got = await p.evaluate(async () => {
    const el = document.createElement("i");
    el.className = "x pop";
    replay(el, "pop");
    replay(null, "pop");
    let waited = false;
    motionWait(170).then(() => (waited = true));
    await new Promise((r) => setTimeout(r, 0));
    return { cls: el.className, waited, phase: /^--phase:-\d+ms$/.test(loopPhase(1400)), exit: EXIT_MS };
  });
  assert.deepEqual(got, { cls: "x pop", waited: false, phase: true, exit: 140 });
  await p.context().close();

  const reduced = await page({ reducedMotion: "reduce", clock: false });
  const quick = await reduced.evaluate(async () => {
    let waited = false;
    motionWait(170).then(() => (waited = true));
    await new Promise((r) => setTimeout(r, 0));
    return waited;
  });
  assert.equal(quick, true, "reduced motion: at once");
  const fade = await reduced.evaluate(() => {
    const el = document.createElement("div");
    el.className = "scrim";
    document.body.appendChild(el);
    const sheet = document.createElement("div");
    sheet.className = "sheet";
    el.appendChild(sheet);
    return getComputedStyle(sheet).animationName;
  });
  assert.equal(fade, "sheet-in");
  await reduced.context().close();
});

test("a window hidden to the tray pauses its loops", async () => {
  const p = await page();
  const idle = () => p.evaluate(() => document.documentElement.hasAttribute("data-idle"));
  assert.equal(await idle(), false);
  const paused = await p.evaluate(() => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    document.dispatchEvent(new Event("visibilitychange"));
    const dot = document.createElement("span");
    dot.className = "rec-dot";
    document.body.appendChild(dot);
    return getComputedStyle(dot, "::after").animationPlayState;
  });
  assert.equal(await idle(), true);
  assert.equal(paused, "paused");
  await p.evaluate(() => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
    document.dispatchEvent(new Event("visibilitychange"));
  });
  assert.equal(await idle(), false);
  await p.context().close();
});
