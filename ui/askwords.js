// The command bar's words and marks: what reads as a question, the word stems its highlight
// matches, the colours of people it names, its icons, and the searches it remembers on this
// computer. None of it holds the bar's state.

import { COLORS, esc, speakerColor } from "./shared.js";

const QUESTION_START =
  /^\s*(who|what|when|where|why|how|which|did|do|does|is|are|was|were|can|could|should|will|have|has)(?![\p{L}\p{N}_])/iu;
const RECENT_KEY = "vesko-recent-asks";
const RECENT_MAX = 8;
const MIN_RECENT_CHARS = 2;

// Questions and words

export function isQuestion(text) {
  return /\?\s*$/.test(text) || QUESTION_START.test(text);
}

export function stem(word) {
  let w = Array.from(word);
  const ends = (s) => w.slice(-s.length).join("") === s;
  if (w.length > 3 && ends("s") && !ends("ss")) w = w.slice(0, -1);
  if (w.length > 5 && ends("ing")) w = w.slice(0, -3);
  else if (w.length > 4 && ends("ed")) w = w.slice(0, -2);
  return w.join("");
}

export function hl(text, words, whole) {
  const t = String(text === null || text === undefined ? "" : text);
  const list = (words || []).filter((w) => w);
  if (!list.length) return esc(t);
  if (whole) {
    const stems = new Set(list.map((w) => String(w).toLowerCase()));
    return t.replace(/[\p{L}\p{N}]+|[^\p{L}\p{N}]+/gu, (piece) =>
      /[\p{L}\p{N}]/u.test(piece) && stems.has(stem(piece.toLowerCase())) ? `<mark>${esc(piece)}</mark>` : esc(piece),
    );
  }
  const pattern = new RegExp(list.map((w) => String(w).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("|"), "giu");
  let out = "";
  let last = 0;
  for (const m of t.matchAll(pattern)) {
    if (!m[0]) continue;
    out += esc(t.slice(last, m.index)) + `<mark>${esc(m[0])}</mark>`;
    last = m.index + m[0].length;
  }
  return out + esc(t.slice(last));
}

export function colorOf(name, list) {
  if (Array.isArray(list) && list.includes(name)) return speakerColor(name, list);
  let h = 0;
  for (let i = 0; i < String(name || "").length; i++) h = (h * 31 + String(name).charCodeAt(i)) % 4294967296;
  return COLORS[h % COLORS.length];
}

export const shortDate = (ms) =>
  new Date(ms).toLocaleDateString([], { weekday: "short", month: "short", day: "numeric" }).replace(",", "");

// Icons

export const ASK_ICON = {
  note: '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M4 1.5h5.5L13 5v9.5H4z M9.5 1.5V5H13" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linejoin="round"/></svg>',
  dictation:
    '<svg viewBox="0 0 16 16" aria-hidden="true"><rect x="5.5" y="1.5" width="5" height="8" rx="2.5" fill="none" stroke="currentColor" stroke-width="1.3"/><path d="M3.5 7.5a4.5 4.5 0 0 0 9 0M8 12v2.5" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linecap="round"/></svg>',
  todo: '<svg viewBox="0 0 16 16" aria-hidden="true"><rect x="2" y="2" width="12" height="12" rx="3" fill="none" stroke="currentColor" stroke-width="1.3"/><path d="M5 8.3 7.2 10.5 11 6" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round"/></svg>',
  clock:
    '<svg viewBox="0 0 16 16" aria-hidden="true"><circle cx="8" cy="8" r="6" fill="none" stroke="currentColor" stroke-width="1.3"/><path d="M8 4.5V8l2.5 1.5" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linecap="round"/></svg>',
  star: '<span class="star" aria-hidden="true">✦</span>',
  play: '<svg viewBox="0 0 12 12" width="10" height="10" aria-hidden="true"><path d="M3 2l7 4-7 4z" fill="currentColor"/></svg>',
  copy: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><rect x="5" y="5" width="9" height="9" rx="2" fill="none" stroke="currentColor" stroke-width="1.3"/><path d="M11 5V3.5A1.5 1.5 0 0 0 9.5 2h-6A1.5 1.5 0 0 0 2 3.5v6A1.5 1.5 0 0 0 3.5 11H5" fill="none" stroke="currentColor" stroke-width="1.3"/></svg>',
};

// Recent searches, kept on this computer only

export function recents() {
  try {
    const list = JSON.parse(localStorage.getItem(RECENT_KEY));
    if (!Array.isArray(list)) return [];
    return list.filter((r) => r && typeof r.q === "string").slice(0, RECENT_MAX);
  } catch {
    return [];
  }
}

export function remember(q, asked) {
  const text = String(q || "").trim();
  if (Array.from(text).length < MIN_RECENT_CHARS) return;
  const lower = text.toLowerCase();
  const list = [{ q: text, ask: !!asked }, ...recents().filter((r) => r.q.toLowerCase() !== lower)].slice(0, RECENT_MAX);
  try {
    localStorage.setItem(RECENT_KEY, JSON.stringify(list));
  } catch {
    // A full or switched-off storage simply remembers nothing.
  }
}

export function forgetRecents() {
  try {
    localStorage.removeItem(RECENT_KEY);
  } catch {
    // Nothing was kept.
  }
}
