// The controls within `scope` (a selector) that something else sits over. Each control is
// scrolled to the bottom edge of its scroller, where a floating button would sit, and points
// across its middle and near its foot are hit-tested; a control whose point lands on another
// element is named with that element. The text of a function, called in a loaded page by the
// Chromium and WebKitGTK tests alike.
((scope) => {
  const name = (el) =>
    el.id ? `#${el.id}` : `${el.tagName.toLowerCase()} "${(el.textContent || el.placeholder || "").trim().slice(0, 24)}"`;
  const covered = [];
  for (const el of document.querySelectorAll(`${scope} :is(button, input, select, textarea, a[href], [tabindex="0"])`)) {
    if (!el.getClientRects().length || getComputedStyle(el).visibility === "hidden") continue;
    el.scrollIntoView({ block: "end", inline: "nearest" });
    const r = el.getBoundingClientRect();
    if (r.width < 4 || r.height < 4) continue;
    for (const [fx, fy] of [[0.5, 0.5], [0.2, 0.5], [0.8, 0.5], [0.5, 0.8]]) {
      const hit = document.elementFromPoint(r.left + fx * r.width, r.top + fy * r.height);
      if (hit && !el.contains(hit) && !(hit.tagName === "LABEL" && hit.contains(el))) {
        covered.push(`${name(el)} under ${name(hit)}`);
        break;
      }
    }
  }
  return covered;
})
