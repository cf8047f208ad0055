// The captions card: follows the overlay event of a dictation. Words the service settles and
// words it may still change are compared by position with those on screen, so only what
// changed animates; the box glides to the size its words need, three lines at most.
(function () {
  "use strict";
  const MAX_LINES = 3;
  const STAGGER_MS = 40;
  const MAX_STAGGER = 8;

  const card = document.getElementById("card");
  const wrap = document.getElementById("wrap");
  const text = document.getElementById("text");
  const note = document.getElementById("note");
  const actions = document.getElementById("actions");
  const resend = document.getElementById("resend");
  const invoke = window.__VESKO__.core.invoke;

  // The words on screen: { text, span }. Empty while the placeholder shows.
  let shown = [];
  let hadState = false;

  function applyState(st) {
    if (st === "hidden") {
      card.classList.remove("visible");
      card.classList.add("leaving");
      return;
    }
    card.classList.remove("recording", "transcribing", "done", "leaving");
    void card.offsetWidth; // so the state's entry animation starts again
    if (/^[\w-]+$/.test(st)) card.classList.add(st);
    card.classList.add("visible");
  }

  function words(s) {
    return String(s || "")
      .split(/\s+/)
      .filter(Boolean);
  }

  // hello and Hello, are the same word: lower case, punctuation and symbols dropped.
  function key(word) {
    return word.toLocaleLowerCase().replace(/[\p{P}\p{S}]/gu, "");
  }

  function same(a, b) {
    if (a === b) return true;
    const k = key(b);
    return k !== "" && k === key(a);
  }

  function newSpan(word, n) {
    const span = document.createElement("span");
    span.className = "word enter";
    span.textContent = word;
    span.style.animationDelay = `${Math.min(n, MAX_STAGGER) * STAGGER_MS}ms`;
    span.addEventListener("animationend", () => span.classList.remove("enter"), { once: true });
    return span;
  }

  function showPlaceholder() {
    shown = [];
    text.innerHTML =
      '<span class="placeholder">Listening<span class="ellipsis"><i>.</i><i>.</i><i>.</i></span></span>';
  }

  function updateWords(committed, tentative) {
    const next = [
      ...words(committed).map((w) => ({ w, tentative: false })),
      ...words(tentative).map((w) => ({ w, tentative: true })),
    ];
    if (!next.length) {
      showPlaceholder();
      return;
    }
    if (!shown.length) text.textContent = "";
    let fresh = 0;
    next.forEach((word, i) => {
      const old = shown[i];
      let span;
      if (old && same(old.text, word.w)) {
        span = old.span;
        span.textContent = word.w;
        old.text = word.w;
      } else {
        span = newSpan(word.w, fresh++);
        if (old) {
          text.replaceChild(span, old.span);
          shown[i] = { text: word.w, span };
        } else {
          if (i > 0) text.appendChild(document.createTextNode(" "));
          text.appendChild(span);
          shown.push({ text: word.w, span });
        }
      }
      span.classList.toggle("tentative", word.tentative);
    });
    while (shown.length > next.length) {
      const gone = shown.pop();
      const space = gone.span.previousSibling;
      if (space && space.nodeType === Node.TEXT_NODE) space.remove();
      gone.span.remove();
    }
  }

  // The box glides to the size its words need instead of jumping. Sizes are read from the
  // computed style: the bounding box is off while the card is in its scale animation.
  function size(animated) {
    const from = getComputedStyle(wrap);
    const fromWidth = from.width;
    const fromHeight = from.height;
    wrap.style.transition = "none";
    if (!animated) text.style.transition = "none";
    wrap.style.width = "";
    wrap.style.height = "";
    text.style.width = "";
    const width = Math.ceil(parseFloat(getComputedStyle(text).width));
    // Pinned, so the lines don't rewrap while the box grows.
    text.style.width = `${width}px`;
    const style = getComputedStyle(text);
    const height = Math.round(parseFloat(style.height));
    let line = parseFloat(style.lineHeight);
    if (!(line > 0)) line = parseFloat(style.fontSize) * 1.4;
    const box = Math.min(height, Math.round(line * MAX_LINES));
    wrap.classList.toggle("rtl", style.direction === "rtl");
    if (animated) {
      wrap.style.width = fromWidth;
      wrap.style.height = fromHeight;
      void wrap.offsetWidth;
      wrap.style.transition = "";
    }
    wrap.style.width = `${width}px`;
    wrap.style.height = `${box}px`;
    text.style.transform = `translateY(${box - height}px)`;
    if (!animated) {
      void text.offsetWidth;
      text.style.transition = "";
    }
  }

  // The kept recording the card's "Send again" sends: shown only with the failure that offers
  // it. The window lets every click through but the button's own box, which the program is
  // told of once the card has settled: while the card glides in and the text box to its size,
  // the button moves, and a click meant for it would fall through to the window below.
  let resendId = null;
  let clickable = "null";

  function tell(box) {
    const key = JSON.stringify(box);
    if (key === clickable) return;
    clickable = key;
    invoke("overlay_clickable", box || {}).catch(() => {});
  }

  // The card's transitions and animations that end (the dot's pulse never does).
  function moving() {
    return card
      .getAnimations({ subtree: true })
      .filter((a) => a.playState === "running" && a.effect && a.effect.getComputedTiming().endTime !== Infinity);
  }

  function tellClickable() {
    if (resendId === null || !card.classList.contains("visible")) {
      tell(null);
      return;
    }
    const running = moving();
    if (running.length) {
      tell(null);
      Promise.all(running.map((a) => a.finished.catch(() => {}))).then(tellClickable);
      return;
    }
    // Whole pixels around the button as drawn.
    const r = resend.getBoundingClientRect();
    const x = Math.floor(r.left);
    const y = Math.floor(r.top);
    tell(r.width > 0 && r.height > 0 ? { x, y, width: Math.ceil(r.right) - x, height: Math.ceil(r.bottom) - y } : null);
  }

  function offerResend(id) {
    resendId = typeof id === "string" && id ? id : null;
    actions.hidden = resendId === null;
    resend.disabled = false;
    resend.textContent = "Send again";
    tellClickable();
  }

  // The card stays while the pointer is on its button.
  resend.addEventListener("mouseenter", () => invoke("overlay_hold", { held: true }).catch(() => {}));
  resend.addEventListener("mouseleave", () => invoke("overlay_hold", { held: false }).catch(() => {}));
  resend.addEventListener("click", () => {
    if (resendId === null || resend.disabled) return;
    resend.disabled = true;
    resend.textContent = "Sending…";
    // The program answers on the card itself: the spinner, then the text or the failure again.
    // A refusal before anything was sent (another dictation is running) is said on the card.
    const asked = resendId;
    invoke("dictation_resend", { id: asked }).catch((e) => {
      if (resendId !== asked || !card.classList.contains("done")) return;
      note.textContent = String(e);
      note.hidden = false;
      resend.disabled = false;
      resend.textContent = "Send again";
    });
  });

  function onOverlay(e) {
    const p = e.payload && typeof e.payload === "object" ? e.payload : {};
    const st = typeof p.state === "string" ? p.state : null;
    if (st !== null) {
      hadState = true;
      applyState(st);
    } else if (!hadState) {
      // Reloaded in the middle of a dictation: the state that showed the card was missed.
      hadState = true;
      applyState("recording");
    }
    if (st === "hidden") {
      offerResend(null);
      return;
    }
    if (st !== null) offerResend(p.resend);
    const freshStart = st === "recording" && !p.committed && !p.tentative;
    // A state starts a form afresh; a note alone (the captions couldn't connect) joins the
    // form already showing.
    if (st !== null || Object.prototype.hasOwnProperty.call(p, "note")) {
      note.textContent = p.note || "";
      note.hidden = !p.note;
    }
    const hasCommitted = Object.prototype.hasOwnProperty.call(p, "committed");
    if (st === "done" && !words(p.committed).length && !words(p.tentative).length) {
      // Ended without words: nothing is listening any more, only the note speaks.
      shown = [];
      text.textContent = "";
    } else if (hasCommitted) updateWords(p.committed, p.tentative);
    if (hasCommitted || st !== null) size(!freshStart);
    if (resendId !== null) tellClickable();
  }

  showPlaceholder();
  window.__VESKO__.event.listen("overlay", onOverlay);
})();
