// Small motion helpers shared by every script of the main window: replaying a one-shot
// entrance, waiting for an exit, keeping redrawn loops in step, and dialogs that fade out
// before they are hidden. The look of each animation lives in motion.css.

export const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
export const EXIT_MS = 140;
const exitTimers = new WeakMap();

// Plays a one-shot animation class again, even when the element already carries it. The
// animation restarts once a style pass has seen the class gone; reading a computed style that
// doesn't depend on layout gives that pass without laying out the document.
export function replay(el, cls) {
  if (!el) return;
  if (el.classList.contains(cls)) {
    el.classList.remove(cls);
    void getComputedStyle(el).animationName;
  }
  el.classList.add(cls);
}

export function motionWait(ms) {
  return new Promise((resolve) => setTimeout(resolve, reducedMotion.matches ? 0 : ms));
}

// A looping element that is rebuilt while it runs starts part way through its period, so the
// loop stays in step instead of restarting at every redraw.
export function loopPhase(periodMs) {
  return `--phase:-${Date.now() % periodMs}ms`;
}

export function showDialog(el) {
  if (!el) return;
  const timer = exitTimers.get(el);
  if (timer) {
    clearTimeout(timer);
    exitTimers.delete(el);
  }
  el.classList.remove("leaving");
  el.inert = false;
  el.hidden = false;
}

// `hidden` stays what the other scripts read: it flips only when the exit has played.
export function hideDialog(el) {
  if (!el || el.hidden || exitTimers.has(el)) return;
  el.inert = true;
  el.classList.add("leaving");
  exitTimers.set(
    el,
    setTimeout(() => {
      exitTimers.delete(el);
      el.classList.remove("leaving");
      el.inert = false;
      el.hidden = true;
    }, EXIT_MS),
  );
}

export function isLeaving(el) {
  return !!el && exitTimers.has(el);
}

// While the window is hidden to the tray every loop is paused (motion.css).
function syncIdle() {
  if (document.hidden) document.documentElement.setAttribute("data-idle", "");
  else document.documentElement.removeAttribute("data-idle");
}
export function startMotion() {
  syncIdle();
  document.addEventListener("visibilitychange", syncIdle);
}
