// The pages share nothing through globals, but the page tests read and call what their
// modules export. This expression, run in a loaded page, makes every export of every module
// the page loads (following the imports from its module script tags) a live getter on the
// page's window; importing again gives the very module instances the page runs. Both the
// Chromium harness and the WebKitGTK tests run it the same way.
(async () => {
  const seen = new Set();
  const visit = async (url) => {
    if (seen.has(url)) return;
    seen.add(url);
    const text = await (await fetch(url)).text();
    for (const m of text.matchAll(/^import (?:[^"]*from )?"\.\/([^"]+)";$/gm))
      await visit(new URL(m[1], url).href);
  };
  for (const s of document.querySelectorAll('script[type="module"]')) await visit(s.src);
  for (const url of seen) {
    // A page served without its modules (a test's altered copy) has nothing to show.
    const m = await import(url).catch(() => ({}));
    for (const name of Object.keys(m))
      Object.defineProperty(window, name, { get: () => m[name], configurable: true });
  }
  return seen.size;
})()
