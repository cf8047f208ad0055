// The AI tools group of the settings sheet: the switch that lets AI apps read the notes, saved
// at once, and the set-up texts that connect an AI app, each with its Copy button.

import { $, listen } from "./page.js";
import { invoke, showError } from "./app.js";

// Binds the group and reads what the program says of it.
export function startAiTools() {
  const COPIED_MS = 1500;
  const texts = {
    "mcp-claude-code": "claude_code",
    "mcp-claude-desktop": "claude_desktop",
    "mcp-desktop-file": "claude_desktop_file",
    "mcp-generic": "generic_command",
  };

  async function load() {
    let info;
    try {
      info = await invoke("mcp_info");
    } catch (e) {
      showError(String(e));
      return;
    }
    $("mcp-enabled").checked = !!info.enabled;
    for (const [id, key] of Object.entries(texts)) $(id).textContent = info[key] || "";
  }

  $("mcp-enabled").addEventListener("change", async (e) => {
    const box = e.target;
    const wanted = box.checked;
    try {
      await invoke("mcp_set_enabled", { enabled: wanted });
    } catch (err) {
      box.checked = !wanted;
      showError(String(err));
    }
  });

  // Every Copy button of the page names the element whose text it copies. Each copy starts its
  // own timer, so the first one puts the word back 1.5 s after the first click.
  document.addEventListener("click", async (e) => {
    const button = e.target.closest("[data-copy]");
    if (!button) return;
    const source = $(button.dataset.copy);
    if (!source) return;
    try {
      await invoke("copy_text", { text: source.textContent });
    } catch (err) {
      showError(String(err));
      return;
    }
    button.textContent = "Copied";
    setTimeout(() => {
      button.textContent = "Copy";
    }, COPIED_MS);
  });

  listen("settings-changed", load);
  load();
}
