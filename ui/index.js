// The main window's scripts, as modules. Their start-up code runs in the page's order
// (tooltip, motion, app, wizard, shared, main, note, notetaking, delete, summaries, recover,
// import, todos, bookmarks, mcp, voices, update, ask, keys): each module's first import is the
// module before it, so starting from the last one runs every module after the ones before it,
// and the functions a module calls in a later one are there by the time it calls them.
import "./keys.js";
