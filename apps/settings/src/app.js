// The Settings app. Every daemon call goes through `ask`, which turns a refusal into text in the
// section's status line: nothing here may end as an unhandled rejection.
(function () {
  "use strict";

  var $ = function (id) { return document.getElementById(id); };

  function call(method, params) {
    if (!window.wendro) return Promise.reject(new Error("the SDK isn't loaded"));
    return window.wendro.call(method, params);
  }

  function say(statusId, text) {
    var el = $(statusId);
    if (el) el.textContent = text;
  }

  // Runs one call; on failure writes "{what}: {message}" into the status line and resolves to
  // null, so callers only ever see a value or null.
  function ask(statusId, what, method, params) {
    return call(method, params).then(function (value) {
      return value === undefined ? null : value;
    }, function (error) {
      say(statusId, what + ": " + (error && error.message ? error.message : String(error)));
      return null;
    });
  }

  // ---- sections ---------------------------------------------------------------------------
  var loaders = {};
  var loaded = {};

  function show(name) {
    var tabs = document.querySelectorAll(".tab");
    for (var i = 0; i < tabs.length; i++) {
      var on = tabs[i].getAttribute("data-section") === name;
      if (on) tabs[i].setAttribute("aria-current", "page");
      else tabs[i].removeAttribute("aria-current");
      $(tabs[i].getAttribute("data-section")).hidden = !on;
    }
    if (loaders[name] && !loaded[name]) {
      loaded[name] = true;
      loaders[name]();
    }
  }

  document.getElementById("nav").addEventListener("click", function (event) {
    var tab = event.target.closest(".tab");
    if (tab) show(tab.getAttribute("data-section"));
  });
  // Up and down move between sections, as in any list of tabs.
  document.getElementById("nav").addEventListener("keydown", function (event) {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    var tabs = Array.prototype.slice.call(document.querySelectorAll(".tab"));
    var at = tabs.indexOf(document.activeElement);
    if (at < 0) return;
    event.preventDefault();
    var next = tabs[(at + (event.key === "ArrowDown" ? 1 : tabs.length - 1)) % tabs.length];
    next.focus();
    show(next.getAttribute("data-section"));
  });

  // ---- the settings record ------------------------------------------------------------------
  // `record` is the last Settings record the daemon gave us. settings.set replaces the whole
  // record, so every change sends a copy of it with only the changed field altered.
  var record = null;
  var info = null;

  function copy(value) { return JSON.parse(JSON.stringify(value)); }

  function fillRecord() {
    if (!record) return;
    var modes = document.querySelectorAll("input[name=theme-mode]");
    for (var i = 0; i < modes.length; i++) modes[i].checked = modes[i].value === record.theme.mode;
    $("theme-accent").value = /^#[0-9a-fA-F]{6}$/.test(record.theme.accent)
      ? record.theme.accent.toLowerCase() : "#6d4aff";
    $("lock-after").value = record.lock_after_minutes;
    $("screen-off-after").value = record.screen_off_after_minutes;
    $("keyboard-layout").value = record.keyboard_layout;
    $("do-not-disturb").checked = !!record.do_not_disturb;
    $("model").value = record.model || "";
    $("effort").value = record.effort || "";
    $("pause-above").value = Math.round(record.pause_above * 100);
  }

  function setRecordControls(on) {
    var sets = document.querySelectorAll(".needs-record");
    for (var i = 0; i < sets.length; i++) sets[i].disabled = !on;
  }

  // The record is read again just before each change, so that a change made elsewhere in the
  // meantime (the panel's do-not-disturb, say) is not undone by this one. `alter` returns a
  // text when the control's value can't be sent; nothing is sent then.
  function change(statusId, label, alter) {
    if (!record) return;
    say(statusId, "Saving…");
    call("settings.get").then(function (got) {
      info = got;
      record = got.settings;
      showInfo();
      var next = copy(record);
      var problem = alter(next);
      if (problem) {
        say(statusId, problem);
        fillRecord();
        return;
      }
      return ask(statusId, "Couldn't save " + label, "settings.set", { settings: next }).then(function (stored) {
        if (stored && typeof stored === "object") {
          record = stored;
          say(statusId, "Saved.");
        }
        // Saved or refused, the controls show what the daemon holds.
        fillRecord();
      });
    }, function (error) {
      say(statusId, "Couldn't save " + label + ": " + error.message);
      fillRecord();
    });
  }

  function bind(id, statusId, label, alter) {
    $(id).addEventListener("change", function () {
      var el = $(id);
      change(statusId, label, function (next) { alter(next, el); });
    });
  }

  ["theme-light", "theme-dark", "theme-system"].forEach(function (id) {
    bind(id, "appearance-status", "the theme", function (s, el) { s.theme.mode = el.value; });
  });
  bind("theme-accent", "appearance-status", "the accent colour",
       function (s, el) { s.theme.accent = el.value; });
  bind("lock-after", "desktop-status", "the lock time", function (s, el) {
    var v = minutes(el.value);
    if (v === null) return "Type a whole number of minutes from 0 to 1440.";
    s.lock_after_minutes = v;
  });
  bind("screen-off-after", "desktop-status", "the screen-off time", function (s, el) {
    var v = minutes(el.value);
    if (v === null) return "Type a whole number of minutes from 0 to 1440.";
    s.screen_off_after_minutes = v;
  });
  bind("keyboard-layout", "desktop-status", "the keyboard layout",
       function (s, el) { s.keyboard_layout = el.value.trim(); });
  bind("do-not-disturb", "desktop-status", "do not disturb",
       function (s, el) { s.do_not_disturb = el.checked; });
  bind("model", "models-status", "the model", function (s, el) {
    var v = el.value.trim();
    s.model = v === "" ? null : v;
  });
  bind("effort", "models-status", "the effort",
       function (s, el) { s.effort = el.value === "" ? null : el.value; });
  bind("pause-above", "models-status", "the pause limit", function (s, el) {
    var v = el.value.trim() === "" ? NaN : Number(el.value);
    if (!isFinite(v) || v < 0 || v > 100) return "Type a percentage from 0 to 100.";
    s.pause_above = v / 100;
  });

  function minutes(text) {
    if (String(text).trim() === "") return null;
    var v = Number(text);
    return isFinite(v) && Math.floor(v) === v && v >= 0 && v <= 1440 ? v : null;
  }

  // ---- what settings.get reports besides the record ----------------------------------------
  function showInfo() {
    if (!info) return;
    var backend = info.backend_mode === "auto" ? info.backend + " (chosen automatically)" : info.backend;
    var defaults = info.defaults || {};
    $("backend-line").textContent = "Backend: " + backend +
      (defaults.model ? "; its own model is " + defaults.model : "") +
      (defaults.effort ? " at " + defaults.effort + " effort" : "");
    $("model").placeholder = defaults.model || "the backend's own model";
    var u = info.usage || {};
    var t = u.tokens || {};
    $("usage-line").textContent = (u.calls || 0) + " model calls, " +
      (t.input || 0) + " input and " + (t.output || 0) + " output tokens, " +
      (t.cache_read || 0) + " read from the cache, " + (t.cache_write || 0) + " written to it; " +
      "cost so far $" + Number(u.cost_usd || 0).toFixed(2) + ".";
    $("api-key-line").textContent = info.api_key_set
      ? "An API key is set. Saving a new one replaces it."
      : "No API key is set.";
    $("updates-line").textContent = info.updates === 1
      ? "1 software update is waiting."
      : (info.updates || 0) + " software updates are waiting.";
    $("open-install").hidden = !info.live;
    showClaude(info.claude);
  }

  function showClaude(claude) {
    if (!claude) return;
    var setup = claude.setup || { state: "idle", message: "" };
    var parts = [];
    parts.push(claude.installed ? "Claude Code is installed" : "Claude Code is not installed");
    parts.push(claude.signed_in ? "signed in." : "not signed in.");
    var line = parts.join(", ");
    if (setup.state !== "idle" && setup.message) line += " " + setup.message;
    $("claude-line").textContent = line;
    $("claude-setup").disabled = !claude.available || setup.state === "installing" ||
      setup.state === "signing-in";
    if (!claude.available) say("claude-status", "Claude Code setup is turned off on this system.");
    watchSetup(setup.state === "installing" || setup.state === "signing-in");
  }

  // While a setup runs, its progress is re-read through settings.get.
  var setupTimer = null;
  function watchSetup(running) {
    if (running && !setupTimer) {
      setupTimer = setInterval(function () {
        ask("claude-status", "Couldn't read the setup progress", "settings.get").then(function (got) {
          if (got) {
            info = got;
            showInfo();
          }
        });
      }, 2000);
    } else if (!running && setupTimer) {
      clearInterval(setupTimer);
      setupTimer = null;
    }
  }

  function loadSettings() {
    return call("settings.get").then(function (got) {
      info = got;
      record = got.settings;
      fillRecord();
      setRecordControls(true);
      showInfo();
      say("load-status", "");
    }, function (error) {
      setRecordControls(false);
      say("load-status", "Couldn't read the settings: " + error.message);
    });
  }

  // ---- API key ------------------------------------------------------------------------------
  // The key lives only in the password field until it is sent; the field is emptied whether
  // or not the daemon took it, and the page only ever shows api_key_set.
  function sendKey(key, statusId, done) {
    ask(statusId, "Couldn't change the key", "settings.api_key", { key: key }).then(function (reply) {
      if (reply) {
        keyReply(reply);
        say(statusId, done + (reply.api_key_set ? " A key is set." : " No key is set."));
      }
    });
  }
  function keyReply(reply) {
    if (!info) return;
    info.api_key_set = !!reply.api_key_set;
    info.backend = reply.backend || info.backend;
    showInfo();
  }

  $("api-key-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var field = $("api-key");
    var key = field.value.trim();
    field.value = "";
    if (key === "") {
      say("api-key-status", "Type or paste a key first (Remove key removes the stored one).");
      return;
    }
    sendKey(key, "api-key-status", "Saved.");
  });
  $("api-key-remove").addEventListener("click", function () {
    $("api-key").value = "";
    if (info && !info.api_key_set) {
      say("api-key-status", "No key is set, so there is nothing to remove.");
      return;
    }
    ask("api-key-status", "Couldn't remove the key", "settings.api_key", { key: "" }).then(function (reply) {
      if (!reply) return;
      keyReply(reply);
      // The daemon's environment may still supply a key, which no page can remove.
      say("api-key-status", reply.api_key_set
        ? "The stored key is gone, but a key from the environment (ANTHROPIC_API_KEY) is still in use."
        : "Removed. No key is set.");
    });
  });

  // ---- Claude Code ----------------------------------------------------------------------------
  $("claude-setup").addEventListener("click", function () {
    say("claude-status", "Starting…");
    ask("claude-status", "Couldn't start the setup", "settings.claude_setup").then(function (status) {
      if (status) {
        say("claude-status", "");
        if (info) info.claude = status;
        showClaude(status);
      }
    });
  });
  $("claude-code-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var field = $("claude-code");
    var code = field.value.trim();
    if (code === "") {
      say("claude-status", "Paste the code from the sign-in page first.");
      return;
    }
    ask("claude-status", "Couldn't send the code", "settings.claude_code", { code: code })
      .then(function (status) {
        if (status) {
          field.value = "";
          say("claude-status", "Code sent.");
          showClaude(status);
        }
      });
  });

  // ---- system windows -------------------------------------------------------------------------
  function opener(buttonId, statusId, method, what) {
    $(buttonId).addEventListener("click", function () {
      ask(statusId, "Couldn't open " + what, method).then(function (reply) {
        if (reply) say(statusId, "Opened " + what + ".");
      });
    });
  }
  opener("open-updates", "updates-status", "settings.updates", "Software updates");
  opener("open-updates-2", "system-status", "settings.updates", "Software updates");
  opener("open-users", "system-status", "settings.users", "Users");
  opener("open-install", "system-status", "settings.install_disk", "Install to disk");

  // ---- time zone ------------------------------------------------------------------------------
  var zones = [];
  function showZones() {
    var list = $("tz-list");
    var wanted = $("tz-search").value.trim().toLowerCase();
    var keep = list.value;
    list.textContent = "";
    var shown = 0;
    for (var i = 0; i < zones.length; i++) {
      if (wanted && zones[i].toLowerCase().indexOf(wanted) < 0) continue;
      var option = document.createElement("option");
      option.value = zones[i];
      option.textContent = zones[i];
      list.appendChild(option);
      shown++;
    }
    if (keep) list.value = keep;
    if (!list.value && list.options.length) list.selectedIndex = 0;
    say("tz-status", zones.length ? shown + " of " + zones.length + " time zones" : "");
  }
  // The daemon answers with an empty zone and an empty list when timedatectl is missing or
  // fails; the page says so instead of showing an empty list.
  function timeControls(on) { $("tz-controls").hidden = !on; }
  loaders.time = function () {
    ask("tz-status", "Couldn't list the time zones", "settings.timezones").then(function (reply) {
      if (!reply) return;
      zones = reply.zones || [];
      var current = reply.current || "";
      if (!current && !zones.length) {
        $("tz-current").textContent = "The time zone can't be shown or changed here: the system's " +
          "time settings (timedatectl) gave no answer.";
        timeControls(false);
        say("tz-status", "");
        return;
      }
      timeControls(zones.length > 0);
      $("tz-current").textContent = current ? "Current time zone: " + current
        : "The current time zone is unknown: timedatectl didn't name it.";
      showZones();
      if (!zones.length) {
        say("tz-status", "The system gave no list of time zones (timedatectl list-timezones), " +
          "so the time zone can't be changed here.");
      }
      if (current) $("tz-list").value = current;
    });
  };
  $("tz-search").addEventListener("input", showZones);
  $("tz-search").addEventListener("keydown", function (event) {
    if (event.key === "Enter") $("tz-set").click();
    if (event.key === "ArrowDown") $("tz-list").focus();
  });
  $("tz-set").addEventListener("click", function () {
    var tz = $("tz-list").value;
    if (!tz) {
      say("tz-status", "Choose a time zone from the list first.");
      return;
    }
    ask("tz-status", "Couldn't set the time zone", "settings.set_timezone", { tz: tz }).then(function (reply) {
      if (reply) {
        $("tz-current").textContent = "Current time zone: " + reply.current;
        say("tz-status", "The time zone is now " + reply.current + ".");
      }
    });
  });

  // ---- displays -------------------------------------------------------------------------------
  var outputs = [];
  var TRANSFORMS = ["normal", "90", "180", "270", "flipped", "flipped-90", "flipped-180", "flipped-270"];
  var SCALES = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3];

  function modeText(m) {
    return m.width + " × " + m.height + (m.refresh > 0 ? " at " + m.refresh + " Hz" : "");
  }

  function showOutputs() {
    var list = $("display-list");
    list.textContent = "";
    if (!outputs.length) {
      list.textContent = "No displays reported.";
      return;
    }
    outputs.forEach(function (out, index) {
      var cur = out.current;
      var card = document.createElement("fieldset");
      card.className = "card stack";
      var legend = document.createElement("legend");
      legend.textContent = out.description + " (" + cur.name + ")";
      card.appendChild(legend);

      var on = document.createElement("input");
      on.type = "checkbox";
      on.checked = !!cur.enabled;
      on.id = "display-on-" + index;
      card.appendChild(labelled(on, "On", true));

      var mode = document.createElement("select");
      mode.id = "display-mode-" + index;
      out.modes.forEach(function (m, at) {
        var option = document.createElement("option");
        option.value = String(at);
        option.textContent = modeText(m) + (m.preferred ? " (preferred)" : "");
        if (cur.mode && m.width === cur.mode.width && m.height === cur.mode.height &&
            m.refresh === cur.mode.refresh) option.selected = true;
        mode.appendChild(option);
      });
      card.appendChild(labelled(mode, "Resolution"));

      var scale = document.createElement("select");
      scale.id = "display-scale-" + index;
      var scales = SCALES.slice();
      if (scales.indexOf(cur.scale) < 0) scales.push(cur.scale);
      scales.sort(function (a, b) { return a - b; }).forEach(function (s) {
        var option = document.createElement("option");
        option.value = String(s);
        option.textContent = Math.round(s * 100) + " %";
        option.selected = s === cur.scale;
        scale.appendChild(option);
      });
      card.appendChild(labelled(scale, "Scale"));

      var turn = document.createElement("select");
      turn.id = "display-transform-" + index;
      TRANSFORMS.forEach(function (t) {
        var option = document.createElement("option");
        option.value = t;
        option.textContent = t === "normal" ? "Not rotated" : t;
        option.selected = t === cur.transform;
        turn.appendChild(option);
      });
      card.appendChild(labelled(turn, "Rotation"));
      list.appendChild(card);
    });
  }

  function labelled(control, text, after) {
    var label = document.createElement("label");
    label.className = "row";
    if (after) {
      label.appendChild(control);
      label.appendChild(document.createTextNode(" " + text));
    } else {
      label.appendChild(document.createTextNode(text + " "));
      label.appendChild(control);
    }
    return label;
  }

  function wantedLayout() {
    return outputs.map(function (out, index) {
      var modeAt = $("display-mode-" + index).value;
      var m = modeAt === "" ? null : out.modes[Number(modeAt)];
      return {
        name: out.current.name,
        enabled: $("display-on-" + index).checked,
        mode: m ? { width: m.width, height: m.height, refresh: m.refresh } : null,
        scale: Number($("display-scale-" + index).value),
        transform: $("display-transform-" + index).value
      };
    });
  }

  var countdown = null;
  function stopCountdown() {
    if (countdown) clearInterval(countdown);
    countdown = null;
    $("display-pending").hidden = true;
  }
  function startCountdown(seconds) {
    stopCountdown();
    var left = seconds;
    $("display-pending").hidden = false;
    var tick = function () {
      $("display-countdown").textContent = "Keep these display settings? They go back in " +
        left + (left === 1 ? " second." : " seconds.");
    };
    tick();
    countdown = setInterval(function () {
      left--;
      if (left <= 0) {
        stopCountdown();
        say("display-status", "Not kept: the earlier layout is back.");
        loadDisplays();
        return;
      }
      tick();
    }, 1000);
  }

  function loadDisplays() {
    return ask("display-status", "Couldn't read the displays", "settings.displays").then(function (reply) {
      if (!reply) return;
      outputs = reply.outputs || [];
      showOutputs();
      if (!reply.pending) stopCountdown();
    });
  }
  loaders.displays = loadDisplays;
  $("display-reload").addEventListener("click", function () { say("display-status", ""); loadDisplays(); });
  $("display-apply").addEventListener("click", function () {
    if (!outputs.length) {
      say("display-status", "There are no displays to change.");
      return;
    }
    ask("display-status", "Couldn't apply the layout", "settings.displays_apply", { outputs: wantedLayout() })
      .then(function (reply) {
        if (reply && reply.pending) {
          say("display-status", "");
          startCountdown(reply.revert_after || 15);
        }
      });
  });
  $("display-keep").addEventListener("click", function () {
    ask("display-status", "Couldn't keep the layout", "settings.displays_keep").then(function (reply) {
      stopCountdown();
      if (reply) say("display-status", "Kept.");
      loadDisplays();
    });
  });
  $("display-revert").addEventListener("click", function () {
    ask("display-status", "Couldn't revert", "settings.displays_revert").then(function (reply) {
      stopCountdown();
      if (reply) say("display-status", "Reverted.");
      loadDisplays();
    });
  });

  // ---- apps -----------------------------------------------------------------------------------
  var confirmDialog = $("confirm");
  // Resolves true only when the user chose the confirming button.
  function confirmAction(text, okLabel) {
    return new Promise(function (resolve) {
      $("confirm-text").textContent = text;
      $("confirm-ok").textContent = okLabel;
      var done = function () {
        confirmDialog.removeEventListener("close", done);
        resolve(confirmDialog.returnValue === "ok");
      };
      confirmDialog.returnValue = "";
      confirmDialog.addEventListener("close", done);
      confirmDialog.showModal();
      $("confirm-cancel").focus();
    });
  }

  function appButton(label, cls, handler) {
    var b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    if (cls) b.className = cls;
    b.addEventListener("click", handler);
    return b;
  }

  function showApps(apps) {
    var list = $("app-list");
    list.textContent = "";
    apps.forEach(function (app) {
      var item = document.createElement("li");
      item.className = "card row app";
      item.setAttribute("data-app", app.id);
      var text = document.createElement("div");
      text.className = "grow";
      var name = document.createElement("strong");
      name.textContent = (app.icon ? app.icon + " " : "") + app.name;
      text.appendChild(name);
      var detail = document.createElement("div");
      detail.className = "muted";
      detail.textContent = "version " + app.version +
        (app.builtin ? (app.modified ? ", built in, changed by you" : ", built in") : ", made by you");
      text.appendChild(detail);
      item.appendChild(text);
      if (!app.builtin) {
        item.appendChild(appButton("Delete…", "danger delete", function () { deleteApp(app); }));
      } else if (app.modified) {
        item.appendChild(appButton("Reset…", "reset", function () { resetApp(app); }));
      }
      list.appendChild(item);
    });
    if (!apps.length) list.textContent = "No apps.";
  }

  function loadApps() {
    return ask("apps-status", "Couldn't list the apps", "settings.apps").then(function (apps) {
      if (apps) showApps(apps);
    });
  }
  loaders.apps = loadApps;

  function deleteApp(app) {
    confirmAction("Delete " + app.name + "? Its history and data go with it.", "Delete")
      .then(function (yes) {
        if (!yes) {
          say("apps-status", "Nothing was deleted.");
          return;
        }
        ask("apps-status", "Couldn't delete " + app.name, "settings.delete_app", { id: app.id })
          .then(function (reply) {
            if (reply) say("apps-status", "Deleted " + app.name + ".");
            loadApps();
          });
      });
  }

  function resetApp(app) {
    confirmAction("Reset " + app.name + " to the stock version? Your changes to it are undone.", "Reset")
      .then(function (yes) {
        if (!yes) {
          say("apps-status", "Nothing was reset.");
          return;
        }
        ask("apps-status", "Couldn't reset " + app.name, "settings.reset_app", { id: app.id })
          .then(function (reply) {
            if (reply) say("apps-status", "Reset " + app.name + (reply.version ? " to version " + reply.version : "") + ".");
            loadApps();
          });
      });
  }

  // ---- start ----------------------------------------------------------------------------------
  if (window.wendro && typeof window.wendro.on === "function") {
    // A theme changed elsewhere shows here too.
    window.wendro.on("theme", function (event) {
      if (record && event.theme) {
        record.theme = event.theme;
        fillRecord();
      }
    });
  }
  loadSettings();
})();
