// The page's one tooltip. Every button shows one: its title, else its label, else its text.
// Titles are moved to data-tip as soon as they appear, so the web view's own tooltip (which
// never shows for keyboard focus) doesn't show as well.

export const tooltip = (function () {
  "use strict";
  const HOVER_DELAY_MS = 450;
  const REGROUP_MS = 300;
  const GAP = 6;
  const MARGIN = 6;
  const TARGETS = 'button, [role="button"], [data-tip]';
  const FIELDS =
    "input:not([type=checkbox]):not([type=radio]):not([type=range]), textarea, select, [contenteditable='true']";

  const box = document.createElement("div");
  box.className = "tooltip";
  box.id = "tooltip";
  box.setAttribute("role", "tooltip");
  box.hidden = true;

  let anchor = null;
  let timer = 0;
  let hiddenAt = 0;

  function targetOf(node) {
    const el = node && node.nodeType === 1 ? node : node && node.parentElement;
    return el ? el.closest(TARGETS) : null;
  }

  function isButton(el) {
    return el.matches('button, [role="button"]');
  }

  // An icon or a glyph such as × or ›: no letter or digit of any script, and no image that
  // names itself.
  function hasOwnWords(el) {
    if (/[\p{L}\p{N}]/u.test(el.textContent || "")) return true;
    return !!el.querySelector("img[alt]:not([alt=''])");
  }

  function adopt(el) {
    if (!el.hasAttribute("title")) return;
    const text = el.getAttribute("title");
    el.removeAttribute("title");
    el.setAttribute("data-tip", text);
    const gaveLabel = el.hasAttribute("data-tip-label");
    if (gaveLabel && text === "") {
      el.removeAttribute("aria-label");
      el.removeAttribute("data-tip-label");
    } else if (
      isButton(el) &&
      text !== "" &&
      !hasOwnWords(el) &&
      (gaveLabel || (!el.hasAttribute("aria-label") && !el.hasAttribute("aria-labelledby")))
    ) {
      el.setAttribute("aria-label", text);
      el.setAttribute("data-tip-label", "1");
    }
    if (el === anchor) show(el);
  }

  function adoptAll(root) {
    if (root.nodeType !== 1) return;
    if (root.hasAttribute("title")) adopt(root);
    for (const el of root.querySelectorAll("[title]")) adopt(el);
  }

  function tipText(el) {
    const tip = (el.getAttribute("data-tip") || "").trim();
    if (tip) return tip;
    const label = el.getAttribute("aria-label");
    const text = label !== null && label.trim() ? label : el.textContent || "";
    return text.replace(/\s+/g, " ").trim();
  }

  function describedBy(el, add) {
    const ids = (el.getAttribute("aria-describedby") || "").split(/\s+/).filter((x) => x && x !== box.id);
    if (add) ids.push(box.id);
    if (ids.length) el.setAttribute("aria-describedby", ids.join(" "));
    else el.removeAttribute("aria-describedby");
  }

  function place(el) {
    const r = el.getBoundingClientRect();
    const w = box.offsetWidth;
    const h = box.offsetHeight;
    const vw = document.documentElement.clientWidth;
    const vh = document.documentElement.clientHeight;
    let top = r.bottom + GAP;
    if (top + h > vh - MARGIN && r.top - GAP - h >= MARGIN) top = r.top - GAP - h;
    let left = r.left + r.width / 2 - w / 2;
    left = Math.min(Math.max(left, MARGIN), Math.max(MARGIN, vw - w - MARGIN));
    box.style.left = `${Math.round(left)}px`;
    box.style.top = `${Math.max(MARGIN, Math.round(top))}px`;
  }

  function show(el) {
    clearTimeout(timer);
    timer = 0;
    const text = tipText(el);
    if (!text || !el.isConnected) {
      hide();
      return;
    }
    if (anchor && anchor !== el) describedBy(anchor, false);
    anchor = el;
    box.textContent = text;
    if (!box.isConnected) document.body.appendChild(box);
    box.hidden = false;
    if (!el.hasAttribute("data-tip-label")) describedBy(el, true);
    place(el);
  }

  function hide() {
    clearTimeout(timer);
    timer = 0;
    if (!anchor) return;
    describedBy(anchor, false);
    anchor = null;
    box.hidden = true;
    hiddenAt = Date.now();
  }

  const focusVisible = (el) => {
    try {
      return el.matches(":focus-visible");
    } catch (e) {
      return false;
    }
  };
  const underPointer = (el) => el.matches(":hover");

  // Binds the page's pointer, focus and key events and adopts the titles already there.
  function start() {
    document.addEventListener("pointerover", (e) => {
      const el = targetOf(e.target);
      if (!el || el === anchor || e.pointerType === "touch") return;
      clearTimeout(timer);
      timer = 0;
      if (anchor || Date.now() - hiddenAt < REGROUP_MS) show(el);
      else timer = setTimeout(() => show(el), HOVER_DELAY_MS);
    });

    document.addEventListener("pointerout", (e) => {
      const el = targetOf(e.target);
      if (!el) return;
      if (e.relatedTarget && el.contains(e.relatedTarget)) return;
      if (el === anchor) {
        if (!focusVisible(el)) hide();
      } else {
        clearTimeout(timer);
        timer = 0;
      }
    });

    document.addEventListener("focusin", (e) => {
      const el = targetOf(e.target);
      if (el && focusVisible(e.target) && !e.target.matches(FIELDS)) show(el);
      else if (anchor && !underPointer(anchor)) hide();
    });

    document.addEventListener("focusout", (e) => {
      if (anchor && targetOf(e.target) === anchor && !underPointer(anchor)) hide();
    });

    document.addEventListener("pointerdown", hide, true);
    document.addEventListener("scroll", hide, true);
    document.addEventListener(
      "keydown",
      (e) => {
        if (e.key === "Escape") hide();
      },
      true,
    );
    window.addEventListener("blur", hide);
    window.addEventListener("resize", hide);

    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === "attributes") adopt(r.target);
        else for (const n of r.addedNodes) adoptAll(n);
      }
      if (anchor && !anchor.isConnected) hide();
    }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["title"] });

    adoptAll(document.documentElement);
  }

  return Object.freeze({
    start,
    show(el) {
      if (!el) return;
      adopt(el);
      show(el);
    },
    hide,
  });
})();
