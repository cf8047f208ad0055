// The main window's account side: the account state and the commands every part calls, the
// render of the account state into the onboarding column or the shell, the error banner,
// sign-in with a password or with Google, the settings form and its save, the hotkey capture,
// the theme choice and the status line with the day's usage.

import { isLeaving, showDialog } from "./motion.js";
import { $, listen } from "./page.js";
import { renderWizard, reopenWizard, wizardOnAccountStep } from "./wizard.js";
import { onAppState } from "./main.js";

const rawInvoke = window.__VESKO__.core.invoke;
// The command whose failure the banner shows: its next success clears the banner.
let lastFailure = null;
let bannerCommand = null;

export function invoke(name, args) {
  return rawInvoke(name, args).then(
    (reply) => {
      if (bannerCommand === name) showError(null);
      return reply;
    },
    (e) => {
      lastFailure = { name, text: String(e) };
      throw e;
    },
  );
}

// The last StateView rendered; null until the first one arrives.
export let state = null;
// The hotkey capture in progress, or null. Key handlers of other scripts stand aside while set.
export let capture = null;
// The last server address Google sign-in was looked up for.
let googleChecked = null;
let googleCancelled = false;

const STATUS_TEXT = { idle: "Ready", recording: "Recording…", transcribing: "Transcribing…" };
const MODIFIER_CODES = [
  "ControlLeft",
  "ControlRight",
  "AltLeft",
  "AltRight",
  "ShiftLeft",
  "ShiftRight",
  "MetaLeft",
  "MetaRight",
  "OSLeft",
  "OSRight",
];
const SAVED_MS = 1500;

// How the sentence of a failed dictation ends when its recording waits to be sent again.
const RESEND_OFFER = "Your recording was kept; you can send it again.";

export function showError(msg) {
  const banner = $("error");
  const text = $("error-text");
  if (msg === "" || msg === null || msg === undefined) {
    bannerCommand = null;
    if (banner.hidden) return;
    const had = banner.contains(document.activeElement);
    text.textContent = "";
    banner.hidden = true;
    if (had) rescueFocus();
    return;
  }
  text.textContent = String(msg);
  if (String(msg).endsWith(RESEND_OFFER)) {
    const resend = document.createElement("button");
    resend.type = "button";
    resend.id = "resend";
    resend.className = "small-btn";
    resend.textContent = "Send again";
    resend.addEventListener("click", resendDictation);
    text.append(" ", resend);
  }
  bannerCommand = lastFailure && lastFailure.text === String(msg) ? lastFailure.name : null;
  banner.hidden = false;
}

const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1'])";

// WebKit leaves the focus on an element that was hidden, and the next Tab then leaves the
// page altogether: whatever hides the focused element hands the focus on to the first
// control that shows, in the guide or in the shell.
function rescueFocus() {
  const a = document.activeElement;
  if (!a || a === document.body || a.getClientRects().length) return;
  const scope = $("onboard").hidden ? $("app") : $("onboard");
  const next = [...scope.querySelectorAll(FOCUSABLE)].find((el) => !el.disabled && el.getClientRects().length);
  if (next) next.focus({ preventScroll: true });
  else a.blur();
}

// A success clears the error line through its own event; a failure's sentence stays in it.
async function resendDictation(e) {
  e.currentTarget.disabled = true;
  try {
    await invoke("dictation_resend");
  } catch (err) {
    showError(err);
  }
}

export function keyLabel(accelerator) {
  return String(accelerator || "");
}

// Closes the settings sheet without its exit animation.
export function hideSheetNow() {
  const sheet = $("settings-sheet");
  if (isLeaving(sheet)) showDialog(sheet);
  sheet.hidden = true;
}

export function render(s) {
  state = s;
  const inGuide = !s.setup_done;
  const ready = !!s.signed_in && !inGuide;
  $("onboard").hidden = ready;
  $("app").hidden = !ready;
  if (!ready) hideSheetNow();
  $("wizard").hidden = !inGuide;
  $("login-view").hidden = !!s.signed_in || (inGuide && !wizardOnAccountStep());
  $("settings-view").hidden = !s.signed_in;
  onAppState(s);
  showError(s.last_error);
  if (inGuide) renderWizard(s);
  fillForms(s);
  rescueFocus();
}

function fillForms(s) {
  $("server").value = s.server_url || "";
  if (s.username) $("username").value = s.username;
  if (!s.signed_in) {
    checkGoogle();
    return;
  }
  $("account").textContent = `Signed in as ${s.username || ""} · v${s.version || ""}`;
  const boxes = { hotkey: s.hotkey, "notes-hotkey": s.notes_hotkey, "bookmark-hotkey": s.bookmark_hotkey };
  for (const [id, value] of Object.entries(boxes)) {
    if (!capture || capture.box !== $(id)) $(id).value = value || "";
  }
  $("language").value = s.language === null || s.language === undefined ? "" : s.language;
  $("accurate").value = s.accurate ? "true" : "false";
  $("cleanup").checked = !!s.cleanup;
  $("vocabulary").value = s.vocabulary || "";
  updateLanguageHint();
  const checks = {
    beeps: s.beeps,
    "live-captions": s.live_captions,
    "keep-recordings": s.keep_recordings,
    "notes-pill": s.show_notes_pill,
    autostart: s.autostart,
    history: s.history,
    "mcp-enabled": s.mcp_enabled,
  };
  for (const [id, value] of Object.entries(checks)) if ($(id)) $(id).checked = !!value;
  for (const card of document.querySelectorAll('input[name="theme"]')) card.checked = card.value === s.theme;
  $("appearance").value = s.appearance;
  drawStatus(s.status);
  refreshUsage();
}

// Sign-in

function checkGoogle() {
  const address = $("server").value;
  if (address === googleChecked) return;
  googleChecked = address;
  invoke("google_available", { serverUrl: address })
    .catch(() => false)
    .then((offered) => {
      if ($("server").value === address) $("google-login").hidden = offered !== true;
    });
}

// Settings

export function settingsForm() {
  const language = $("language").value;
  return {
    hotkey: $("hotkey").value,
    notesHotkey: $("notes-hotkey").value,
    bookmarkHotkey: $("bookmark-hotkey").value,
    beeps: $("beeps").checked,
    liveCaptions: $("live-captions").checked,
    keepRecordings: $("keep-recordings").checked,
    vocabulary: $("vocabulary").value,
    cleanup: $("cleanup").checked,
    accurate: $("accurate").value === "true",
    language: language === "" ? null : language,
    autostart: $("autostart").checked,
    history: $("history").checked,
  };
}

// The Fast model understands English only, so any other choice (auto-detect too) needs Accurate.
function fastWithOtherLanguage() {
  return $("language").value !== "en" && $("accurate").value === "false";
}

// The whole sheet applies as it is changed, as its appearance and AI tools always did: a
// hotkey had to be saved with a button four screens down while the rest took effect at once.
// One save runs at a time; changes made meanwhile are sent together once it is answered, and
// only the last answer is drawn, so a reply never undoes a newer change in the form.
let saving = false;
let saveAgain = false;

async function saveSheet() {
  showError(null);
  if (fastWithOtherLanguage()) {
    const name = $("language").selectedOptions[0].textContent;
    showError(`${name} needs the Accurate model; Fast understands English only. Choose Accurate, or English.`);
    $("accurate").focus();
    return;
  }
  if (saving) {
    saveAgain = true;
    return;
  }
  saving = true;
  try {
    let reply;
    do {
      saveAgain = false;
      reply = await invoke("save_settings", { form: settingsForm() });
    } while (saveAgain);
    render(reply);
    // Each save keeps its own timer: the word goes when the first one ends.
    $("saved").hidden = false;
    setTimeout(() => {
      $("saved").hidden = true;
    }, SAVED_MS);
  } catch (err) {
    showError(String(err));
  } finally {
    saving = false;
  }
}

function updateLanguageHint() {
  $("language-hint").hidden = !fastWithOtherLanguage();
}

function appearanceChanged() {
  const card = document.querySelector('input[name="theme"]:checked');
  const theme = card ? card.value : state && state.theme;
  const appearance = $("appearance").value;
  document.dispatchEvent(new CustomEvent("vesko-theme-choose", { detail: { theme, appearance } }));
  invoke("set_appearance", { theme, appearance }).catch((err) => showError(String(err)));
}

// Hotkey capture: one at a time, shared with the guide's hotkey box. While it runs the
// program's global hotkeys are paused, so the combination reaches the box.

const PUNCTUATION = {
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
};
const NAMED_KEYS = ["Space", "Insert", "Home", "End", "PageUp", "PageDown", "Pause", "ScrollLock"];
const BARE_KEYS = /^(F\d{1,2}|Pause|ScrollLock)$/;

// The accelerator's name of a key code, or null for a key a hotkey can't use.
function mainKeyName(code) {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  if (/^F\d{1,2}$/.test(code)) return code;
  if (NAMED_KEYS.includes(code)) return code;
  return PUNCTUATION[code] || null;
}

export function startCapture(box, hint, done) {
  if (capture) return;
  const clearable = box.hasAttribute("data-clearable");
  capture = { box, hint, done, before: hint ? hint.textContent : "", clearable };
  box.classList.add("capturing");
  box.value = "Press keys…";
  if (hint)
    hint.textContent = clearable
      ? "Press the combination now (Esc cancels, Backspace turns it off)."
      : "Press the combination now (Esc cancels).";
  if (document.activeElement !== box) box.focus();
  invoke("pause_hotkey", { paused: true }).catch(() => {});
}

// A hotkey box is a button to the keyboard: Enter or Space on it starts a capture.
export function startsCaptureByKey(box) {
  box.addEventListener("keydown", (e) => {
    if (capture || (e.key !== "Enter" && e.key !== " ") || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    box.click();
  });
}

export function endCapture(value) {
  const c = capture;
  if (!c) return;
  capture = null;
  c.box.classList.remove("capturing");
  if (c.hint) c.hint.textContent = c.before;
  c.box.blur();
  invoke("pause_hotkey", { paused: false }).catch((err) => showError(String(err)));
  c.done(value);
}

// Handles one key press while capturing; answers whether it took the key.
function captureKey(e) {
  if (!capture) return false;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (e.key === "Escape") {
    endCapture(null);
    return true;
  }
  if (e.key === "Backspace" || e.key === "Delete") {
    if (capture.clearable) endCapture("");
    return true;
  }
  if (MODIFIER_CODES.includes(e.code)) return true;
  const key = mainKeyName(e.code);
  if (!key) return true;
  const mods = [];
  if (e.ctrlKey) mods.push("Ctrl");
  if (e.altKey) mods.push("Alt");
  if (e.shiftKey) mods.push("Shift");
  if (e.metaKey || superHeld.size) mods.push("Super");
  if (!mods.length && !BARE_KEYS.test(key)) {
    if (capture.hint) capture.hint.textContent = "Add Ctrl, Alt, Shift, or Super (or use an F-key).";
    return true;
  }
  endCapture([...mods, key].join("+"));
  return true;
}

// The web view reports the Windows (Super) key only as a key press of its own: the keys
// pressed while it is held don't carry metaKey. So the Super keys held are tracked here.
const SUPER_CODES = ["MetaLeft", "MetaRight", "OSLeft", "OSRight"];
export const superHeld = new Set();

const SAVED_KEYS = { hotkey: "hotkey", "notes-hotkey": "notes_hotkey", "bookmark-hotkey": "bookmark_hotkey" };

// The status line

function drawStatus(status) {
  $("status-dot").className = `dot ${status}`;
  $("status-text").textContent =
    status === "idle" && state ? `Ready: press ${keyLabel(state.hotkey)}` : STATUS_TEXT[status] || "";
}

// The account and its usage, which the status line here and the notes' quota both show. Callers
// share a request that is still on its way; `again` false takes the last reply too, so that the
// page's start asks the service once.
let usageAsked = null;
export function accountUsage(again = true) {
  if (!usageAsked || (again && usageAsked.done)) {
    const asked = { reply: invoke("usage"), done: false };
    const settled = () => {
      asked.done = true;
    };
    asked.reply.then(settled, settled);
    usageAsked = asked;
  }
  return usageAsked.reply;
}

function refreshUsage() {
  accountUsage().then(
    (account) => {
      const quota = account && account.quota;
      const ok = quota && typeof quota.used_seconds === "number" && typeof quota.daily_seconds === "number";
      $("usage").textContent = ok
        ? `${Math.round(quota.used_seconds / 60)} of ${Math.round(quota.daily_seconds / 60)} min today`
        : "";
    },
    (err) => {
      $("usage").textContent = "";
      // The program has signed the user out by now; bring the sign-in form back.
      if (String(err).includes("expired")) invoke("get_state").then(render, () => {});
    },
  );
}

// The program's events

const renderFresh = () => invoke("get_state").then(render, (err) => showError(String(err)));

// Binds the account side's controls and events.
export function startApp() {
  $("error-close").addEventListener("click", () => showError(null));
  $("server").addEventListener("change", checkGoogle);
  // The address sits in a closed disclosure; open it so the form's check can point at it.
  $("server").addEventListener("invalid", () => {
    $("server").closest("details").open = true;
  });
  $("login-view").addEventListener("submit", async (e) => {
    e.preventDefault();
    $("login-btn").disabled = true;
    showError(null);
    try {
      const s = await invoke("login", {
        serverUrl: $("server").value,
        username: $("username").value,
        password: $("password").value,
      });
      render(s);
      $("password").value = "";
    } catch (err) {
      showError(String(err));
    } finally {
      $("login-btn").disabled = false;
    }
  });
  $("google-btn").addEventListener("click", async () => {
    showError(null);
    googleCancelled = false;
    $("google-btn").disabled = true;
    $("login-btn").disabled = true;
    $("google-wait").hidden = false;
    try {
      render(await invoke("login_google", { serverUrl: $("server").value }));
    } catch (err) {
      if (!googleCancelled) showError(String(err));
    } finally {
      $("google-btn").disabled = false;
      $("login-btn").disabled = false;
      $("google-wait").hidden = true;
    }
  });
  $("google-cancel").addEventListener("click", () => {
    googleCancelled = true;
    invoke("login_google_cancel").catch(() => {});
  });
  $("settings-view").addEventListener("submit", (e) => {
    e.preventDefault();
    saveSheet();
  });
  for (const id of ["beeps", "live-captions", "keep-recordings", "vocabulary", "cleanup", "accurate", "language", "autostart", "history"])
    $(id).addEventListener("change", saveSheet);
  $("language").addEventListener("change", updateLanguageHint);
  $("accurate").addEventListener("change", updateLanguageHint);
  for (const card of document.querySelectorAll('input[name="theme"]')) card.addEventListener("change", appearanceChanged);
  $("appearance").addEventListener("change", appearanceChanged);
  window.addEventListener(
    "keydown",
    (e) => {
      if (SUPER_CODES.includes(e.code)) superHeld.add(e.code);
    },
    true,
  );
  window.addEventListener("keyup", (e) => superHeld.delete(e.code), true);
  window.addEventListener("blur", () => superHeld.clear());
  // Ahead of every other key handler of the page.
  window.addEventListener("keydown", captureKey, true);
  for (const id of Object.keys(SAVED_KEYS)) {
    const box = $(id);
    const hint = $(`${id}-hint`);
    const idleHint = hint.textContent;
    box.addEventListener("click", () =>
      startCapture(box, hint, (value) => {
        const saved = (state && state[SAVED_KEYS[id]]) || "";
        box.value = value === null ? saved : value;
        // Back at the saved hotkey, a hint about saving a change would be stale.
        hint.textContent = idleHint;
        if (value !== null && value !== saved) saveSheet();
      }),
    );
    box.addEventListener("blur", () => {
      if (capture && capture.box === box) endCapture(null);
    });
    startsCaptureByKey(box);
  }
  $("logout-btn").addEventListener("click", () => {
    invoke("logout").then(render, (err) => showError(String(err)));
  });
  $("setup-btn").addEventListener("click", () => {
    hideSheetNow();
    reopenWizard();
  });
  listen("status", (e) => drawStatus(e.payload));
  listen("error", (e) => showError(e.payload));
  listen("signed-out", renderFresh);
  listen("settings-changed", () => {
    if (!capture) renderFresh();
  });
  listen("show-setup", () => reopenWizard());
  window.addEventListener("focus", () => {
    if (state && state.signed_in) refreshUsage();
  });
  document.addEventListener("DOMContentLoaded", async () => {
    try {
      render(await invoke("get_state"));
    } catch (err) {
      showError(String(err));
      return;
    }
    if (!$("login-view").hidden && document.activeElement === document.body) $("username").focus();
  });
}
