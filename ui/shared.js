// The small helpers every script of the main window shares: escaping, toasts, dates, times and
// lengths, initials, speaker colours.

import { EXIT_MS } from "./motion.js";

// Every value from the program or the user that goes into markup passes through esc.
const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
export function esc(s) {
  return String(s === null || s === undefined ? "" : s).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// A name or title from the service, escaped and isolated: its own direction marks (a U+202E
// in a speaker's name) end with it instead of turning the rest of the line around.
export function bdi(s) {
  return `<bdi>${esc(s)}</bdi>`;
}

const TOAST_MS = 2400;
let toastEl = null;

// One short confirmation at a time: a new toast replaces the one on screen at once.
export function toast(msg) {
  if (toastEl) toastEl.remove();
  const el = document.createElement("div");
  el.className = "toast";
  el.setAttribute("role", "status");
  el.textContent = String(msg);
  document.body.appendChild(el);
  toastEl = el;
  setTimeout(() => el.classList.add("leaving"), TOAST_MS - EXIT_MS);
  setTimeout(() => {
    el.remove();
    if (toastEl === el) toastEl = null;
  }, TOAST_MS);
}

export const DAY = 86400000;

export function dayStart(d) {
  const t = new Date(d);
  t.setHours(0, 0, 0, 0);
  return t.getTime();
}

// Locale formatters are costly to make and a list draws hundreds of dates, so each is made once,
// the first time a date is shown that way: each holds its locale's calendar data.
function dateFormat(options) {
  let made = null;
  return { format: (d) => (made ??= new Intl.DateTimeFormat([], options)).format(d) };
}
const TIME_FORMAT = dateFormat({ hour: "numeric", minute: "2-digit" });
const WEEKDAY_FORMAT = dateFormat({ weekday: "short" });
const DAY_FORMAT = dateFormat({ month: "short", day: "numeric" });
const DAY_YEAR_FORMAT = dateFormat({ month: "short", day: "numeric", year: "numeric" });
export const LONG_FORMAT = dateFormat({
  weekday: "long",
  month: "long",
  day: "numeric",
  year: "numeric",
  hour: "numeric",
  minute: "2-digit",
});

// "Today 2:30 PM", "Yesterday 4:15 PM", "Mon 3:00 PM", "Dec 2 1:30 PM" (with the year when
// it isn't this year).
export function whenLabel(ms) {
  const d = new Date(ms);
  const now = new Date();
  const days = Math.round((dayStart(now) - dayStart(d)) / DAY);
  const time = TIME_FORMAT.format(d);
  if (days === 0) return `Today ${time}`;
  if (days === 1) return `Yesterday ${time}`;
  if (days >= 2 && days <= 6) return `${WEEKDAY_FORMAT.format(d)} ${time}`;
  const date = d.getFullYear() !== now.getFullYear() ? DAY_YEAR_FORMAT : DAY_FORMAT;
  return `${date.format(d)} ${time}`;
}

// 0:42, or from an hour on 1:02:05.
export function clock(secs) {
  const s = Math.max(0, Math.floor(Number(secs) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  const r = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${r}` : `${m}:${r}`;
}

// 0:42, 12 min, 1 h, 1 h 12 min.
export function lengthLabel(secs) {
  if (!(secs >= 60)) return clock(secs);
  const minutes = Math.round(secs / 60);
  if (minutes < 60) return `${minutes} min`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m ? `${h} h ${m} min` : `${h} h`;
}

export function initials(name) {
  return String(name || "")
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => Array.from(word)[0])
    .join("")
    .toUpperCase();
}

export const COLORS = ["var(--spk-0)", "var(--spk-1)", "var(--spk-2)", "var(--spk-3)"];

// A speaker's colour by its place among the note's speakers; a stranger takes the first.
export function speakerColor(name, list) {
  const i = Array.isArray(list) ? list.indexOf(name) : -1;
  return COLORS[(i < 0 ? 0 : i) % COLORS.length];
}

