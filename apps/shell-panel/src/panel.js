// The panel: launcher button, open windows, running tasks, status and the clock. Everything it
// shows comes from the shell's pushes; it asks for nothing and keeps only what the pushes say.
const byId = (id) => document.getElementById(id);
const LIVE = ["running", "testing", "installing", "preview"];
const jobs = new Map();

function make(tag, text, attrs) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  Object.assign(node, attrs || {});
  return node;
}

function showError(message) {
  byId("error-text").textContent = message;
  byId("error").title = message;
  byId("error").hidden = !message;
}

// --- launcher -------------------------------------------------------------------------------
byId("apps-button").addEventListener("click", () => shellSend({ type: "launcher.toggle" }));
shellOn("launcher", ({ open }) => {
  byId("apps-button").setAttribute("aria-pressed", open ? "true" : "false");
});

// --- windows --------------------------------------------------------------------------------
shellOn("toplevels", ({ items }) => {
  const list = byId("windows");
  list.replaceChildren();
  for (const win of Array.isArray(items) ? items : []) {
    const title = win.title || win.app_id || "Window";
    const label = (win.icon ? win.icon + " " : "") + title;
    const button = make("button", label, { type: "button", title });
    button.setAttribute("aria-pressed", win.activated ? "true" : "false");
    if (win.minimized) button.classList.add("minimized");
    button.addEventListener("click", () => shellSend({ type: "toplevel.click", id: win.id }));
    const item = make("li");
    item.append(button);
    list.append(item);
  }
});

// --- tasks ----------------------------------------------------------------------------------
function jobLabel(job) {
  const who = job.name || job.app_id || "app";
  const words = { running: "working on", testing: "testing", installing: "installing",
                  preview: "ready to review:" };
  return (words[job.state] || job.state) + " " + who;
}

function renderJobs() {
  const list = byId("jobs");
  list.replaceChildren();
  for (const job of jobs.values()) {
    const item = make("li", undefined, { className: "job" });
    item.append(make("span", jobLabel(job), { className: "label", title: job.request || "" }));
    if (job.state === "preview") {
      const keep = make("button", "Accept", { type: "button", title: "Keep this change" });
      keep.addEventListener("click",
        () => shellSend({ type: "job.decide", id: job.id, accept: true }));
      const undo = make("button", "Reject", { type: "button", title: "Throw this change away" });
      undo.addEventListener("click",
        () => shellSend({ type: "job.decide", id: job.id, accept: false }));
      item.append(keep, undo);
    } else {
      const stop = make("button", "Stop", { type: "button", title: "Cancel this task" });
      stop.addEventListener("click", () => shellSend({ type: "job.cancel", id: job.id }));
      item.append(stop);
    }
    list.append(item);
  }
}

shellOn("job", ({ job }) => {
  if (!job || typeof job.id !== "number") return;
  // Only live jobs stay on the bar; finished ones are on the tasks panel.
  if (LIVE.includes(job.state)) jobs.set(job.id, job);
  else jobs.delete(job.id);
  renderJobs();
});

let usageText = "";
shellOn("tasks", ({ active, review, failed, done, count }) => {
  const button = byId("tasks");
  const parts = [];
  if (active) parts.push(active + " running");
  if (review) parts.push(review + " to review");
  if (failed) parts.push(failed + " failed");
  if (done) parts.push(done + " done");
  button.textContent = "Tasks" + (parts.length ? ": " + parts.join(", ") : "");
  button.classList.toggle("warn", failed > 0);
  button.title = "Tasks" + (usageText ? " — " + usageText : "");
  button.hidden = !count;
  // The shell may drop a job from its table without a last push; the counts are the truth.
  if (!active && !review && jobs.size) {
    jobs.clear();
    renderJobs();
  }
});
byId("tasks").addEventListener("click", () => shellSend({ type: "system.open", panel: "tasks" }));

shellOn("usage", ({ usage }) => {
  if (!usage || typeof usage !== "object") return;
  const cost = typeof usage.cost_usd === "number" ? "$" + usage.cost_usd.toFixed(2) : "";
  const calls = typeof usage.calls === "number" ? usage.calls + " model calls" : "";
  usageText = [usage.model, calls, cost].filter(Boolean).join(", ");
  byId("tasks").title = "Tasks" + (usageText ? " — " + usageText : "");
});

shellOn("updates", ({ count }) => {
  const button = byId("updates");
  button.textContent = count === 1 ? "1 update" : count + " updates";
  button.hidden = !(count > 0);
});
byId("updates").addEventListener("click",
  () => shellSend({ type: "system.open", panel: "updates" }));

// --- safe mode and errors -------------------------------------------------------------------
shellOn("safe-mode", ({ reason }) => {
  const button = byId("safe-mode");
  button.title = reason || "The desktop started in safe mode";
  button.hidden = false;
});
byId("safe-mode").addEventListener("click", () => shellSend({ type: "safe.show" }));

shellOn("error", ({ message }) => showError(String(message || "")));
byId("error-close").addEventListener("click", () => showError(""));

// --- status ---------------------------------------------------------------------------------
function setItem(id, text, title) {
  const button = byId(id);
  button.hidden = text === null;
  if (text === null) return;
  button.textContent = text;
  button.title = title;
  button.setAttribute("aria-label", title);
}

shellOn("tray", ({ tray }) => {
  const { network, sound, battery, brightness } = tray || {};
  if (!network) {
    setItem("network", null);
  } else if (network.connected) {
    const wifi = network.kind === "wifi";
    const name = network.connection || (wifi ? "Wi-Fi" : "Wired");
    const signal = typeof network.signal === "number" ? " " + network.signal + "%" : "";
    setItem("network", (wifi ? "📶" : "🖧") + signal, "Network: " + name + signal);
  } else {
    setItem("network", "⚠ Offline",
            network.wifi_enabled ? "Network: not connected" : "Network: Wi-Fi is off");
  }
  if (!sound) setItem("sound", null);
  else if (sound.muted) setItem("sound", "🔇", "Sound: muted");
  else setItem("sound", "🔊 " + sound.volume + "%", "Sound: " + sound.volume + "%");
  if (!battery) {
    setItem("battery", null);
  } else {
    const time = battery.time ? ", " + battery.time : "";
    const plug = battery.state === "charging" || battery.state === "fully-charged" ? "⚡" : "🔋";
    setItem("battery", plug + " " + battery.percent + "%",
            "Battery: " + battery.percent + "%, " + battery.state + time);
  }
  if (typeof brightness !== "number") setItem("brightness", null);
  else setItem("brightness", "☀ " + brightness + "%", "Brightness: " + brightness + "%");
});

shellOn("notifications", ({ unread, count, dnd }) => {
  const button = byId("notifications");
  button.textContent = (dnd ? "🔕" : "🔔") + (unread > 0 ? " " + unread : "");
  button.classList.toggle("badge", unread > 0);
  button.title = "Notifications: " + (unread > 0 ? unread + " new, " : "") + count + " in all" +
                 (dnd ? ", do not disturb" : "");
  button.setAttribute("aria-label", button.title);
});

for (const button of document.querySelectorAll("#tray button")) {
  button.addEventListener("click",
    () => shellSend({ type: "system.open", panel: button.dataset.panel }));
}

// --- clock ----------------------------------------------------------------------------------
const timeFormat = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
const dateFormat = new Intl.DateTimeFormat(undefined,
  { weekday: "long", year: "numeric", month: "long", day: "numeric" });

// One wake-up a minute, on the minute, so the panel costs nothing in between.
function tick() {
  const now = new Date();
  const clock = byId("clock");
  clock.textContent = timeFormat.format(now);
  clock.title = dateFormat.format(now);
  clock.dateTime = now.toISOString();
  setTimeout(tick, 60000 - (now.getSeconds() * 1000 + now.getMilliseconds()) + 50);
}
tick();

shellSend({ type: "ready" });
