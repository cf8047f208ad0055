// The first-run guide: account, hotkey, language, extras and a first dictation, in the
// onboarding column. Each step saves its choices as the user leaves it, so quitting halfway
// keeps them; the guide shows at every start until it is finished or skipped.

import { $, listen } from "./page.js";
import { capture, endCapture, invoke, keyLabel, render, showError, startCapture, startsCaptureByKey, state } from "./app.js";
import { entering } from "./main.js";

let wizardStep = "account";
// The try step's box has received text since the guide was last started or reopened.
let wizardTried = false;
// The extras step has been drawn in this page's life (its first draw ticks start at login).
let wizardSeenExtras = false;
// The step whose fields were last filled from the settings. Every save answers with
// settings-changed, and the redraw it brings must not undo what the user has chosen on the
// step still on screen: its fields are filled once, as it is entered.
let wizardFilled = null;

const TRY_STATUS = {
  recording: "Listening… press the hotkey again (or let go) when you're done.",
  transcribing: "Typing it out…",
};
const TRY_WORKED = "It works. That's all there is to it: use it in any app.";

function wizardSteps(s) {
  return ["account", "hotkey", "language", "extras", "try"];
}

export function wizardOnAccountStep() {
  return wizardStep === "account";
}

export function renderWizard(s) {
  const steps = wizardSteps(s);
  if (wizardStep === "account" && s.signed_in) wizardStep = steps[1];
  if (!steps.includes(wizardStep)) wizardStep = steps[0];
  const at = steps.indexOf(wizardStep);

  // The bars stay across redraws, so each one's colour change is a transition.
  const dots = $("wizard-dots");
  if (dots.children.length !== steps.length) dots.innerHTML = "<span></span>".repeat(steps.length);
  [...dots.children].forEach((bar, i) => bar.classList.toggle("done", i <= at));
  for (const el of $("wizard").querySelectorAll(".step")) el.classList.toggle("active", el.dataset.step === wizardStep);

  $("login-view").hidden = !!s.signed_in || wizardStep !== "account";
  $("wizard").querySelector(".wizard-nav").hidden = wizardStep === "account" && !s.signed_in;
  $("wizard-back").hidden = at < 2;
  $("wizard-skip").hidden = wizardStep === "try";
  $("wizard-next").textContent = wizardStep === "try" ? "Finish" : "Next";
  $("wizard-next").disabled = false;
  const entering = wizardFilled !== wizardStep;
  wizardFilled = wizardStep;
  enterStep(s, entering);
}

function setModel(accurate) {
  for (const radio of document.querySelectorAll('input[name="wizard-model"]'))
    radio.checked = radio.value === (accurate ? "true" : "false");
}

function renderModelChoice() {
  const english = $("wizard-language").value === "en";
  $("wizard-model").hidden = !english;
  $("wizard-accurate-note").hidden = english;
}

function chosenAccurate() {
  if ($("wizard-language").value !== "en") return true;
  const radio = document.querySelector('input[name="wizard-model"]:checked');
  return !!radio && radio.value === "true";
}

function tryPrompt(s) {
  const prompt = $("wizard-try-prompt");
  prompt.textContent = "Click in the box below, press ";
  keyLabel(s.hotkey)
    .split("+")
    .forEach((name, i) => {
      if (i) prompt.append("+");
      const key = document.createElement("kbd");
      key.textContent = name;
      prompt.append(key);
    });
  prompt.append(", say a sentence, and press it again (or hold it while you talk).");
}

function enterStep(s, entering) {
  if (wizardStep === "hotkey") {
    if (!capture) $("wizard-hotkey").value = keyLabel(s.hotkey);
  } else if (wizardStep === "language") {
    if (!entering) return;
    $("wizard-language").value = s.language === null || s.language === undefined ? "" : s.language;
    setModel(!!s.accurate);
    renderModelChoice();
  } else if (wizardStep === "extras") {
    if (!entering) return;
    $("wizard-cleanup").checked = !!s.cleanup;
    $("wizard-captions").checked = !!s.live_captions;
    $("wizard-history").checked = !!s.history;
    $("wizard-vocabulary").value = s.vocabulary || "";
    // A hotkey that only works once the program was opened by hand surprises people.
    $("wizard-autostart").checked = !!s.autostart || !wizardSeenExtras;
    wizardSeenExtras = true;
  } else if (wizardStep === "try") {
    tryPrompt(s);
    if (!wizardTried) {
      $("wizard-try-status").textContent = "";
      setTimeout(() => $("wizard-try").focus(), 50);
    }
  }
}

// What leaving the step on screen saves, or null.
function stepChanges(step) {
  if (step === "language") {
    const language = $("wizard-language").value;
    return { language: language === "" ? null : language, accurate: chosenAccurate() };
  }
  if (step === "extras")
    return {
      cleanup: $("wizard-cleanup").checked,
      liveCaptions: $("wizard-captions").checked,
      autostart: $("wizard-autostart").checked,
      history: $("wizard-history").checked,
      vocabulary: $("wizard-vocabulary").value,
    };
  return null;
}

// The settings form of save_settings as the state holds it. The notes and bookmark hotkeys
// are left out, so the program keeps them as they are.
export function stateForm(s) {
  return {
    hotkey: s.hotkey,
    beeps: s.beeps,
    liveCaptions: s.live_captions,
    keepRecordings: s.keep_recordings,
    vocabulary: s.vocabulary,
    cleanup: s.cleanup,
    accurate: s.accurate,
    language: s.language,
    autostart: s.autostart,
    history: s.history,
  };
}

// The settings as saved, with the guide's changes laid over them.
async function saveSettings(changes) {
  render(await invoke("save_settings", { form: { ...stateForm(state), ...changes } }));
}

// While a step is saved Next only says it is busy: a disabled button drops the keyboard
// focus, which then leaves the page, and the user had to click back into the window.
let going = false;

export async function go(delta) {
  if (going) return;
  const steps = wizardSteps(state);
  const target = steps[steps.indexOf(wizardStep) + delta];
  showError(null);
  const next = $("wizard-next");
  going = true;
  next.setAttribute("aria-disabled", "true");
  try {
    const changes = stepChanges(wizardStep);
    if (changes) await saveSettings(changes);
    if (!target) {
      await setupDone();
      return;
    }
    wizardStep = target;
    $("wizard").dataset.dir = delta < 0 ? "back" : "forward";
    render(state);
  } catch (e) {
    showError(String(e));
  } finally {
    going = false;
    next.removeAttribute("aria-disabled");
  }
}

async function setupDone() {
  const s = await invoke("set_setup_done", { done: true });
  wizardStep = "account";
  wizardFilled = null;
  wizardTried = false;
  render(s);
}

async function finishWizard() {
  showError(null);
  try {
    const changes = stepChanges(wizardStep);
    if (changes) await saveSettings(changes);
    await setupDone();
  } catch (e) {
    showError(String(e));
    $("wizard-next").disabled = false;
  }
}

export async function reopenWizard() {
  wizardStep = "account";
  wizardFilled = null;
  $("wizard").dataset.dir = "forward";
  wizardTried = false;
  $("wizard-try").value = "";
  $("wizard-try").classList.remove("worked");
  try {
    render(await invoke("set_setup_done", { done: false }));
  } catch (e) {
    showError(String(e));
  }
}

// A new hotkey is saved and registered at once.
const wizardHotkey = $("wizard-hotkey");

// Binds this part's controls and events.
export function startWizard() {
  $("wizard-next").addEventListener("click", () => go(1));
  $("wizard-back").addEventListener("click", () => go(-1));
  $("wizard-skip").addEventListener("click", () => finishWizard());
  $("wizard-language").addEventListener("change", renderModelChoice);
  wizardHotkey.addEventListener("click", () => {
    const hint = $("wizard-hotkey-hint");
    startCapture(wizardHotkey, hint, async (value) => {
      const saved = state ? state.hotkey : "";
      wizardHotkey.value = keyLabel(saved);
      if (value === null || value === saved) return;
      try {
        await saveSettings({ hotkey: value });
        hint.textContent = `Saved. Your hotkey is ${keyLabel(value)}.`;
      } catch (e) {
        showError(String(e));
      }
    });
  });
  wizardHotkey.addEventListener("blur", () => {
    if (capture && capture.box === wizardHotkey) endCapture(null);
  });
  startsCaptureByKey(wizardHotkey);
  listen("status", (e) => {
    if (wizardStep !== "try" || $("wizard").hidden || $("onboard").hidden) return;
    const text = TRY_STATUS[e.payload];
    if (text) $("wizard-try-status").textContent = text;
    // A dictation that ended without text (too short or too quiet) must not leave the line
    // saying it is still being typed.
    else if (e.payload === "idle" && !wizardTried) $("wizard-try-status").textContent = "";
  });
  $("wizard-try").addEventListener("input", () => {
    if (wizardStep !== "try" || !$("wizard-try").value.trim()) return;
    wizardTried = true;
    $("wizard-try").classList.add("worked");
    $("wizard-try-status").textContent = TRY_WORKED;
  });
}
