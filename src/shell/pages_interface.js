// The page interface: the one way a page reaches the program.
//
// Put into the top frame of every page at document start, before the page's own scripts.
// The program writes this view's settings in place of the marker that `config` is set to:
// the window label, the view's token (which proves to the program that a message comes from
// this script) and the base address of the asset scheme.
//
// A command travels as { token, cmd, args } with the arguments as JSON text; the reply is the
// JSON text of [ok, value]. The value is the command's reply, or exactly what it rejected
// with: a sentence, or a record.
(function () {
  "use strict";
  if (window.__VESKO__) return;
  const config = __VESKO_CONFIG__;
  const handler = window.webkit.messageHandlers.vesko;
  // Taken now, so a page script that later replaces these can't redirect or read the calls.
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  function invoke(cmd, args) {
    let text;
    try {
      text = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post({ token: config.token, cmd: String(cmd), args: text }).then((reply) => {
      const [ok, value] = parse(reply);
      if (!ok) throw value;
      return value;
    });
  }

  // Listeners by id; the program delivers each event once per page and the page hands it to
  // every listener of that name.
  const listeners = new Map();
  let nextId = 1;

  function unlisten(event, id) {
    if (!listeners.delete(id)) return Promise.resolve();
    return invoke("plugin:event|unlisten", { event, eventId: id });
  }

  function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event, handler });
    return invoke("plugin:event|listen", { event, handler: id, target: { kind: "Any" } }).then(
      () => () => unlisten(event, id),
      (e) => {
        listeners.delete(id);
        throw e;
      },
    );
  }

  function deliver(event, payloadText) {
    const payload = parse(payloadText);
    for (const [id, entry] of [...listeners]) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function convertFileSrc(path) {
    return config.asset + encodeURIComponent(path);
  }

  const eventModule = { listen, unlisten };
  Object.defineProperty(eventModule, "__deliver", { value: deliver });
  const iface = {
    core: Object.freeze({ invoke, convertFileSrc }),
    event: Object.freeze(eventModule),
  };
  Object.defineProperty(window, "__VESKO__", { value: Object.freeze(iface) });
})();
