// The recording pill: its clock, the level ring, bookmark confirmations and hints, the
// buttons, dragging and putting the window back, opening the main window, and a failed start.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");

const server = h.useBrowser();

const T0 = new Date(2026, 11, 19, 10, 0, 0).getTime();
const recording = (over = {}) => ({ phase: "recording", started_ms: T0, bookmarks: [], ...over });

// A pill on a fake clock that starts at T0 + `elapsed` seconds, first told `first`.
async function pill(first, elapsed = 0) {
  const page = await h.openPage(server.origin, "/pill.html", "pill", {
    viewport: { width: 320, height: 48 },
    clock: T0 + elapsed * 1000,
    commands: {
      notes_state: { reply: first },
      get_appearance: { reply: { theme: "counsel", appearance: "light" } },
      notes_stop: { reply: null },
      notes_bookmark: { reply: null },
      pill_hide: { reply: null },
      pill_drag: { reply: null },
      pill_reset: { reply: null },
      show_main: { reply: null },
    },
  });
  await page.waitForFunction(() => window.__standin.calls.some((c) => c.cmd === "notes_state"));
  return page;
}

// The pointer goes straight to the middle of `sel`: the paused clock would slow Playwright's
// own waits for an element to settle.
async function centre(page, sel) {
  return page.$eval(sel, (e) => {
    const r = e.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  });
}
const hover = async (page, sel) => page.mouse.move(...(await centre(page, sel)));
const click = async (page, sel) => page.mouse.click(...(await centre(page, sel)));
const dblclick = async (page, sel) => page.mouse.dblclick(...(await centre(page, sel)));

const bar = (page) =>
  page.evaluate(() => ({
    classes: [...document.getElementById("pill").classList].filter((c) => c !== "pill").sort(),
    label: document.getElementById("open").textContent,
    time: document.getElementById("time").textContent,
    timeShown: !document.getElementById("time").hidden,
  }));

test("the clock runs while recording and stops when the phase moves on", async () => {
  const cases = [
    { elapsed: 75.9, time: "1:15" },
    { elapsed: 599, time: "9:59" },
    { elapsed: 600, time: "10:00" },
    { elapsed: 3600, time: "1:00:00" },
    { elapsed: 3725, time: "1:02:05" },
  ];
  for (const c of cases) {
    const page = await pill(recording(), c.elapsed);
    assert.equal((await bar(page)).time, c.time, String(c.elapsed));
    await page.context().close();
  }
  const page = await pill(recording(), 60);
  await page.clock.runFor(2000);
  assert.deepEqual(await bar(page), { classes: ["recording"], label: "Taking notes", time: "1:02", timeShown: true });
  await page.push("notes-level", { mic: 0.25, computer: 0 });
  await page.push("notes-state", { phase: "sending", started_ms: T0, bookmarks: [] });
  await page.clock.runFor(5000);
  assert.deepEqual(await bar(page), { classes: [], label: "Taking notes", time: "1:02", timeShown: true });
  assert.equal(await page.$eval("#ring", (r) => r.style.opacity), "0");
  await page.context().close();
});

test("the ring follows the louder source, only while recording", async () => {
  const cases = [
    { mic: 0, computer: 0, scale: 1.3, opacity: "0.15" },
    { mic: 0.25, computer: 0.04, scale: 2, opacity: "0.45" },
    { mic: 0.01, computer: 0.25, scale: 2, opacity: "0.45" },
    { mic: 3, computer: 0, scale: 2.7, opacity: "0.75" },
  ];
  const page = await pill(recording(), 5);
  for (const c of cases) {
    await page.push("notes-level", { mic: c.mic, computer: c.computer });
    const ring = await page.$eval("#ring", (r) => [r.style.transform, r.style.opacity]);
    assert.deepEqual(ring, [`scale(${c.scale})`, c.opacity], JSON.stringify(c));
  }
  const idle = await pill({ phase: "idle", started_ms: 0 });
  await idle.push("notes-level", { mic: 1, computer: 1 });
  assert.equal(await idle.$eval("#ring", (r) => r.style.transform), "");
  await page.context().close();
  await idle.context().close();
});

test("new bookmarks are confirmed for 1.6 s; those from before the page opened are not", async () => {
  const old = [{ id: 1, at: 12, label: "" }];
  const page = await pill(recording({ bookmarks: old }), 300);
  assert.equal((await bar(page)).label, "Taking notes");
  await page.push("notes-state", recording({ bookmarks: [...old, { id: 2, at: 201.4, label: "" }] }));
  assert.deepEqual(await bar(page), { classes: ["recording"], label: "Bookmarked 3:21", time: "5:00", timeShown: false });
  assert.equal(await page.$eval("#mark", (b) => b.classList.contains("marked")), true);
  // A press that adds nothing (merged or refused) confirms nothing.
  await page.push("notes-state", recording({ bookmarks: [...old, { id: 2, at: 201.4, label: "" }] }));
  await page.clock.runFor(1600);
  assert.equal((await bar(page)).label, "Taking notes");
  assert.equal((await bar(page)).timeShown, true);
  await page.context().close();
});

test("hints name the control under the pointer and come back after a confirmation", async () => {
  const page = await pill(recording(), 30);
  await hover(page, "#mark");
  assert.equal((await bar(page)).label, "Bookmark this moment");
  await page.push("notes-state", recording({ bookmarks: [{ id: 1, at: 30, label: "" }] }));
  assert.equal((await bar(page)).label, "Bookmarked 0:30");
  await page.clock.runFor(1600);
  assert.equal((await bar(page)).label, "Bookmark this moment");
  await page.push("notes-state", recording({ bookmarks: [{ id: 1, at: 30 }, { id: 2, at: 31 }] }));
  await hover(page, "#stop");
  assert.equal((await bar(page)).label, "Stop taking notes", "entering another control replaces it at once");
  await page.clock.runFor(1600);
  assert.equal((await bar(page)).label, "Stop taking notes");
  await hover(page, "#hide");
  assert.equal((await bar(page)).label, "Hide (show from tray)");
  await hover(page, "#open");
  assert.equal((await bar(page)).label, "Open Vesko");
  await page.mouse.move(1, 1);
  assert.deepEqual(await bar(page), { classes: ["recording"], label: "Taking notes", time: "0:33", timeShown: true });
  await page.context().close();
});

test("the buttons call their commands", async () => {
  const page = await pill(recording(), 1);
  await click(page, "#mark");
  await click(page, "#stop");
  await click(page, "#hide");
  assert.deepEqual(
    (await page.calls()).map(([c]) => c).filter((c) => !c.startsWith("plugin:") && c !== "get_appearance"),
    ["notes_state", "notes_bookmark", "notes_stop", "pill_hide"],
  );
  await page.context().close();
});

// Presses at (x, y) on the page, moves by (dx, dy) and lets go.
async function drag(page, x, y, dx, dy) {
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy);
  await page.mouse.up();
}

test("a press on the bar that moves 4 pixels drags the window; a button never does", async () => {
  const page = await pill(recording(), 1);
  const label = await page.$eval("#open", (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left + 5, y: r.top + r.height / 2 };
  });
  const stop = await page.$eval("#stop", (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  const drags = async () => (await page.calls("pill_drag")).length;
  await drag(page, label.x, label.y, 3, 0);
  assert.equal(await drags(), 0, "3 pixels is a click");
  await drag(page, stop.x, stop.y, 20, 0);
  assert.equal(await drags(), 0, "a press on a button");
  await drag(page, label.x, label.y, 0, 4);
  assert.equal(await drags(), 1);
  // The click that ends the drag does not open the main window.
  await page.clock.runFor(1000);
  assert.equal((await page.calls("show_main")).length, 0);
  await page.context().close();
});

test("a click on the label opens the main window after 520 ms; a double-click only puts the pill back", async () => {
  const page = await pill(recording(), 1);
  await click(page, "#open");
  await page.clock.runFor(519);
  assert.equal((await page.calls("show_main")).length, 0);
  await page.clock.runFor(1);
  assert.equal((await page.calls("show_main")).length, 1);
  await dblclick(page, "#open");
  await page.clock.runFor(2000);
  assert.equal((await page.calls("show_main")).length, 1);
  assert.equal((await page.calls("pill_reset")).length, 1);
  await dblclick(page, "#stop");
  assert.equal((await page.calls("pill_reset")).length, 1, "not on a button");
  await page.context().close();
});

test("a failed start replaces the label until the program clears it", async () => {
  const page = await pill({ phase: "idle", started_ms: 0 });
  const message =
    "Notes can't record here: the computer's audio can't be captured because no output device is active right now.";
  await page.push("pill-error", message, "pill");
  assert.deepEqual(await bar(page), { classes: ["failed"], label: message, time: "0:00", timeShown: true });
  assert.equal(await page.$eval("#open", (e) => e.title), message);
  const layout = await page.evaluate(() => {
    const label = document.getElementById("open");
    return {
      cut: label.scrollWidth > label.clientWidth && getComputedStyle(label).textOverflow === "ellipsis",
      hidden: ["time", "mark", "stop"].map((id) => getComputedStyle(document.getElementById(id)).display),
    };
  });
  assert.deepEqual(layout, { cut: true, hidden: ["none", "none", "none"] });
  await hover(page, "#hide");
  await click(page, "#open");
  await page.clock.runFor(1000);
  assert.equal((await bar(page)).label, message, "hover changes nothing");
  assert.equal((await page.calls("show_main")).length, 0, "a click on the message does nothing");
  await dblclick(page, "#open");
  assert.equal((await page.calls("pill_reset")).length, 1);
  await page.push("pill-error", null, "pill");
  assert.deepEqual(await bar(page), { classes: [], label: "Taking notes", time: "0:00", timeShown: true });
  assert.equal(await page.$eval("#open", (e) => e.hasAttribute("title")), false);
  await page.context().close();
});
