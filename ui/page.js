// What every part of the main window uses from its first line: the element lookup and the
// page interface's events. It imports nothing, so it is there before any part that uses it.

export const $ = (id) => document.getElementById(id);
export const listen = window.__VESKO__.event.listen;
