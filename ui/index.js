// The main window's scripts. The modules only declare; each part binds its controls and events
// when it is started here, in this order: the tooltip and motion first, so they see every later
// change, then the account side, the list, the note with its delete, export and share,
// note-taking and the note's parts, and last the keys, whose handler runs after those of the
// parts.

import { tooltip } from "./tooltip.js";
import { startMotion } from "./motion.js";
import { startApp } from "./app.js";
import { startWizard } from "./wizard.js";
import { startList } from "./main.js";
import { startNote } from "./note.js";
import { startDelete } from "./delete.js";
import { startNoteTaking } from "./notetaking.js";
import { startSummaries } from "./summaries.js";
import { startRecovery } from "./recover.js";
import { startImports } from "./import.js";
import { startTodos } from "./todos.js";
import { startBookmarks } from "./bookmarks.js";
import { startAiTools } from "./mcp.js";
import { startVoices } from "./voices.js";
import { startUpdates } from "./update.js";
import { startAskBar } from "./ask.js";
import { startKeys } from "./keys.js";

tooltip.start();
startMotion();
startApp();
startWizard();
startList();
startNote();
startDelete();
startNoteTaking();
startSummaries();
startRecovery();
startImports();
startTodos();
startBookmarks();
startAiTools();
startVoices();
startUpdates();
startAskBar();
startKeys();
