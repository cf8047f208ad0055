// The dictations whose transcription failed, kept as recordings: listed at the top of the
// Dictations section, each sent again or discarded by its id, the list read again after.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, dictation, libraryCommands } = require("./fixtures");

const server = h.useBrowser();

const AT = Date.UTC(2026, 11, 19, 9, 0, 0);
const clip = (n, seconds) => ({ id: `vesko-${AT + n * 60_000}`, created_ms: AT + n * 60_000, seconds });
// Three kept recordings, answered out of order: the page lists them newest first.
const THREE = [clip(1, 4.2), clip(3, 12), clip(2, 75)];

async function dictationsPage(s = stateView(), extra = {}, options = {}) {
  const page = await h.openPage(server.origin, "/index.html", "main", {
    ...options,
    commands: libraryCommands(s, [], {
      history_search: { reply: [dictation(7, "Lunch at noon")] },
      dictation_failed_list: { reply: THREE },
      dictation_resend: { hold: true },
      dictation_discard: { hold: true },
      ...extra,
    }),
  });
  await page.until(() => ui.ready);
  await page.click("#nav-dictations");
  await page.until(() => document.querySelectorAll("#failed .failed-row").length === 3);
  return page;
}

const failedShown = (page) =>
  page.$$eval("#failed .failed-row", (els) =>
    els.map((e) => ({
      id: e.dataset.failed,
      what: e.querySelector(".failed-what").textContent,
      buttons: [...e.querySelectorAll("button")].map((b) => b.textContent),
    })),
  );

test("three failed dictations are listed newest first above the section's rows, with history on or off", async () => {
  for (const history of [true, false]) {
    const page = await dictationsPage(stateView({ history }));
    const rows = await failedShown(page);
    assert.deepEqual(
      rows.map((r) => r.id),
      [THREE[1].id, THREE[2].id, THREE[0].id],
    );
    assert.match(rows[0].what, /0:12$/);
    assert.match(rows[1].what, /1:15$/);
    for (const r of rows) assert.deepEqual(r.buttons, ["Send again", "Discard"]);
    assert.equal(await page.textContent("#failed h3"), "3 dictations weren't sent");
    // Above the dictations' own rows, which still show (or the line about history being off).
    const below = history ? "#items [data-dictation]" : "#items #history-on";
    assert.ok(await page.$eval("#failed", (f, sel) => !!(f.compareDocumentPosition(document.querySelector(sel)) & 4), below));
    // The other sections don't show them.
    await page.click("#nav-notes");
    await page.until(() => document.getElementById("failed").hidden);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test("Send again and Discard call their command with the row's id and the row goes once the list is read again", async () => {
  for (const [label, command] of [
    ["Send again", "dictation_resend"],
    ["Discard", "dictation_discard"],
  ]) {
    const page = await dictationsPage();
    const id = THREE[2].id;
    await page.click(`#failed [data-failed="${id}"] >> text=${label}`);
    if (command === "dictation_discard") await page.click(`#failed [data-failed="${id}"] >> text=Click again to discard`);
    await page.until(() => window.__standin.heldCount() === 1);
    assert.deepEqual(await page.evaluate(() => window.__standin.heldArgs(0)), { id });
    // Clicked once: its buttons wait for the answer, the others' don't.
    assert.deepEqual(
      await page.$$eval("#failed .failed-row", (els) => els.map((e) => e.querySelector("button").disabled)),
      [false, true, false],
    );
    // The program no longer lists it; the row goes once the page reads the list again.
    await page.answer("dictation_failed_list", { reply: [THREE[0], THREE[1]] });
    assert.equal((await failedShown(page)).length, 3);
    await page.evaluate(() => window.__standin.answer(0, true, null));
    await page.until(() => document.querySelectorAll("#failed .failed-row").length === 2);
    assert.deepEqual(
      (await failedShown(page)).map((r) => r.id),
      [THREE[1].id, THREE[0].id],
    );
    assert.equal(await page.isHidden("#error"), true);
    // The last one gone, the list goes with it.
    await page.answer("dictation_failed_list", { reply: [] });
    await page.answer(command, { reply: null });
    await page.click(`#failed [data-failed="${THREE[1].id}"] >> text=${label}`);
    if (command === "dictation_discard") await page.click(`#failed [data-failed="${THREE[1].id}"] >> text=Click again to discard`);
    await page.until(() => document.getElementById("failed").hidden);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

// A kept recording may be the only copy of what the user said: one click on Discard only asks,
// and the question moves to another row or lapses instead of piling up.
test("Discard deletes a recording only on a second click on the same row", async () => {
  const page = await dictationsPage(stateView(), {}, { clock: true });
  const [first, second] = [THREE[1].id, THREE[2].id];
  const discardOf = (id) => page.textContent(`#failed [data-failed="${id}"] [data-act="discard"]`);
  await page.click(`#failed [data-failed="${first}"] >> text=Discard`);
  assert.equal(await discardOf(first), "Click again to discard");
  // Another row's Discard takes the question over; Send again puts it away.
  await page.click(`#failed [data-failed="${second}"] >> text=Discard`);
  assert.equal(await discardOf(first), "Discard");
  assert.equal(await discardOf(second), "Click again to discard");
  await page.clock.runFor(4_999);
  assert.equal(await discardOf(second), "Click again to discard");
  await page.clock.runFor(2);
  await page.until(() => document.querySelectorAll("#failed .armed").length === 0);
  assert.equal(await page.evaluate(() => window.__standin.heldCount()), 0);
  assert.equal((await failedShown(page)).length, 3);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("a recording that fails again stays listed with the failure in the banner", async () => {
  const sentence = "Transcription failed. The service is busy. Your recording was kept; you can send it again.";
  const page = await dictationsPage(stateView(), { dictation_resend: { reject: sentence } });
  await page.click(`#failed [data-failed="${THREE[1].id}"] >> text=Send again`);
  await page.until(() => !document.getElementById("error").hidden);
  assert.equal(await page.$eval("#error-text", (e) => e.firstChild.textContent), sentence);
  await page.until(() => !document.querySelector("#failed button:disabled"));
  assert.equal((await failedShown(page)).length, 3);
  await page.context().close();
});

test("a dictation that fails while the window is open is listed when the status is back at idle", async () => {
  const page = await dictationsPage();
  const fourth = clip(4, 3);
  await page.answer("dictation_failed_list", { reply: [fourth, ...THREE] });
  await page.push("status", "transcribing");
  await page.push("status", "idle");
  await page.until(() => document.querySelectorAll("#failed .failed-row").length === 4);
  assert.equal((await failedShown(page))[0].id, fourth.id);
  await page.context().close();
});

test("a list of recordings that can't be read keeps the rows drawn, says why in the banner and comes back by itself", async () => {
  const page = await dictationsPage();
  const unread =
    "Couldn't read the dictations that weren't sent: Vesko doesn't have permission to open the folder /home/u/rec/failed. " +
    "Their recordings are kept there; give your user access to that folder and the list comes back by itself.";
  await page.answer("dictation_failed_list", { reject: unread });
  await page.push("status", "idle");
  await page.until(() => !document.getElementById("error").hidden);
  assert.equal(await page.$eval("#error-text", (e) => e.firstChild.textContent), unread);
  assert.equal((await failedShown(page)).length, 3);
  // Access given: the next read, which nobody asks for, brings the list as it now is.
  await page.answer("dictation_failed_list", { reply: [THREE[0]] });
  await page.until(() => document.querySelectorAll("#failed .failed-row").length === 1 && document.getElementById("error").hidden);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
