// The command bar: one panel to search the notes, dictations and to-dos on this computer and to
// ask them questions. Searching runs in the program against the local store as the user types;
// a question is only sent when the user asks it, and its answer cites the passages it used.

import { hideDialog, isLeaving, loopPhase, reducedMotion, replay, showDialog } from "./motion.js";
import { $, listen } from "./page.js";
import { invoke, showError, state } from "./app.js";
import {
  bdi,
  clock,
  dayStart,
  esc,
  initials,
  lengthLabel,
  toast,
  whenLabel,
} from "./shared.js";
import { appName, loadList, loadTags, query, setSection, ui } from "./main.js";
import { audio, audioSpots, layOutTo, playFrom, select, syncPlayer, turnAt } from "./note.js";
import { openDictation, openNote } from "./delete.js";
import { calendarKey, focusList, trapTab, typing } from "./keys.js";
import { ASK_ICON as ICON, colorOf, forgetRecents, hl, isQuestion, recents, remember, shortDate } from "./askwords.js";

function buildAsk() {
  const SEARCH_MS = 150;
  const WRITING_AFTER_MS = 900;
  const MOD = "Ctrl";

  const bar = {
    open: false,
    text: "",
    kind: "all",
    picked: null,
    found: null,
    ask: null,
    on: -1,
    suggestions: [],
    opener: null,
    back: null,
  };
  let searchSeq = 0;
  let searchTimer = null;
  let askSeq = 0;
  let stageTimer = null;

  const scrim = $("ask-scrim");
  const panel = $("ask-panel");
  const field = $("search");
  const body = $("ask-body");
  const resBar = $("ask-bar");
  const cal = $("cal");
  const calBtn = $("cal-btn");
  const askBtn = $("ask-btn");
  const dateChip = $("date-chip");

  // The window's view record belongs to the list; the calendar keeps its month there.
  const view = () => ui;

  const dictationsKept = () => !!(state && state.history);
  const noun = () => (dictationsKept() ? "notes and dictations" : "notes");
  const plural = (n, one, many) => (n === 1 ? one : many);
  const name = (app) => appName(app);

  // Drawing

  function emptyBox() {
    const recent = recents();
    let html = "";
    if (recent.length) {
      html +=
        '<div class="res-group"><span>Recent</span><button class="link" type="button" data-act="forget" title="Forget recent searches">Clear</button></div>';
      html += recent
        .map(
          (r) =>
            `<button class="res-row recent" type="button" data-nav data-act="recent" data-q="${esc(r.q)}" data-ask="${r.ask ? 1 : 0}" title="${r.ask ? "Ask this" : "Search for this"}">` +
            `<span class="res-ic">${ICON.clock}</span><span class="res-main">${esc(r.q)}</span><span class="res-when">${r.ask ? "Ask" : ""}</span></button>`,
        )
        .join("");
    }
    if (bar.suggestions.length) {
      html += '<div class="res-group"><span>Try asking</span></div>';
      html += bar.suggestions
        .map(
          (q) =>
            `<button class="res-row suggestion" type="button" data-nav data-act="suggest" data-q="${esc(q)}" title="Ask this">` +
            `<span class="res-ic">${ICON.star}</span><span class="res-main">${esc(q)}</span><span class="res-when">Ask</span></button>`,
        )
        .join("");
    }
    if (!html) html = '<p class="pal-empty">Type to search your notes, dictations and to-dos. Ask a question and Vesko answers from them.</p>';
    return html;
  }

  function askRow() {
    const t = bar.text.trim();
    const likely = isQuestion(bar.text);
    return (
      `<button class="ask-row${likely ? " likely" : ""}" type="button" data-nav data-act="ask" title="Ask your notes">` +
      `${ICON.star}<span class="ask-row-text">${likely ? "Ask" : "Ask your notes"}: <b>${esc(t)}</b></span>` +
      `<kbd>${likely ? "Enter" : `${MOD} Enter`}</kbd></button>`
    );
  }

  function dots(speakers) {
    return speakers
      .slice(0, 3)
      .map(
        (s) =>
          `<span class="dot-sp" style="background:${colorOf(s, speakers)}" title="${esc(s)}">${esc(Array.from(initials(s))[0] || "?")}</span>`,
      )
      .join("");
  }

  function noteRow(r, words, whole) {
    const speakers = Array.isArray(r.speakers) ? r.speakers : [];
    const hit = r.hit || {};
    const at = hit.start === null || hit.start === undefined ? "" : ` data-at="${esc(hit.start)}"`;
    let second = "";
    if (speakers.length) second += `<span class="res-dots">${dots(speakers)}</span><span>${speakers.map(bdi).join(", ")}</span><span>·</span>`;
    second += `<span>${esc(lengthLabel(r.seconds))}</span>`;
    let third = "";
    if (hit.speaker) third += `<b>${bdi(hit.speaker)}</b> ${esc(clock(hit.start))} `;
    third += hl(hit.text, words, whole);
    return (
      `<div class="res-row" data-nav data-act="open" data-kind="note" data-id="${esc(r.id)}"${at}>` +
      `<span class="res-ic">${ICON.note}</span><span class="res-main"><span class="res-title">${hl(r.title || "Untitled", words, whole)}</span>` +
      `<span class="res-sub">${second}</span>${hit.text ? `<span class="res-snip">${third}</span>` : ""}</span>` +
      `<span class="res-when">${esc(whenLabel(r.created_ms))}</span></div>`
    );
  }

  function dictationRow(r, words, whole) {
    const app = r.app ? `<span>${esc(name(r.app))}</span><span>·</span>` : "";
    return (
      `<div class="res-row" data-nav data-act="open" data-kind="dictation" data-id="${esc(r.id)}" data-created="${esc(r.created_ms)}">` +
      `<span class="res-ic">${ICON.dictation}</span><span class="res-main"><span class="res-snip">${hl(r.text, words, whole)}</span>` +
      `<span class="res-sub">${app}<span>${esc(clock(r.seconds || 0))}</span></span></span>` +
      `<span class="res-when">${esc(whenLabel(r.created_ms))}</span></div>`
    );
  }

  function todoRow(r, words, whole) {
    let sub = bdi(r.note_title || "Untitled");
    if (r.source === "ai" && r.owner) sub += ` · ${bdi(r.owner)}`;
    else if (r.source === "mine") sub += " · Added by me";
    return (
      `<div class="res-row${r.done ? " done" : ""}" data-nav data-act="open" data-kind="todo" data-id="${esc(r.note_id)}">` +
      `<span class="res-ic">${ICON.todo}</span><span class="res-main"><span class="res-title">${hl(r.task, words, whole)}</span>` +
      `<span class="res-sub">${sub}</span></span><span class="res-when">${esc(r.due || "")}</span></div>`
    );
  }

  function resultRows() {
    const f = bar.found;
    if (!f) return "";
    const groups = [
      ["note", "Notes", f.notes, f.total && f.total.notes, noteRow],
      ["dictation", "Dictations", f.dictations, f.total && f.total.dictations, dictationRow],
      ["todo", "To-dos", f.todos, f.total && f.total.todos, todoRow],
    ];
    let html = "";
    for (const [kind, label, rows, total, draw] of groups) {
      if ((bar.kind !== "all" && bar.kind !== kind) || !Array.isArray(rows) || !rows.length) continue;
      html += `<div class="res-group"><span>${label}</span><span>${esc(total || 0)}</span></div>`;
      html += rows.map((r) => draw(r, f.words, f.whole)).join("");
    }
    return html;
  }

  const totalOf = (f) => (f && f.total ? (f.total.notes || 0) + (f.total.dictations || 0) + (f.total.todos || 0) : 0);

  function drawResultsBar() {
    const f = bar.found;
    if (!f) {
      resBar.hidden = true;
      resBar.innerHTML = "";
      return;
    }
    const t = f.total || {};
    const chips = [
      ["all", "All", totalOf(f)],
      ["note", "Notes", t.notes || 0],
      ["dictation", "Dictations", t.dictations || 0],
      ["todo", "To-dos", t.todos || 0],
    ]
      .map(
        ([kind, label, n]) =>
          `<button class="chip${bar.kind === kind ? " on" : ""}" type="button" data-chip="${kind}" aria-pressed="${bar.kind === kind}" title="Show ${label.toLowerCase()}">${label} <span class="n">${n}</span></button>`,
      )
      .join("");
    const total = totalOf(f);
    let count = "";
    if (total > 0) {
      count = `${total} ${plural(total, "match", "matches")}`;
      if (bar.ask && bar.ask.state === "none") count += ", closest first";
    }
    resBar.innerHTML = `<div class="seg" role="group" aria-label="Show">${chips}</div><span class="res-count">${esc(count)}</span>`;
    resBar.hidden = false;
  }

  function drawAskBtn() {
    if (bar.ask && bar.ask.state === "thinking") {
      askBtn.className = "ask-btn stop";
      askBtn.title = "Stop (Esc)";
      askBtn.innerHTML = '<i class="sq" aria-hidden="true"></i>Stop';
      return;
    }
    const t = bar.text.trim();
    askBtn.className = `ask-btn${t && isQuestion(bar.text) ? " primary" : ""}`;
    askBtn.title = `Ask your notes (${MOD}+Enter)`;
    askBtn.innerHTML = '<span aria-hidden="true">✦</span> Ask';
  }

  function renderBody(fade, arrive) {
    drawAskBtn();
    calBtn.classList.toggle("on", !cal.hidden);
    if (!bar.open) return;
    const t = bar.text.trim();
    const empty = !t && !bar.picked && !bar.ask;
    let html;
    if (empty) {
      resBar.hidden = true;
      html = emptyBox();
    } else {
      drawResultsBar();
      html = bar.ask ? card(arrive) : t ? askRow() : "";
      html += resultRows();
      if (bar.found && totalOf(bar.found) === 0 && !bar.ask)
        html += `<p class="pal-empty">Nothing in your notes, dictations or to-dos matches <b>${esc(t)}</b>.</p>`;
    }
    body.innerHTML = html;
    if (fade) replay(body, "fading");
    placeHighlight();
  }

  // The highlighted row

  const navRows = () => Array.from(body.querySelectorAll("[data-nav]"));

  function placeHighlight(scroll) {
    const rows = navRows();
    if (bar.on < 0 && !bar.ask && bar.text.trim() && !isQuestion(bar.text)) {
      bar.on = rows.findIndex((r) => r.dataset.act === "open");
    }
    if (bar.on >= rows.length) bar.on = rows.length - 1;
    rows.forEach((r, i) => {
      r.id = `ask-n-${i}`;
      r.setAttribute("role", "option");
      r.setAttribute("aria-selected", String(i === bar.on));
      r.classList.toggle("on", i === bar.on);
    });
    if (bar.on >= 0 && rows[bar.on]) {
      field.setAttribute("aria-activedescendant", rows[bar.on].id);
      if (scroll) rows[bar.on].scrollIntoView({ block: "nearest" });
    } else field.removeAttribute("aria-activedescendant");
  }

  function moveOn(step) {
    const rows = navRows();
    if (!rows.length) return;
    if (bar.on < 0) bar.on = step > 0 ? 0 : rows.length - 1;
    else bar.on = Math.max(0, Math.min(rows.length - 1, bar.on + step));
    placeHighlight(true);
  }

  function activate(row) {
    if (!row) return;
    if (row.dataset.act === "open") openResult(row);
    else if (row.dataset.act === "open-source") openSource(Number(row.dataset.n));
    else row.click();
  }

  // Searching

  function onInput() {
    bar.text = field.value;
    if (bar.ask) cancelAsk();
    bar.kind = "all";
    bar.on = -1;
    clearTimeout(searchTimer);
    if (!bar.text.trim() && !bar.picked) {
      searchSeq++;
      bar.found = null;
      renderBody(true);
      return;
    }
    renderBody(false);
    searchTimer = setTimeout(runSearch, SEARCH_MS);
  }

  async function runSearch() {
    clearTimeout(searchTimer);
    const seq = ++searchSeq;
    const text = bar.text.trim();
    if (!text && !bar.picked) {
      bar.found = null;
      renderBody(false);
      return;
    }
    const args = {
      text,
      fromMs: bar.picked ? bar.picked.from : null,
      toMs: bar.picked ? bar.picked.to : null,
      loose: isQuestion(bar.text) || !!bar.ask,
    };
    let reply;
    try {
      reply = await invoke("search_all", { args });
    } catch (e) {
      // A newer query stops the older one's search: only the latest one's failure is shown.
      if (seq === searchSeq) showError(String(e));
      return;
    }
    if (seq !== searchSeq) return;
    bar.found = reply;
    // The closest matches may come in after the answer: its highlighted source stays, so that
    // Enter still opens it.
    const sources = bar.ask && bar.ask.result && (bar.ask.result.sources || []).length;
    if (!sources) bar.on = -1;
    renderBody(false);
  }

  // Opening what was found

  function openResult(row) {
    remember(bar.text, false);
    const id = Number(row.dataset.id);
    if (row.dataset.kind === "dictation") {
      openDictation(id, Number(row.dataset.created));
      return;
    }
    bar.back = null;
    const at = row.dataset.at === undefined ? null : Number(row.dataset.at);
    openNote(id, { tab: at === null ? "notes" : "transcript", at });
  }

  function spotsGet(id) {
    return audioSpots.get(id);
  }
  function spotsSet(id, spot) {
    audioSpots.set(id, spot);
  }

  function cueAudio(id, at, play) {
    if (audio.el && audio.id === id) {
      const el = audio.el;
      const go = () => {
        if (audio.el !== el) return;
        if (play) playFrom(at);
        else {
          el.currentTime = at;
          syncPlayer();
        }
      };
      if (el.readyState >= 1) go();
      else el.addEventListener("loadedmetadata", go, { once: true });
      return;
    }
    const before = spotsGet(id);
    const rate = (before && before.rate) || (audio.el && audio.el.playbackRate) || 1;
    spotsSet(id, { time: at, rate });
    if (play) audio.playOnLoad = id;
  }

  async function openNote(id, { tab = "notes", at = null, play = false, created = null } = {}) {
    let n = null;
    try {
      n = await invoke("library_get", { id });
    } catch {
      n = null;
    }
    if (!n) {
      toast("That note isn't there any more");
      return;
    }
    if (created !== null && created !== undefined && n.created_ms !== created) {
      toast("That note has changed since the answer");
      return;
    }
    closePanel({ focus: false });
    const v = view();
    if (v.section !== "notes") {
      await setSection("notes");
    } else if (v.tag) {
      v.tag = null;
      loadTags();
      await loadList();
    }
    v.tab = tab === "transcript" ? "transcript" : "notes";
    if (at !== null && n.audio_path) cueAudio(id, at, play);
    await select({ kind: "note", id });
    audio.playOnLoad = null;
    if (v.tab === "transcript" && at !== null) {
      const segs = Array.isArray(n.segments) ? n.segments : [];
      let index = -1;
      segs.forEach((s, i) => {
        if (Number(s.start) <= at + 0.5) index = i;
      });
      const turn = index < 0 ? null : turnAt(index);
      if (turn) {
        turn.classList.add("cited");
        layOutTo(turn);
        turn.scrollIntoView({ block: "center" });
      }
    }
    bar.back = { kind: "note", id };
    updateBack();
  }

  async function openDictation(id, created) {
    let list = [];
    try {
      list = await invoke("history_search", { query: { fromMs: created, toMs: created + 1, limit: 50 } });
    } catch {
      list = [];
    }
    const entry = (Array.isArray(list) ? list : []).find((d) => d.id === id);
    if (!entry) {
      toast("That dictation isn't there any more");
      return;
    }
    closePanel({ focus: false });
    const v = view();
    if (v.section !== "dictations") await setSection("dictations");
    if (Array.isArray(v.rows) && !v.rows.some((r) => r.id === id)) {
      v.rows.push(entry);
      v.rows.sort((a, b) => b.created_ms - a.created_ms);
    }
    await select({ kind: "dictation", id });
    bar.back = { kind: "dictation", id };
    updateBack();
  }

  // The toolbar's way back to the question that opened the item.
  function updateBack() {
    const sel = view().selected;
    if (bar.back && !(sel && sel.kind === bar.back.kind && sel.id === bar.back.id)) bar.back = null;
    const button = $("tb-back");
    if (button) button.hidden = !(bar.back && bar.ask);
  }

  // Opening and closing

  function openPanel() {
    if (bar.open) {
      field.focus();
      field.select();
      return;
    }
    bar.opener = document.activeElement;
    bar.open = true;
    bar.back = null;
    updateBack();
    showDialog(scrim);
    showDialog(panel);
    if (!reducedMotion.matches) replay(panel, "entering");
    field.value = bar.text;
    bar.on = -1;
    renderBody(false);
    field.focus();
    field.select();
    if ((bar.text.trim() || bar.picked) && !bar.found) runSearch();
    if (!bar.text.trim()) fetchSuggestions();
  }

  function visible(el) {
    return !!el && el.isConnected && el !== document.body && el.getClientRects().length > 0;
  }

  function closePanel({ focus = true } = {}) {
    if (!bar.open) return;
    if (bar.ask && bar.ask.state === "thinking") cancelAsk();
    bar.open = false;
    closeCal();
    hideDialog(panel);
    hideDialog(scrim);
    if (focus) {
      if (visible(bar.opener)) bar.opener.focus();
      else focusList();
    }
    bar.opener = null;
  }

  // The date filter and its calendar

  const monthOf = (ms) => {
    const d = new Date(ms);
    return new Date(d.getFullYear(), d.getMonth(), 1);
  };

  function closeCal() {
    cal.hidden = true;
    calBtn.classList.remove("on");
  }

  function toggleCal() {
    if (!cal.hidden) {
      closeCal();
      return;
    }
    view().calMonth = monthOf(bar.picked ? bar.picked.from : Date.now());
    cal.hidden = false;
    calBtn.classList.add("on");
    renderCalendar();
  }

  async function renderCalendar() {
    const month = view().calMonth;
    if (!month) return;
    const first = new Date(month.getFullYear(), month.getMonth(), 1);
    const next = new Date(month.getFullYear(), month.getMonth() + 1, 1);
    let times = [];
    try {
      times = await invoke("search_days", { fromMs: first.getTime(), toMs: next.getTime() });
    } catch {
      times = [];
    }
    const now = view().calMonth;
    if (!now || now.getFullYear() !== first.getFullYear() || now.getMonth() !== first.getMonth()) return;
    const has = new Set();
    for (const t of Array.isArray(times) ? times : []) {
      const d = new Date(t);
      if (d.getFullYear() === first.getFullYear() && d.getMonth() === first.getMonth()) has.add(d.getDate());
    }
    const today = dayStart(Date.now());
    const days = new Date(next.getTime() - 1).getDate();
    let grid = ["S", "M", "T", "W", "T", "F", "S"].map((d) => `<span class="cal-wd">${d}</span>`).join("");
    for (let i = 0; i < first.getDay(); i++) grid += '<button type="button" class="cal-pad" disabled tabindex="-1" aria-hidden="true"></button>';
    for (let d = 1; d <= days; d++) {
      const day = new Date(first.getFullYear(), first.getMonth(), d);
      const end = new Date(first.getFullYear(), first.getMonth(), d + 1);
      const ms = day.getTime();
      const long = day.toLocaleDateString([], { weekday: "long", month: "long", day: "numeric" });
      const classes = [];
      if (ms === today) classes.push("today");
      if (bar.picked && bar.picked.from === ms && bar.picked.to === end.getTime()) classes.push("picked");
      if (has.has(d)) classes.push("has");
      grid +=
        `<button type="button" class="${classes.join(" ")}" value="${ms}" data-day="${ms}"` +
        ` title="${esc(has.has(d) ? long : `${long}: nothing saved`)}">${d}</button>`;
    }
    cal.innerHTML =
      '<div class="cal-top"><button type="button" data-cal="prev" title="Previous month">‹</button>' +
      `<span class="cal-month">${esc(first.toLocaleDateString([], { month: "long", year: "numeric" }))}</span>` +
      '<button type="button" data-cal="next" title="Next month">›</button></div>' +
      `<div class="cal-grid">${grid}</div>` +
      '<div class="cal-quick"><button type="button" data-cal="today" title="Show only today">Today</button>' +
      '<button type="button" data-cal="yesterday" title="Show only yesterday">Yesterday</button>' +
      '<button type="button" data-cal="week" title="Show the last 7 days">Last 7 days</button></div>';
  }

  function pickDate(picked) {
    bar.picked = picked;
    if (picked) {
      dateChip.innerHTML = `<span>${esc(picked.label)}</span><button type="button" data-act="clear-date" title="Clear the date filter">×</button>`;
      dateChip.hidden = false;
    } else {
      dateChip.hidden = true;
      dateChip.innerHTML = "";
    }
    closeCal();
    if (bar.ask) cancelAsk();
    bar.on = -1;
    field.focus();
    runSearch();
  }

  function calClick(e) {
    const b = e.target.closest("button");
    if (!b || !cal.contains(b)) return;
    e.preventDefault();
    const v = view();
    const now = new Date();
    const midnight = (y, m, d) => new Date(y, m, d).getTime();
    const [y, m, d] = [now.getFullYear(), now.getMonth(), now.getDate()];
    const what = b.dataset.cal;
    if (what === "prev" || what === "next") {
      v.calMonth = new Date(v.calMonth.getFullYear(), v.calMonth.getMonth() + (what === "prev" ? -1 : 1), 1);
      renderCalendar();
    } else if (what === "today") pickDate({ from: midnight(y, m, d), to: midnight(y, m, d + 1), label: "Today" });
    else if (what === "yesterday") pickDate({ from: midnight(y, m, d - 1), to: midnight(y, m, d), label: "Yesterday" });
    else if (what === "week") pickDate({ from: midnight(y, m, d - 6), to: midnight(y, m, d + 1), label: "Last 7 days" });
    else if (b.dataset.day) {
      const day = new Date(Number(b.dataset.day));
      const from = midnight(day.getFullYear(), day.getMonth(), day.getDate());
      const to = midnight(day.getFullYear(), day.getMonth(), day.getDate() + 1);
      pickDate({ from, to, label: day.toLocaleDateString([], { month: "short", day: "numeric" }) });
      calBtn.focus();
    }
  }

  // Questions

  function cancelAsk() {
    clearTimeout(stageTimer);
    if (bar.ask && bar.ask.state === "thinking") invoke("ask_cancel", { req: bar.ask.req }).catch(() => {});
    bar.ask = null;
    updateBack();
  }

  async function startAsk() {
    const q = field.value.trim();
    bar.text = field.value;
    if (!q) {
      field.focus();
      return;
    }
    if (bar.ask && bar.ask.state === "thinking") return;
    remember(q, true);
    const req = ++askSeq;
    bar.ask = { state: "thinking", q, req, stage: 0, searched: null, sent: null };
    bar.kind = "all";
    bar.on = -1;
    renderBody(true);
    field.focus();
    runSearch();
    const args = { req, question: q, fromMs: bar.picked ? bar.picked.from : null, toMs: bar.picked ? bar.picked.to : null };
    let result = null;
    let error = null;
    try {
      result = await invoke("ask_run", { args });
    } catch (e) {
      error = e && typeof e === "object" ? e : { code: "failed", message: String(e) };
    }
    if (!bar.ask || bar.ask.req !== req) return;
    if (error && error.code === "cancelled") bar.ask = null;
    else if (error) bar.ask = { state: "error", q, req, error };
    else bar.ask = { state: result && result.found ? "answer" : "none", q, req, result };
    clearTimeout(stageTimer);
    bar.on = -1;
    renderBody(false, true);
    if (bar.ask && bar.ask.result && (bar.ask.result.sources || []).length) {
      bar.on = navRows().findIndex((r) => r.dataset.act === "open-source");
      placeHighlight();
    }
  }

  listen("ask-stage", (e) => {
    const p = e.payload || {};
    const a = bar.ask;
    if (!a || a.state !== "thinking" || p.req !== a.req) return;
    a.stage = 1;
    a.searched = p.searched;
    a.sent = p.passages;
    renderBody(false);
    clearTimeout(stageTimer);
    stageTimer = setTimeout(() => {
      if (bar.ask === a && a.state === "thinking") {
        a.stage = 2;
        renderBody(false);
      }
    }, WRITING_AFTER_MS);
  });

  function thinkingCard(a) {
    const steps = [
      a.searched === null || a.searched === undefined ? `Searching your ${noun()}` : `Searched ${a.searched} ${noun()}`,
      a.sent === null || a.sent === undefined
        ? "Reading the best passages"
        : `Reading the ${a.sent} best ${plural(a.sent, "passage", "passages")}`,
      "Writing the answer",
    ]
      .map((text, i) => {
        const cls = i < a.stage ? "done" : i === a.stage ? "current" : "waiting";
        return `<li class="${cls}"><i class="step-dot" aria-hidden="true"></i>${esc(text)}</li>`;
      })
      .join("");
    const which =
      a.sent === null || a.sent === undefined
        ? "Only the best passages are sent, and nothing is kept."
        : `Only ${a.sent === 1 ? "that passage is" : `those ${a.sent} passages are`} sent, and nothing is kept.`;
    return (
      `<section class="summary pending ask-card" role="status" aria-live="polite" style="${loopPhase(1800)}">` +
      '<div class="card-head"><span class="spark">✦</span> Looking through your notes…</div>' +
      `<ol class="ask-steps">${steps}</ol><div class="sk-lines"><i></i><i></i><i></i></div>` +
      `<p class="ask-note">${esc(which)}</p></section>`
    );
  }

  function answerHtml(text, sources) {
    const byN = new Map((sources || []).map((s) => [s.n, s]));
    return String(text || "")
      .split(/(\s*\[\d+\])/)
      .map((piece) => {
        const m = /^\s*\[(\d+)\]$/.exec(piece);
        if (!m) return esc(piece);
        const s = byN.get(Number(m[1]));
        if (!s) return "";
        const tip =
          s.kind === "dictation" ? "Dictation" : `${s.title || "Untitled"}${s.at === null || s.at === undefined ? "" : `, ${clock(s.at)}`}`;
        return `<button class="cite" type="button" data-act="cite" data-n="${esc(s.n)}" title="${esc(tip)}">${esc(s.n)}</button>`;
      })
      .join("");
  }

  const PART_LABEL = {
    transcript: "Note",
    summary: "Summary",
    notes: "Your notes",
    "to-do": "To-do",
    bookmark: "Bookmark",
    dictation: "Dictation",
  };
  const seekable = (s) => s.kind === "note" && s.at !== null && s.at !== undefined && (s.part === "transcript" || s.part === "bookmark");

  function sourceRow(s) {
    const title = s.kind === "dictation" ? `Dictation${s.app ? ` in ${name(s.app)}` : ""}` : s.title || "Untitled";
    const facts = [esc(PART_LABEL[s.part] || "Note"), esc(shortDate(s.created_ms))];
    if (s.speaker)
      facts.push(`<span class="dot-sp small" style="background:${colorOf(s.speaker, s.speakers)}"></span>${bdi(s.speaker)}`);
    if (s.kind === "note" && s.at !== null && s.at !== undefined) facts.push(`<span class="at">${esc(clock(s.at))}</span>`);
    const open = seekable(s) ? `${ICON.play} Open at ${esc(clock(s.at))}` : "Open";
    return (
      `<button class="src" type="button" data-nav data-act="open-source" data-n="${esc(s.n)}" title="${esc(seekable(s) ? `Open at ${clock(s.at)} and play` : "Open this")}">` +
      `<span class="src-n">${esc(s.n)}</span><span class="src-main"><span class="src-title">${bdi(title)}</span>` +
      `<span class="src-facts">${facts.join(" · ")}</span><span class="src-quote">“${esc(s.quote)}”</span></span>` +
      `<span class="src-open">${open}</span></button>`
    );
  }

  function suggestionsHtml(list) {
    if (!list || !list.length) return "";
    return (
      '<section class="ask-sugg" aria-label="Suggestions, not from your notes"><div class="sugg-head"><span>Suggestions</span><span class="sugg-tag">Not from your notes</span></div>' +
      `<ul>${list.map((s) => `<li>${esc(s)}</li>`).join("")}</ul></section>`
    );
  }

  function foot(result) {
    return (result.suggestions || []).length
      ? "The answer comes from your notes; the suggestions don't. Check anything important."
      : "Answers come from your notes; check anything important.";
  }

  function card(arrive) {
    const a = bar.ask;
    if (!a) return "";
    if (a.state === "thinking") return thinkingCard(a);
    const cls = `summary ask-card${arrive ? " arrive" : ""}`;
    if (a.state === "error") {
      const code = a.error.code;
      const hint =
        code === "offline"
          ? "Nothing was sent. Searching your notes still works."
          : code === "signed_out"
            ? "Nothing was sent."
            : code === "unsupported" || code === "rejected"
              ? "Searching your notes still works."
              : "Nothing is kept on the server. Searching your notes still works.";
      const retry = ["signed_out", "unsupported", "rejected"].includes(code)
        ? ""
        : '<button class="small-btn" type="button" data-act="retry" title="Try again">Try again</button>';
      return (
        `<section class="${cls} ask-error" role="alert"><div class="card-head">✦ Answer</div>` +
        `<p class="ask-lead">${esc(a.error.message || "Couldn't answer that.")}</p><p class="ask-hint">${esc(hint)}</p>${retry}</section>`
      );
    }
    const r = a.result || {};
    const sugg = r.suggestions || [];
    if (a.state === "answer") {
      return (
        `<section class="${cls}" role="region" aria-label="Answer">` +
        `<div class="card-head">✦ Answer<button class="icon-btn copy" type="button" data-act="copy" title="Copy the answer">${ICON.copy}</button></div>` +
        `<p class="ask-answer">${answerHtml(r.answer, r.sources)}</p>` +
        `<div class="srcs">${(r.sources || []).map(sourceRow).join("")}</div>` +
        `${suggestionsHtml(sugg)}<p class="ask-foot">${esc(foot(r))}</p></section>`
      );
    }
    const lead = r.unverified ? "I couldn't back an answer with your notes." : "I couldn't find that in your notes.";
    let hint = r.unverified
      ? `I looked through ${r.searched || 0} ${noun()}, but nothing in them supports an answer I could stand behind.`
      : `I looked through ${r.searched || 0} ${noun()}. Try a name, a date or different words.`;
    if (totalOf(bar.found) > 0) hint += " The closest matches are below.";
    const copy = sugg.length
      ? `<button class="icon-btn copy" type="button" data-act="copy" title="Copy the suggestions">${ICON.copy}</button>`
      : "";
    return (
      `<section class="${cls}" role="region" aria-label="Answer"><div class="card-head">✦ Answer${copy}</div>` +
      `<p class="ask-lead big">${esc(lead)}</p><p class="ask-hint">${esc(hint)}</p>` +
      `${suggestionsHtml(sugg)}<p class="ask-foot">${esc(foot(r))}</p></section>`
    );
  }

  function copyText() {
    const a = bar.ask;
    const r = a && a.result;
    if (!r) return "";
    const parts = [];
    if (r.answer) {
      const lines = (r.sources || []).map((s) => {
        const items = [s.kind === "dictation" ? "Dictation" : s.title || "Untitled", shortDate(s.created_ms)];
        if (s.speaker) items.push(s.speaker);
        if (s.kind === "note" && s.at !== null && s.at !== undefined) items.push(clock(s.at));
        return `[${s.n}] ${items.join(", ")}: “${s.quote}”`;
      });
      parts.push(`${r.answer}\n\n${lines.join("\n")}`);
    }
    if ((r.suggestions || []).length)
      parts.push(`Suggestions (not from your notes):\n${r.suggestions.map((s) => `- ${s}`).join("\n")}`);
    return parts.join("\n\n");
  }

  function openSource(n) {
    const r = bar.ask && bar.ask.result;
    const s = r && (r.sources || []).find((x) => x.n === n);
    if (!s) return;
    if (s.kind === "dictation") {
      openDictation(s.id, s.created_ms);
      return;
    }
    const seek = seekable(s);
    openNote(s.id, { tab: s.tab, at: seek ? s.at : null, play: seek, created: s.created_ms });
  }

  async function fetchSuggestions() {
    let list;
    try {
      list = await invoke("ask_suggestions");
    } catch {
      return;
    }
    bar.suggestions = Array.isArray(list) ? list : [];
    if (bar.open && !bar.text.trim() && !bar.picked && !bar.ask) renderBody(false);
  }

  // Clicks and keys

  field.addEventListener("input", onInput);
  scrim.addEventListener("click", () => closePanel());
  $("open-ask").addEventListener("click", openPanel);
  $("gsearch").addEventListener("click", (e) => {
    if (!e.target.closest("button, kbd, #date-chip")) field.focus();
  });
  $("ask-esc").addEventListener("click", () => closePanel());
  calBtn.addEventListener("click", (e) => {
    e.preventDefault();
    toggleCal();
  });
  cal.addEventListener("click", calClick);
  askBtn.addEventListener("click", () => {
    if (bar.ask && bar.ask.state === "thinking") {
      cancelAsk();
      renderBody(true);
      field.focus();
    } else startAsk();
  });
  dateChip.addEventListener("click", (e) => {
    if (e.target.closest('[data-act="clear-date"]')) pickDate(null);
  });
  document.addEventListener("pointerdown", (e) => {
    if (!cal.hidden && !cal.contains(e.target) && !calBtn.contains(e.target)) closeCal();
  });
  document.addEventListener("click", (e) => {
    if (e.target instanceof Element && e.target.closest("#tb-back")) {
      e.preventDefault();
      openPanel();
    }
  });

  resBar.addEventListener("click", (e) => {
    const chip = e.target.closest("[data-chip]");
    if (!chip) return;
    bar.kind = chip.dataset.chip;
    bar.on = -1;
    renderBody(false);
  });

  body.addEventListener("click", async (e) => {
    const el = e.target.closest("[data-act]");
    if (!el) return;
    const act = el.dataset.act;
    if (act === "cite") openSource(Number(el.dataset.n));
    else if (act === "open" || act === "open-source") activate(el);
    else if (act === "ask" || act === "retry") startAsk();
    else if (act === "forget") {
      forgetRecents();
      renderBody(false);
    } else if (act === "recent" || act === "suggest") {
      field.value = el.dataset.q;
      bar.text = field.value;
      bar.on = -1;
      if (act === "suggest" || el.dataset.ask === "1") startAsk();
      else {
        renderBody(false);
        runSearch();
      }
    } else if (act === "copy") {
      try {
        await invoke("copy_text", { text: copyText() });
        toast("Copied");
      } catch (err) {
        showError(String(err));
      }
    }
  });
  // A citation under the pointer lights the source it names.
  body.addEventListener("pointerover", (e) => {
    const cite = e.target.closest(".cite");
    for (const s of body.querySelectorAll(".src.hl")) s.classList.remove("hl");
    if (cite) {
      const src = body.querySelector(`.src[data-n="${cite.dataset.n}"]`);
      if (src) src.classList.add("hl");
    }
  });

  const isTyping = (el) => typing(el);
  // Ctrl with or without Shift, unlike the list's shortcuts.
  const onlyCtrl = (e) => e.ctrlKey && !e.metaKey && !e.altKey;

  function isOpenKey(e) {
    if (!onlyCtrl(e) || e.shiftKey) return false;
    const k = String(e.key || "").toLowerCase();
    if (/^[a-z]$/.test(k)) return k === "k" || k === "f";
    return e.code === "KeyK" || e.code === "KeyF";
  }

  function key(e) {
    if (!bar.open) {
      if (isOpenKey(e) || (e.key === "/" && !e.ctrlKey && !e.altKey && !e.metaKey && !isTyping(document.activeElement))) {
        e.preventDefault();
        openPanel();
        return true;
      }
      return false;
    }
    if (isLeaving(panel)) return true;
    if (isOpenKey(e)) {
      e.preventDefault();
      field.focus();
      field.select();
      return true;
    }
    if (!panel.contains(document.activeElement)) field.focus();
    if (e.key === "Escape") {
      e.preventDefault();
      if (!cal.hidden) {
        closeCal();
        field.focus();
      } else if (bar.ask && bar.ask.state === "thinking") {
        cancelAsk();
        renderBody(true);
        field.focus();
      } else if (bar.text || bar.picked) {
        field.value = "";
        bar.text = "";
        bar.ask = null;
        bar.found = null;
        bar.kind = "all";
        bar.on = -1;
        searchSeq++;
        clearTimeout(searchTimer);
        updateBack();
        if (bar.picked) pickDate(null);
        else renderBody(true);
        field.focus();
      } else closePanel();
      return true;
    }
    if (e.key === "Tab") {
      trapTab(e, panel);
      return true;
    }
    if (cal.contains(document.activeElement)) {
      const onDay = document.activeElement.dataset.day && (e.key === "Enter" || e.key === " ");
      if (!onDay) calendarKey(e);
      return true;
    }
    if (e.key === "Enter" && !e.isComposing) {
      const target = document.activeElement;
      if (target === field) {
        e.preventDefault();
        if (bar.ask && bar.ask.state === "thinking") return true;
        const t = bar.text.trim();
        const answered = bar.ask && bar.ask.q === t && (bar.ask.state === "answer" || bar.ask.state === "none");
        if (t && (onlyCtrl(e) || (isQuestion(bar.text) && !answered))) startAsk();
        else activate(navRows()[bar.on]);
      } else if (target && target.hasAttribute("data-nav") && target.tagName !== "BUTTON") {
        e.preventDefault();
        activate(target);
      }
      return true;
    }
    if ((e.key === "ArrowDown" || e.key === "ArrowUp") && !e.shiftKey) {
      const el = document.activeElement;
      if (el && (el.tagName === "SELECT" || el.tagName === "TEXTAREA")) return true;
      e.preventDefault();
      moveOn(e.key === "ArrowDown" ? 1 : -1);
      return true;
    }
    return true;
  }

  // Keeping up with the library
  function libraryChanged() {
    if (bar.open) {
      if ((bar.text.trim() || bar.picked) && !(bar.ask && bar.ask.state === "thinking")) {
        clearTimeout(searchTimer);
        searchTimer = setTimeout(runSearch, SEARCH_MS);
      }
    } else if (!bar.back) {
      bar.ask = null;
      bar.found = null;
    }
  }
  listen("library-changed", libraryChanged);
  listen("history-changed", libraryChanged);

  if ($("tb-back")) $("tb-back").title = "Back to your question";
  const watcher = new MutationObserver(updateBack);
  for (const id of ["doc", "toolbar"]) if ($(id)) watcher.observe($(id), { childList: true });

  function sync() {
    $("ask-key").textContent = `${MOD} K`;
    $("ask-mod").textContent = MOD;
    if (!(bar.ask && bar.ask.state === "thinking")) drawAskBtn();
  }
  sync();

  return { askBar: { open: openPanel, key, sync, isOpen: () => bar.open, forgetRecents }, renderCalendar };
}

// The bar's calls into its panel, once it has started.
export let askBar = null;
export let renderCalendar = null;

// Builds the bar on its panel and binds its controls and events.
export function startAskBar() {
  ({ askBar, renderCalendar } = buildAsk());
}
