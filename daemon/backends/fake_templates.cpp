/*
 * Holds the texts that the fake backend answers with: two complete creation replies, and the
 * scripts and smoke test that change replies add to an app. They depend on each other through the
 * page: the Markdown and checklist scripts find their place by the class names and ids in the
 * editor's HTML, so renaming one there means changing it here as well. The smoke tests in turn
 * rely on the ids and messages of the scripts they drive. The raw strings need the FAKE delimiter,
 * because text such as "(no title)" contains the two characters that would end a plain raw string.
 */
#include "daemon/backends/fake_templates.hpp"

namespace wendro::daemon::backends {

// Typing sets the status to "Editing…", refreshes the count and restarts a 300 ms timer, so one
// save follows the last keystroke of a burst. Loading only replaces the text if the stored value
// is a string, and shows the count even after a failure. The count is 0 for blank text, where
// match gives null, and 1 reads "1 word". The SDK script must stay ahead of app.js, which uses the
// wendro object as soon as it runs. {NAME} lands in TOML, HTML and the JSON smoke test, so it must
// be valid in all three.
const std::string_view kFakeEditorReply = R"FAKE(<wendro-file path="manifest.toml">
id = "{ID}"
name = "{NAME}"
version = "1.0.0"
icon = "📝"
description = "A plain text editor made in fake mode"
entry = "src/index.html"
sdk = "1"

[window]
width = 760
height = 520
resizable = true

[permissions]
network = []
files = "own"
clipboard = false
</wendro-file>
<wendro-file path="src/index.html">
<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{NAME}</title>
<link rel="stylesheet" href="wendro://sdk/wendro.css">
<link rel="stylesheet" href="style.css">
</head>
<body>
<header class="toolbar">
  <strong class="title">{NAME}</strong>
  <span id="status" class="status">Saved</span>
  <span class="spacer"></span>
  <span class="badge">fake mode</span>
</header>
<main class="editor">
  <textarea id="text" spellcheck="false" placeholder="Start typing…" aria-label="Text"></textarea>
</main>
<footer id="count" class="count">0 words</footer>
<script src="wendro://sdk/wendro.js"></script>
<script src="app.js"></script>
</body>
</html>
</wendro-file>
<wendro-file path="src/style.css">
html, body {
  height: 100%;
  margin: 0;
}
body {
  display: flex;
  flex-direction: column;
}
.toolbar {
  display: flex;
  align-items: center;
  gap: 10px;
  padding: 8px 12px;
  border-bottom: 1px solid rgba(127, 127, 127, 0.3);
}
.toolbar .spacer {
  flex: 1;
}
.status {
  opacity: 0.7;
  font-size: 0.9em;
}
.badge {
  font-size: 0.8em;
  padding: 2px 8px;
  border-radius: 999px;
  background: rgba(127, 127, 127, 0.2);
}
.editor {
  flex: 1;
  display: flex;
  min-height: 0;
}
.editor textarea {
  flex: 1;
  border: 0;
  padding: 12px;
  resize: none;
  font: inherit;
  background: transparent;
  color: inherit;
  outline: none;
}
.count {
  padding: 4px 12px;
  font-size: 0.85em;
  opacity: 0.7;
  border-top: 1px solid rgba(127, 127, 127, 0.3);
}
</wendro-file>
<wendro-file path="src/app.js">
(function () {
  const area = document.getElementById("text");
  const status = document.getElementById("status");
  const count = document.getElementById("count");
  let timer = null;

  function words(text) {
    const found = text.trim().match(/\S+/g);
    return found ? found.length : 0;
  }

  function showCount() {
    const n = words(area.value);
    count.textContent = n + (n === 1 ? " word" : " words");
  }

  async function save() {
    try {
      await wendro.storage.set("text", area.value);
      status.textContent = "Saved";
    } catch (err) {
      status.textContent = "Not saved: " + (err && err.message ? err.message : err);
    }
  }

  area.addEventListener("input", function () {
    status.textContent = "Editing…";
    showCount();
    clearTimeout(timer);
    timer = setTimeout(save, 300);
  });

  async function load() {
    try {
      const saved = await wendro.storage.get("text");
      if (typeof saved === "string") area.value = saved;
    } catch (err) {
      status.textContent = "Couldn't load: " + (err && err.message ? err.message : err);
    }
    showCount();
  }

  load();
})();
</wendro-file>
<wendro-file path="tests/smoke.json">
{
  "settle": 300,
  "steps": [
    {"expect": {"selector": ".toolbar .title", "text": "{NAME}"}},
    {"type": {"selector": "#text", "text": " fake words"}},
    {"expect": {"selector": "#text", "contains": "fake words"}},
    {"expect": {"selector": "#count", "contains": "words"}}
  ]
}
</wendro-file>
<wendro-note>A fake-mode text editor that autosaves with the SDK's storage.</wendro-note>
)FAKE";

// The three buttons cover a granted host, a host absent from the manifest's network list, and a
// fetch by the page itself. The smoke test clicks only the second and waits for "Refused: ", which
// is written in the catch branch, so it passes only if wendro.net.fetch rejects. Adding
// example.org to the list would defeat it. The third button's address is joined from parts and
// equals the first one's. titleOf treats a missing body as empty text and then gives "(no title)".
// The page has no textarea, so the Markdown script would return at once on it.
const std::string_view kFakeNetTestReply = R"FAKE(<wendro-file path="manifest.toml">
id = "{ID}"
name = "{NAME}"
version = "1.0.0"
icon = "🌐"
description = "A fake-mode app that fetches through the system"
entry = "src/index.html"
sdk = "1"

[window]
width = 720
height = 460
resizable = true

[permissions]
network = ["example.com"]
files = "own"
clipboard = false
</wendro-file>
<wendro-file path="src/index.html">
<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{NAME}</title>
<link rel="stylesheet" href="wendro://sdk/wendro.css">
</head>
<body>
<header class="toolbar">
  <strong>{NAME}</strong>
  <span class="spacer"></span>
  <span class="badge">fake mode</span>
</header>
<main style="padding: 12px">
  <p>
    <button id="granted">Fetch example.com</button>
    <button id="ungranted">Fetch example.org (not granted)</button>
    <button id="plain">Plain page fetch</button>
  </p>
  <pre id="output" style="white-space: pre-wrap">Press a button.</pre>
</main>
<script src="wendro://sdk/wendro.js"></script>
<script src="app.js"></script>
</body>
</html>
</wendro-file>
<wendro-file path="src/app.js">
(function () {
  const output = document.getElementById("output");

  function show(text) {
    output.textContent = text;
  }

  function titleOf(html) {
    const found = /<title[^>]*>([^<]*)<\/title>/i.exec(html || "");
    return found ? found[1].trim() : "(no title)";
  }

  async function throughSystem(url) {
    show("Fetching " + url + " …");
    try {
      const res = await wendro.net.fetch(url);
      show("HTTP " + res.status + "\nTitle: " + titleOf(res.body));
    } catch (err) {
      show("Refused: " + (err && err.message ? err.message : err));
    }
  }

  document.getElementById("granted").addEventListener("click", function () {
    throughSystem("https://example.com/");
  });
  document.getElementById("ungranted").addEventListener("click", function () {
    throughSystem("https://example.org/");
  });
  document.getElementById("plain").addEventListener("click", async function () {
    // A plain page-level fetch, which the window's policy is expected to block.
    const plainAddress = ["https:", "", "example.com", ""].join("/");
    show("Fetching " + plainAddress + " directly …");
    try {
      const res = await fetch(plainAddress);
      show("Direct fetch answered HTTP " + res.status);
    } catch (err) {
      show("Direct fetch blocked: " + (err && err.message ? err.message : err));
    }
  });
})();
</wendro-file>
<wendro-file path="tests/smoke.json">
{
  "settle": 300,
  "steps": [
    {"expect": {"selector": "#output", "text": "Press a button."}},
    {"click": "#ungranted"},
    {"expect": {"selector": "#output", "contains": "Refused: "}}
  ]
}
</wendro-file>
<wendro-note>A fake network test app.</wendro-note>
)FAKE";

// render() walks the lines with two flags, one for an open list and one for an open code fence. A
// fence closes the list first, so both are never open together, and whatever is open at the end is
// closed there. The result goes into innerHTML, so text is escaped before tags are added,
// ampersands first, or those of the new entities would be escaped again. Strong comes before
// emphasis, whose single-star rule would otherwise take the inner stars of a double pair. "###
// Plan" gives level 3; seven hashes make a paragraph. Typing while the pane is hidden renders
// nothing, so showing it calls update().
const std::string_view kFakeMarkdownScript = R"FAKE((function () {
  const area = document.querySelector("textarea");
  const toolbar = document.querySelector(".toolbar");
  if (!area || !toolbar) return;
  const container = area.parentElement;

  function escapeHtml(text) {
    return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  }

  function inline(text) {
    return escapeHtml(text)
      .replace(/`([^`]+)`/g, "<code>$1</code>")
      .replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>")
      .replace(/\*([^*]+)\*/g, "<em>$1</em>");
  }

  function render(source) {
    const lines = source.split("\n");
    const out = [];
    let inList = false;
    let inCode = false;
    const code = [];
    for (const line of lines) {
      if (line.trim().startsWith("```")) {
        if (inCode) {
          out.push("<pre><code>" + escapeHtml(code.join("\n")) + "</code></pre>");
          code.length = 0;
          inCode = false;
        } else {
          if (inList) { out.push("</ul>"); inList = false; }
          inCode = true;
        }
        continue;
      }
      if (inCode) { code.push(line); continue; }
      const heading = /^(#{1,6})\s+(.*)$/.exec(line);
      const bullet = /^\s*[-*]\s+(.*)$/.exec(line);
      if (bullet) {
        if (!inList) { out.push("<ul>"); inList = true; }
        out.push("<li>" + inline(bullet[1]) + "</li>");
        continue;
      }
      if (inList) { out.push("</ul>"); inList = false; }
      if (heading) {
        const level = heading[1].length;
        out.push("<h" + level + ">" + inline(heading[2]) + "</h" + level + ">");
      } else if (line.trim() !== "") {
        out.push("<p>" + inline(line) + "</p>");
      }
    }
    if (inCode) out.push("<pre><code>" + escapeHtml(code.join("\n")) + "</code></pre>");
    if (inList) out.push("</ul>");
    return out.join("\n");
  }

  const pane = document.createElement("div");
  pane.className = "markdown-preview";
  pane.style.display = "none";
  pane.style.flex = "1";
  pane.style.overflow = "auto";
  pane.style.padding = "12px";
  pane.style.borderLeft = "1px solid rgba(127, 127, 127, 0.3)";

  // The text area's container and the pane share one row: two columns while the pane shows.
  const split = document.createElement("div");
  split.className = "markdown-split";
  split.style.display = "flex";
  split.style.flex = "1";
  split.style.minHeight = "0";
  container.parentElement.insertBefore(split, container);
  split.appendChild(container);
  split.appendChild(pane);
  container.style.flex = "1";

  const button = document.createElement("button");
  button.textContent = "Preview";
  const spacer = toolbar.querySelector(".spacer");
  toolbar.insertBefore(button, spacer);

  let shown = false;
  function update() {
    if (shown) pane.innerHTML = render(area.value);
  }
  button.addEventListener("click", function () {
    shown = !shown;
    pane.style.display = shown ? "block" : "none";
    button.textContent = shown ? "Hide preview" : "Preview";
    update();
  });
  area.addEventListener("input", update);
})();
)FAKE";

// The panel goes above the word count if that is a direct child of the body, else at the end, and
// must be in the document before its parts are looked up by id. Submitting trims the text, ignores
// a blank one, and redraws before saving, so a new task shows without waiting for storage.
// preventDefault keeps the form from reloading the page. Each checkbox remembers its task's index,
// which holds because tasks are only added at the end, and a loaded list is redrawn. Loading drops
// entries without a string text. Task text is appended as a text node, so markup in it stays
// visible text.
const std::string_view kFakeChecklistScript = R"FAKE((function () {
  // A checklist under the page's main part: a form that adds a task on Enter, and the tasks,
  // kept with the SDK's storage under the key "checklist".
  const panel = document.createElement("section");
  panel.className = "checklist";
  panel.style.cssText =
    "padding: 8px 12px; border-top: 1px solid rgba(127, 127, 127, 0.3); " +
    "max-height: 40%; overflow: auto";
  panel.innerHTML =
    '<form id="checklist-form" class="row">' +
    '<input id="checklist-new" placeholder="Add a task" aria-label="New task" autocomplete="off">' +
    '<button type="submit">Add</button></form>' +
    '<p id="checklist-status" class="muted" hidden></p>' +
    '<ul id="checklist" style="list-style: none; padding: 0; margin: 6px 0 0"></ul>';
  const footer = document.getElementById("count");
  if (footer && footer.parentElement === document.body) document.body.insertBefore(panel, footer);
  else document.body.append(panel);

  const form = document.getElementById("checklist-form");
  const field = document.getElementById("checklist-new");
  const list = document.getElementById("checklist");
  const status = document.getElementById("checklist-status");
  let tasks = [];

  function showStatus(text) {
    status.textContent = text;
    status.hidden = !text;
  }

  function render() {
    list.replaceChildren();
    tasks.forEach(function (task, index) {
      const item = document.createElement("li");
      const label = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = !!task.done;
      box.addEventListener("change", function () {
        tasks[index].done = box.checked;
        save();
      });
      label.append(box, " ", task.text);
      item.append(label);
      list.append(item);
    });
  }

  async function save() {
    try {
      await wendro.storage.set("checklist", tasks);
      showStatus("");
    } catch (err) {
      showStatus("Couldn't save the checklist: " + (err && err.message ? err.message : err));
    }
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    const text = field.value.trim();
    if (!text) return;
    tasks.push({ text: text, done: false });
    field.value = "";
    render();
    save();
  });

  async function load() {
    try {
      const saved = await wendro.storage.get("checklist");
      if (Array.isArray(saved)) {
        tasks = saved.filter(function (t) { return t && typeof t.text === "string"; });
      }
    } catch (err) {
      showStatus("Couldn't load the checklist: " + (err && err.message ? err.message : err));
    }
    render();
  }

  load();
})();
)FAKE";

// The steps build on each other: the first puts text in the field, Enter submits the form around
// it, and the last two look at what the submit handler did, a new list item and an emptied field.
// The item is matched with "contains" because its label puts a space between the checkbox and the
// text. The change reply sends this under tests/smoke.json, the path that the creation replies use
// for their own test. Unlike the other texts here, it ends without a line end, which matters to
// code that puts a closing tag after it.
const std::string_view kFakeChecklistSmoke = R"FAKE({
  "settle": 300,
  "steps": [
    {"type": {"selector": "#checklist-new", "text": "Water the plants"}},
    {"key": "Enter"},
    {"expect": {"selector": "#checklist li", "contains": "Water the plants"}},
    {"expect": {"selector": "#checklist-new", "text": ""}}
  ]
})FAKE";

}  // namespace wendro::daemon::backends
