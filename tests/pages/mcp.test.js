// The AI tools group of the settings: the set-up texts as plain text, the switch saved at once
// and put back when the save fails, the Copy buttons, and the reload after a settings save.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { stateView, mainCommands } = require("./fixtures");

const server = h.useBrowser();

const INFO = {
  enabled: false,
  binary: "/opt/vesko/vesko",
  claude_desktop: '{\n  "mcpServers": {\n    "vesko": {\n      "args": [\n        "mcp"\n      ],\n      "command": "/opt/vesko/vesko"\n    }\n  }\n}',
  claude_desktop_file: "~/.config/Claude/claude_desktop_config.json",
  claude_code: 'claude mcp add vesko -- "/opt/vesko/vesko" mcp',
  generic_command: '"/opt/vesko/vesko" mcp <b>',
};

async function settingsPage(extra = {}, options = {}) {
  const p = await h.openPage(server.origin, "/index.html", "main", {
    commands: mainCommands(stateView(), { mcp_info: { reply: INFO }, mcp_set_enabled: { reply: null }, copy_text: { reply: null }, ...extra }),
    ...options,
  });
  await p.until(() => state !== null && document.getElementById("mcp-generic").textContent !== "");
  return p;
}

test("the set-up texts are there, as plain text, while the disclosure is still closed", async () => {
  const p = await settingsPage();
  const shown = await p.evaluate(() => ({
    open: $("mcp-connect").open,
    code: $("mcp-claude-code").textContent,
    desktop: $("mcp-claude-desktop").textContent,
    file: $("mcp-desktop-file").textContent,
    generic: $("mcp-generic").innerHTML,
    enabled: $("mcp-enabled").checked,
  }));
  assert.deepEqual(shown, {
    open: false,
    code: INFO.claude_code,
    desktop: INFO.claude_desktop,
    file: INFO.claude_desktop_file,
    generic: '"/opt/vesko/vesko" mcp &lt;b&gt;',
    enabled: false,
  });
  await p.push("settings-changed", null);
  await p.until(() => window.__standin.calls.filter((c) => c.cmd === "mcp_info").length === 2);
  assert.deepEqual(p.problems, []);
  await p.context().close();
});

test("the switch saves each change in order; a refused change puts the box back", async () => {
  const p = await settingsPage({ mcp_set_enabled: { hold: true } });
  await p.evaluate(() => {
    $("settings-sheet").hidden = false;
    $("mcp-enabled").click();
    $("mcp-enabled").click();
  });
  await p.until(() => window.__standin.heldCount() === 2);
  assert.deepEqual(await p.calls("mcp_set_enabled"), [
    ["mcp_set_enabled", { enabled: true }],
    ["mcp_set_enabled", { enabled: false }],
  ]);
  await p.evaluate(() => {
    window.__standin.answer(0, true, null);
    window.__standin.answer(1, false, "No space left on device (os error 28)");
  });
  await p.until(() => !$("error").hidden);
  assert.equal(await p.$eval("#mcp-enabled", (e) => e.checked), true);
  assert.equal(await p.$eval("#error", (e) => e.textContent), "No space left on device (os error 28)");
  await p.context().close();
});

test("Copy copies the block as shown, with the switch off, and reads Copy again 1.5 s after the first click", async () => {
  const p = await settingsPage({}, { clock: true });
  await p.evaluate(() => {
    $("settings-sheet").hidden = false;
    $("mcp-connect").open = true;
  });
  const button = '[data-copy="mcp-claude-desktop"]';
  await p.click(button);
  await p.until((b) => document.querySelector(b).textContent === "Copied", button);
  await p.clock.runFor(1000);
  await p.click(button);
  assert.deepEqual((await p.calls("copy_text")).map(([, a]) => a.text), [INFO.claude_desktop, INFO.claude_desktop]);
  await p.clock.runFor(600);
  assert.equal(await p.$eval(button, (e) => e.textContent), "Copy");
  await p.context().close();
});
