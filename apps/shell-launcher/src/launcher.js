// The launcher: a Run box that opens an app by name or has a new one made from the words typed,
// and the list of installed apps. The shell shows and hides the window; this page only asks.
const byId = (id) => document.getElementById(id);
const box = byId("run-box");
let apps = [];

function make(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}

function showError(message) {
  byId("error").textContent = message || "";
  byId("error").hidden = !message;
}

function matches(app, words) {
  const text = [app.name, app.id, app.description].filter(Boolean).join(" ").toLowerCase();
  return words.every((word) => text.includes(word));
}

function render() {
  const words = box.value.toLowerCase().split(/\s+/).filter(Boolean);
  const list = byId("apps");
  list.replaceChildren();
  for (const app of apps.filter((a) => matches(a, words))) {
    const button = make("button");
    button.type = "button";
    button.title = app.name + " " + app.version + (app.modified ? " (changed)" : "");
    const text = make("span", undefined, "text");
    text.append(make("span", app.name, "name"));
    if (app.description) text.append(make("span", app.description, "description"));
    button.append(make("span", app.icon || "▫", "icon"), text);
    button.addEventListener("click", () => shellSend({ type: "launch", id: app.id }));
    const item = make("li");
    item.append(button);
    list.append(item);
  }
  byId("no-apps").hidden = list.children.length > 0 || apps.length === 0;
}

function appButtons() { return Array.from(document.querySelectorAll("#apps button")); }

byId("run-form").addEventListener("submit", (event) => {
  event.preventDefault();
  const request = box.value.trim();
  if (!request) {
    showError("Type the name of an app to run.");
    return;
  }
  shellSend({ type: "run", request });
});

box.addEventListener("input", () => { showError(""); render(); });

document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") {
    event.preventDefault();
    shellSend({ type: "launcher.close" });
    return;
  }
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  const buttons = appButtons();
  const at = buttons.indexOf(document.activeElement);
  event.preventDefault();
  if (event.key === "ArrowDown") {
    if (at < 0 && buttons.length) buttons[0].focus();
    else if (at >= 0 && at + 1 < buttons.length) buttons[at + 1].focus();
  } else if (at === 0) {
    box.focus();
  } else if (at > 0) {
    buttons[at - 1].focus();
  }
});

shellOn("apps", ({ items, error }) => {
  apps = Array.isArray(items) ? items : [];
  apps.sort((a, b) => String(a.name).localeCompare(String(b.name)));
  showError(error ? "Couldn't list the apps: " + error : "");
  render();
});

shellOn("launcher", ({ open }) => {
  // A fresh start each time it opens; what was typed before is gone with the last close.
  box.value = "";
  showError("");
  render();
  if (open) box.focus();
});

shellOn("status", ({ status }) => {
  const s = status || {};
  let text;
  if (s.problem) text = "New apps can't be made now: " + s.problem;
  else if (s.installed === false || s.logged_in === false) {
    text = "Sign in to make new apps (Settings → Creating apps).";
  } else if (s.model) text = "New apps are made by " + s.model + (s.plan ? " (" + s.plan + ")" : "") + ".";
  else text = "";
  byId("status").textContent = text;
});

render();
box.focus();
shellSend({ type: "ready" });
