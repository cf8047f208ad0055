// The main window's notes application. Here: the small helpers every script of the window
// shares (escaping, toasts, dates, times and lengths, initials, speaker colours).
"use strict";

// Every value from the program or the user that goes into markup passes through esc.
function esc(s) {
  return String(s === null || s === undefined ? "" : s)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

const TOAST_MS = 2400;
let toastEl = null;

// One short confirmation at a time: a new toast replaces the one on screen at once.
function toast(msg) {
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

const DAY = 86400000;

function dayStart(d) {
  const t = new Date(d);
  t.setHours(0, 0, 0, 0);
  return t.getTime();
}

// "Today 2:30 PM", "Yesterday 4:15 PM", "Mon 3:00 PM", "Dec 2 1:30 PM" (with the year when
// it isn't this year).
function whenLabel(ms) {
  const d = new Date(ms);
  const now = new Date();
  const days = Math.round((dayStart(now) - dayStart(d)) / DAY);
  const time = d.toLocaleTimeString([], { hour: "numeric", minute: "2-digit" });
  if (days === 0) return `Today ${time}`;
  if (days === 1) return `Yesterday ${time}`;
  if (days >= 2 && days <= 6) return `${d.toLocaleDateString([], { weekday: "short" })} ${time}`;
  const date = { month: "short", day: "numeric" };
  if (d.getFullYear() !== now.getFullYear()) date.year = "numeric";
  return `${d.toLocaleDateString([], date)} ${time}`;
}

// 0:42, or from an hour on 1:02:05.
function clock(secs) {
  const s = Math.max(0, Math.floor(Number(secs) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  const r = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${r}` : `${m}:${r}`;
}

// 0:42, 12 min, 1 h, 1 h 12 min.
function lengthLabel(secs) {
  if (!(secs >= 60)) return clock(secs);
  const minutes = Math.round(secs / 60);
  if (minutes < 60) return `${minutes} min`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m ? `${h} h ${m} min` : `${h} h`;
}

function initials(name) {
  return String(name || "")
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => Array.from(word)[0])
    .join("")
    .toUpperCase();
}

const COLORS = ["var(--spk-0)", "var(--spk-1)", "var(--spk-2)", "var(--spk-3)"];

// A speaker's colour by its place among the note's speakers; a stranger takes the first.
function speakerColor(name, list) {
  const i = Array.isArray(list) ? list.indexOf(name) : -1;
  return COLORS[(i < 0 ? 0 : i) % COLORS.length];
}
