// Files: browse the user's Documents folder, make folders, rename, delete after a confirmation,
// preview through wendro://documents/ and open a file with the app that handles it. Every
// refusal shows in the status line; no call is left to reject unhandled.
(function () {
  "use strict";

  var $ = function (id) { return document.getElementById(id); };
  var here = "";        // the folder shown, relative to Documents ("" is Documents itself)
  var entries = [];
  var selected = null;  // the FileEntry shown in the preview
  var nameAction = null;

  function call(method, params) {
    if (!window.wendro) return Promise.reject(new Error("the SDK isn't loaded"));
    return window.wendro.call(method, params);
  }
  // The whole text is also the tooltip: the line may wrap a long name where the table cuts it.
  function say(text) {
    $("status").textContent = text;
    $("status").title = text;
  }
  // A name as the page's own sentences show it: a very long one is cut, its end kept, so that
  // the sentence around it stays readable.
  function shortName(name) {
    var chars = Array.from(name);
    return chars.length <= 60 ? name : chars.slice(0, 44).join("") + "…" + chars.slice(-12).join("");
  }
  // The daemon passes a failed system call on in the system's words with its number, "File exists
  // (os error 17)". A person reads a sentence: the common failures in plain words, any other
  // with the system's own words and without the number.
  var PLAIN = {
    1: "you aren't allowed to change that",
    13: "you aren't allowed to change that",
    17: "{name} already exists",
    20: "part of the path isn't a folder",
    28: "the disk is full",
    30: "the disk can only be read, not changed",
    36: "the name is too long",
    39: "the folder isn't empty",
    122: "your disk space allowance is used up"
  };
  function reason(error, name) {
    var text = error && error.message ? String(error.message) : String(error);
    var m = /^(.*?)\s*\(os error (\d+)\)$/.exec(text);
    if (!m) return text;
    var plain = PLAIN[Number(m[2])];
    return plain ? plain.replace("{name}", name) : m[1];
  }
  // One call; a refusal becomes "{what}: {reason}" in the status line and resolves to null.
  // `name` is the file or folder the call is about, for the plain reasons that name it.
  function ask(what, method, params, name) {
    return call(method, params).then(function (value) {
      return value === undefined ? null : value;
    }, function (error) {
      say(what + ": " + reason(error, name || ""));
      return null;
    });
  }

  function join(folder, name) { return folder ? folder + "/" + name : name; }
  function parent(path) {
    var at = path.lastIndexOf("/");
    return at < 0 ? "" : path.slice(0, at);
  }
  function documentUrl(path) {
    return "wendro://documents/" + path.split("/").map(encodeURIComponent).join("/");
  }
  function sizeText(entry) {
    if (entry.dir) return "";
    var n = entry.size;
    if (n < 1024) return n + " B";
    if (n < 1048576) return (n / 1024).toFixed(1) + " KB";
    if (n < 1073741824) return (n / 1048576).toFixed(1) + " MB";
    return (n / 1073741824).toFixed(1) + " GB";
  }
  function timeText(ms) { return ms ? new Date(ms).toLocaleString() : ""; }

  // ---- listing ---------------------------------------------------------------------------
  function showCrumbs() {
    var crumbs = $("crumbs");
    crumbs.textContent = "";
    var parts = here ? here.split("/") : [];
    var add = function (label, path, last) {
      var b = document.createElement("button");
      b.type = "button";
      b.className = "crumb";
      b.textContent = label;
      b.title = label;
      if (last) b.setAttribute("aria-current", "location");
      b.addEventListener("click", function () { go(path); });
      crumbs.appendChild(b);
    };
    add("Documents", "", parts.length === 0);
    for (var i = 0; i < parts.length; i++) {
      crumbs.appendChild(document.createTextNode(" / "));
      add(parts[i], parts.slice(0, i + 1).join("/"), i === parts.length - 1);
    }
    $("up").disabled = here === "";
  }

  function button(label, cls, handler) {
    var b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    if (cls) b.className = cls;
    b.addEventListener("click", handler);
    return b;
  }

  function showEntries(emptyText) {
    var body = $("entries");
    body.textContent = "";
    // Folders first, then by name; the daemon sorts the same way, this keeps it so.
    entries.sort(function (a, b) {
      if (a.dir !== b.dir) return a.dir ? -1 : 1;
      return a.name.toLowerCase() < b.name.toLowerCase() ? -1 : a.name.toLowerCase() > b.name.toLowerCase() ? 1 : 0;
    });
    entries.forEach(function (entry) {
      var row = document.createElement("tr");
      row.setAttribute("data-path", entry.path);
      row.className = entry.dir ? "folder" : "file";
      var name = document.createElement("td");
      var open = button((entry.dir ? "📁 " : "📄 ") + entry.name, "name", function () {
        if (entry.dir) go(entry.path);
        else select(entry);
      });
      open.title = entry.name;
      open.addEventListener("dblclick", function () { if (!entry.dir) openWith(entry, null); });
      open.addEventListener("keydown", function (event) {
        if (event.key === "Delete") { event.preventDefault(); confirmDelete(entry); }
        if (event.key === "F2") { event.preventDefault(); startRename(entry); }
      });
      name.appendChild(open);
      row.appendChild(name);
      var size = document.createElement("td");
      size.textContent = sizeText(entry);
      row.appendChild(size);
      var when = document.createElement("td");
      when.textContent = timeText(entry.modified);
      row.appendChild(when);
      var actions = document.createElement("td");
      actions.className = "actions";
      actions.appendChild(button("Rename", "rename", function () { startRename(entry); }));
      actions.appendChild(button("Delete", "danger delete", function () { confirmDelete(entry); }));
      row.appendChild(actions);
      body.appendChild(row);
    });
    if (!entries.length) {
      var row = document.createElement("tr");
      var cell = document.createElement("td");
      cell.colSpan = 4;
      cell.className = "muted";
      cell.textContent = emptyText || "This folder is empty.";
      row.appendChild(cell);
      body.appendChild(row);
    }
  }

  function load() {
    showCrumbs();
    var folder = here ? here.slice(here.lastIndexOf("/") + 1) : "Documents";
    return ask("Couldn't list " + shortName(folder), "documents.list", { path: here }, folder)
      .then(function (list) {
        if (!list) {
          entries = [];
          showEntries("Nothing to show.");
          return;
        }
        entries = list;
        showEntries();
        if (selected && !entries.some(function (e) { return e.path === selected.path; })) hidePreview();
      });
  }

  function go(path) {
    here = path;
    hidePreview();
    say("");
    load().then(function () {
      var first = document.querySelector("#entries button.name");
      if (first) first.focus();
    });
  }

  // ---- preview and opening -------------------------------------------------------------------
  function hidePreview() {
    selected = null;
    $("preview").hidden = true;
    $("preview-body").textContent = "";
    $("handlers").hidden = true;
  }

  function decodeUtf8(base64) {
    var bytes = atob(base64);
    var array = new Uint8Array(bytes.length);
    for (var i = 0; i < bytes.length; i++) array[i] = bytes.charCodeAt(i);
    return new TextDecoder("utf-8").decode(array);
  }

  function select(entry) {
    selected = entry;
    $("preview").hidden = false;
    $("handlers").hidden = true;
    $("preview-name").textContent = entry.name;
    $("preview-meta").textContent = (entry.mime || "file") + ", " + sizeText(entry) +
      (entry.modified ? ", changed " + timeText(entry.modified) : "");
    var body = $("preview-body");
    body.textContent = "";
    var mime = entry.mime || "";
    var el = null;
    if (mime.indexOf("image/") === 0) {
      el = document.createElement("img");
      el.alt = entry.name;
    } else if (mime.indexOf("video/") === 0) {
      el = document.createElement("video");
      el.controls = true;
    } else if (mime.indexOf("audio/") === 0) {
      el = document.createElement("audio");
      el.controls = true;
    }
    if (el) {
      el.src = documentUrl(entry.path);
      el.addEventListener("error", function () {
        body.textContent = "Couldn't show a preview of " + shortName(entry.name) + ".";
      });
      body.appendChild(el);
    } else if (mime.indexOf("text/") === 0 || mime === "application/json") {
      // Only the beginning of a long text is shown.
      ask("Couldn't read " + shortName(entry.name), "documents.read",
          { path: entry.path, offset: 0, length: 65536 }, entry.name)
        .then(function (reply) {
          if (!reply || selected !== entry) return;
          var pre = document.createElement("pre");
          pre.textContent = decodeUtf8(reply.data) + (reply.size > reply.length ? "\n…" : "");
          body.appendChild(pre);
        });
    } else {
      body.textContent = "No preview for this kind of file.";
    }
  }

  function openWith(entry, appId) {
    var params = { path: entry.path };
    if (appId) params.app = appId;
    var name = shortName(entry.name);
    say("Opening " + name + "…");
    ask("Couldn't open " + name, "intents.open", params, entry.name).then(function (reply) {
      if (!reply) return;
      say(reply.installer ? "Opened the package installer for " + name + "." : "Opened " + name + ".");
    });
  }

  $("open").addEventListener("click", function () { if (selected) openWith(selected, null); });
  $("open-with").addEventListener("click", function () {
    var entry = selected;
    if (!entry) return;
    ask("Couldn't find apps for " + shortName(entry.name), "intents.handlers", { path: entry.path }, entry.name)
      .then(function (list) {
        if (!list || selected !== entry) return;
        var box = $("handlers");
        box.textContent = "";
        if (!list.length) {
          box.textContent = "No app opens " + shortName(entry.name) + ".";
        }
        list.forEach(function (handler) {
          box.appendChild(button((handler.icon ? handler.icon + " " : "") + handler.name, "handler", function () {
            box.hidden = true;
            openWith(entry, handler.id);
          }));
        });
        box.hidden = false;
        var first = box.querySelector("button");
        if (first) first.focus();
      });
  });

  // ---- new folder and rename -----------------------------------------------------------------
  function startName(label, okLabel, value, action) {
    nameAction = action;
    $("name-label").textContent = label;
    $("name-ok").textContent = okLabel;
    $("name-input").value = value;
    $("name-form").hidden = false;
    $("name-input").focus();
    $("name-input").select();
  }
  function endName() {
    nameAction = null;
    $("name-form").hidden = true;
  }
  // The system's limit for one name is 255 bytes; an accented letter takes two of them.
  var MAX_NAME_BYTES = 255;
  function checkName(name) {
    if (!name) return "Type a name first.";
    if (name.indexOf("/") >= 0) return "A name can't contain \"/\".";
    if (name === "." || name === "..") return "That name is not allowed.";
    if (name.charAt(0) === ".") return "Names that begin with \".\" are hidden; choose another.";
    if (new TextEncoder().encode(name).length > MAX_NAME_BYTES) {
      return "That name is too long: a name can have at most 255 bytes, and an accented letter takes two.";
    }
    return "";
  }
  $("new-folder").addEventListener("click", function () {
    startName("New folder name", "Create", "", function (name) {
      var shown = shortName(name);
      return ask("Couldn't create " + shown, "documents.mkdir", { path: join(here, name) }, shown)
        .then(function (made) {
          if (made) say("Created " + shown + ".");
          return made;
        });
    });
  });
  function startRename(entry) {
    var old = shortName(entry.name);
    startName("New name for " + old, "Rename", entry.name, function (name) {
      if (name === entry.name) return Promise.resolve(true);
      return ask("Couldn't rename " + old, "documents.rename",
                 { from: entry.path, to: join(parent(entry.path), name) }, shortName(name))
        .then(function (moved) {
          if (moved) say("Renamed " + old + " to " + shortName(name) + ".");
          return moved;
        });
    });
  }
  $("name-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var name = $("name-input").value.trim();
    var problem = checkName(name);
    if (problem) {
      say(problem);
      return;
    }
    var action = nameAction;
    if (!action) return;
    action(name).then(function (ok) {
      if (ok) {
        endName();
        load();
      }
    });
  });
  // What the form said (a refused name) is about the form: it goes with it.
  function cancelName() {
    endName();
    say("");
  }
  $("name-cancel").addEventListener("click", cancelName);
  $("name-input").addEventListener("keydown", function (event) {
    if (event.key === "Escape") { event.preventDefault(); cancelName(); }
  });

  // ---- delete --------------------------------------------------------------------------------
  var dialog = $("confirm");
  function confirmDelete(entry) {
    var name = shortName(entry.name);
    $("confirm-text").textContent = entry.dir
      ? "Delete the folder " + name + " and everything in it? This can't be undone."
      : "Delete " + name + "? This can't be undone.";
    dialog.returnValue = "";
    var done = function () {
      dialog.removeEventListener("close", done);
      if (dialog.returnValue !== "ok") {
        say("Nothing was deleted.");
        return;
      }
      ask("Couldn't delete " + name, "documents.delete", { path: entry.path }, name).then(function (ok) {
        if (ok) say("Deleted " + name + ".");
        if (selected && selected.path === entry.path) hidePreview();
        load();
      });
    };
    dialog.addEventListener("close", done);
    dialog.showModal();
    $("confirm-cancel").focus();
  }

  // ---- keys and start ------------------------------------------------------------------------
  $("up").addEventListener("click", function () { if (here) go(parent(here)); });
  $("refresh").addEventListener("click", function () { say(""); load(); });
  document.addEventListener("keydown", function (event) {
    var typing = event.target && (event.target.tagName === "INPUT" || event.target.tagName === "TEXTAREA");
    if (typing || dialog.open) return;
    if (event.key === "Backspace" && here) { event.preventDefault(); go(parent(here)); }
    if (event.key === "F5") { event.preventDefault(); load(); }
  });

  load();
})();
