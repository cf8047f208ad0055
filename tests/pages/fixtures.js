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

// The settings form the pages send for `stateView()`'s settings, with `over` laid on top.
function settingsForm(over = {}) {
  return {
    hotkey: "Ctrl+Super+Space",
    beeps: true,
    liveCaptions: false,
    keepRecordings: false,
    vocabulary: "Vesko, Korvenal",
    cleanup: true,
    accurate: false,
    language: "en",
    autostart: false,
    history: true,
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
    // The library starts once the page is ready: an empty one.
    came_back_after_update: { reply: false },
    notes_state: { reply: notesState() },
    notes_sources: { reply: { supported: true, microphone: "Built-in mic", computer: "Speakers", reason: null, notice: null } },
    library_list: { reply: [] },
    library_tags: { reply: [] },
    history_search: { reply: [] },
    dictation_failed_list: { reply: [] },
    todo_open_count: { reply: 0 },
    mcp_info: {
      reply: {
        enabled: false,
        binary: "/usr/bin/vesko",
        claude_desktop: '{\n  "mcpServers": {\n    "vesko": {\n      "args": [\n        "mcp"\n      ],\n      "command": "/usr/bin/vesko"\n    }\n  }\n}',
        claude_desktop_file: "~/.config/Claude/claude_desktop_config.json",
        claude_code: 'claude mcp add vesko -- "/usr/bin/vesko" mcp',
        generic_command: '"/usr/bin/vesko" mcp',
      },
    },
    // The scripts that ask once at load: nothing imported, recovered, updated or known by voice.
    import_state: { reply: null },
    recover_pending: { reply: { ids: [], running: [] } },
    voices_info: { reply: { enabled: true, people: [] } },
    whats_new: { reply: null },
    update_state: { reply: { phase: "none", version: null, notes: null, percent: null, error: null, hint: null, snoozed: false, restart_requested: false, button: null } },
    ui_active: { reply: null },
    tray_shown: { reply: true },
    ...extra,
  };
}

// A row of library_list, and the Note library_get answers for it.
function noteRow(id, over = {}) {
  return {
    id,
    created_ms: Date.now() - id * 3600000,
    title: `Meeting ${id}`,
    seconds: 1500,
    speakers: ["Ana", "Ben"],
    snippet: `What was said in meeting ${id}`,
    tags: [],
    has_audio: false,
    state: "done",
    imported: null,
    ...over,
  };
}

function note(id, over = {}) {
  return {
    id,
    created_ms: Date.now() - id * 3600000,
    title: `Meeting ${id}`,
    seconds: 1500,
    segments: [
      { speaker: "Ana", start: 0, end: 40, text: "Let's start with the budget." },
      { speaker: "Ben", start: 40, end: 70, text: "It is ten percent over." },
      { speaker: "Ana", start: 70, end: 90, text: "Then we cut travel." },
    ],
    my_notes: "",
    tags: [],
    audio_path: null,
    transcript_path: `/home/dana/Documents/Vesko Notes/Meeting ${id}.md`,
    error: null,
    summary: null,
    summary_pending: false,
    todos: [],
    bookmarks: [],
    state: "done",
    imported: null,
    voices: [],
    ...over,
  };
}

function dictation(id, text, over = {}) {
  return {
    id,
    created_ms: Date.now() - id * 60000,
    kind: "dictation",
    text,
    seconds: 4.2,
    language: "en",
    app: "google-chrome",
    fuzzy: false,
    ...over,
  };
}

const IDLE_NOTES = {
  phase: "idle",
  title: "",
  started_ms: 0,
  seconds: 0,
  max_seconds: 14400,
  chunks: [],
  waiting: 0,
  error: null,
  skipped: [],
  write_error: null,
  notice: null,
  segments: [],
  summary: null,
  transcript_path: null,
  note_id: null,
  audio_path: null,
  keep_audio: true,
  bookmarks: [],
};

function notesState(over = {}) {
  return { ...IDLE_NOTES, ...over };
}

// The commands of the main window with the library: `rows` listed, each opened as note(id).
function libraryCommands(s, rows = [], extra = {}) {
  return mainCommands(s, {
    library_list: { reply: rows },
    usage: { reply: { quota: { used_seconds: 600, daily_seconds: 1800 }, notes_quota: { used_seconds: 1200, daily_seconds: 3600 } } },
    ...extra,
  });
}

// A search that finds nothing.
const NO_MATCHES = { notes: [], dictations: [], todos: [], total: { notes: 0, dictations: 0, todos: 0 }, words: [], whole: false };

// The library of `notes` (1 and 2, as the test made them) with the search bar and Ask at rest:
// nothing found, no days, no suggestions.
function searchableLibrary(s, notes, extra = {}) {
  return libraryCommands(s, [noteRow(1), noteRow(2)], {
    library_get: { by: "id", replies: notes, missing: "That note doesn't exist any more." },
    search_all: { reply: NO_MATCHES },
    search_days: { reply: [] },
    ask_suggestions: { reply: [] },
    ask_cancel: { reply: null },
    ...extra,
  });
}

// A silent recording of `secs` seconds, 16 kHz mono 16-bit.
function wav(secs) {
  const samples = 16000 * secs;
  const b = Buffer.alloc(44 + samples * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + samples * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24);
  b.writeUInt32LE(32000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(samples * 2, 40);
  return b;
}

module.exports = {
  stateView, settingsForm, mainCommands, noteRow, note, dictation, notesState, libraryCommands, searchableLibrary,
  NO_MATCHES, wav,
};
