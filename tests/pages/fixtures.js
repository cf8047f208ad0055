// Records as the program sends them, for the page tests.
"use strict";

// A StateView of a signed-in user who finished the guide, with `over` laid on top.
function stateView(over = {}) {
  return {
    signed_in: true,
    username: "dana",
    server_url: "https://vesko.example",
    hotkey: "Ctrl+Super+Space",
    notes_hotkey: "Ctrl+Alt+N",
    bookmark_hotkey: "",
    beeps: true,
    live_captions: false,
    keep_recordings: false,
    vocabulary: "Vesko, Korvenal",
    cleanup: true,
    accurate: false,
    language: "en",
    autostart: false,
    status: "idle",
    last_error: null,
    version: "0.9.0",
    os: "windows",
    wayland: false,
    hotkey_by_desktop: false,
    hold_to_talk: true,
    permissions: { microphone: "granted", paste: "granted", screen_recording: "granted" },
    setup_done: true,
    history: true,
    mcp_enabled: false,
    show_notes_pill: true,
    pill_remembered: true,
    theme: "counsel",
    appearance: "system",
    ...over,
  };
}

// The commands the main window calls while it starts, answered for a state `s`.
function mainCommands(s, extra = {}) {
  return {
    get_state: { reply: s },
    get_appearance: { reply: { theme: s.theme, appearance: s.appearance } },
    google_available: { reply: false },
    usage: { reply: { quota: { used_seconds: 600, daily_seconds: 1800 } } },
    pause_hotkey: { reply: null },
    ...extra,
  };
}

module.exports = { stateView, mainCommands };
