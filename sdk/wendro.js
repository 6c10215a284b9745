// The page side of the WendroShell SDK bridge. An app page loads it with
//   <script src="wendro://sdk/wendro.js"></script>
// and then calls the named functions below (`wendro.storage.set(key, value)`), each a promise,
// or `wendro.call(method, params)`, the form they all reduce to.
//
// Calls travel as JSON texts through `window.ipc.postMessage`; the host answers each through
// `window.__wendroReply(id, ok, value)` and passes events to `window.__wendroEvent(event)`.
// Nothing here writes to console.error: the host counts that as an error of the page.
(function () {
  "use strict";
  if (window.wendro && window.wendro.__bridge) return;

  // Longer than the daemon's slowest single call, so a late answer is still a real one.
  var CALL_TIMEOUT_MS = 180000;

  var ipc = window.ipc;
  var boot = window.__wendroBoot || { app: null, intent: null, connected: false, sdk: 1 };
  var nextId = 1;
  var pending = Object.create(null);
  var listeners = Object.create(null);

  function toError(value) {
    if (value instanceof Error) return value;
    var message = value && value.message !== undefined ? String(value.message) : String(value);
    var error = new Error(message);
    if (value && typeof value.code === "number") error.code = value.code;
    return error;
  }

  function settle(id, ok, value) {
    var call = pending[id];
    if (!call) return;
    delete pending[id];
    clearTimeout(call.timer);
    if (ok) call.resolve(value === undefined ? null : value);
    else call.reject(toError(value));
  }

  function call(method, params) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var message = { id: id, method: String(method) };
      if (params !== undefined && params !== null) message.params = params;
      var text;
      try {
        text = JSON.stringify(message);
      } catch (e) {
        reject(toError(e));
        return;
      }
      if (!ipc || typeof ipc.postMessage !== "function") {
        reject(new Error("not running in a WendroShell window"));
        return;
      }
      pending[id] = {
        resolve: resolve,
        reject: reject,
        timer: setTimeout(function () {
          settle(id, false, { message: "no answer from wendrod" });
        }, CALL_TIMEOUT_MS)
      };
      try {
        ipc.postMessage(text);
      } catch (e) {
        settle(id, false, e);
      }
    });
  }

  function on(event, fn) {
    if (typeof fn !== "function") throw new TypeError("wendro.on needs a function");
    var name = String(event);
    (listeners[name] = listeners[name] || []).push(fn);
    return function off() {
      var list = listeners[name] || [];
      var at = list.indexOf(fn);
      if (at >= 0) list.splice(at, 1);
    };
  }

  function emit(name, event) {
    var list = (listeners[name] || []).slice();
    for (var i = 0; i < list.length; i++) {
      try {
        list[i](event);
      } catch (e) {
        // The app's own listener failed: let it surface as the page's error, after the others ran.
        setTimeout(function () { throw e; }, 0);
      }
    }
  }

  // The theme a reply or event names goes on the root element, where wendro.css reads it:
  // "system" leaves light or dark to the page's prefers-color-scheme.
  var themeEvents = 0;
  function applyTheme(theme) {
    if (!theme || typeof theme !== "object") return;
    var root = document.documentElement;
    if (theme.mode === "light" || theme.mode === "dark" || theme.mode === "system") {
      root.setAttribute("data-wendro-theme", theme.mode);
    }
    if (typeof theme.accent === "string") root.style.setProperty("--wendro-accent", theme.accent);
  }

  window.__wendroReply = function (id, ok, value) {
    settle(id, ok, value);
  };

  window.__wendroEvent = function (event) {
    if (!event || typeof event.type !== "string") return;
    if (event.type === "theme") {
      themeEvents++;
      applyTheme(event.theme);
    }
    emit(event.type, event);
  };

  // The host lost the daemon: nothing in flight will be answered, so say so now.
  window.__wendroLinkLost = function () {
    var ids = Object.keys(pending);
    for (var i = 0; i < ids.length; i++) {
      settle(ids[i], false, { message: "lost the connection to wendrod" });
    }
    emit("disconnected", { type: "disconnected" });
  };

  // One function per method; arguments by position, in the order of the method's parameters.
  // A missing argument is left out of the call, so the daemon applies its own default.
  function named(method) {
    var names = Array.prototype.slice.call(arguments, 1);
    return function () {
      if (names.length === 0) return call(method);
      var params = {};
      for (var i = 0; i < names.length; i++) {
        if (arguments[i] !== undefined) params[names[i]] = arguments[i];
      }
      return call(method, params);
    };
  }

  // documents.read(path, offset, length, encoding); a text second argument is the encoding,
  // as in files.read(path, encoding), so read(path, "base64") reads the whole file.
  function readDocument(path, offset, length, encoding) {
    if (typeof offset === "string") {
      var text = offset;
      offset = length;
      length = encoding;
      encoding = text;
    }
    var params = { path: path };
    if (offset !== undefined) params.offset = offset;
    if (length !== undefined) params.length = length;
    if (encoding !== undefined) params.encoding = encoding;
    return call("documents.read", params);
  }

  // net.fetch(url, {method, headers, body}): the options travel as the call's own parameters.
  function fetch(url, options) {
    var params = { url: url };
    if (options !== undefined && options !== null) {
      if (typeof options !== "object") {
        return Promise.reject(new TypeError("wendro.net.fetch: options must be an object"));
      }
      if (options.method !== undefined) params.method = options.method;
      if (options.headers !== undefined) params.headers = options.headers;
      if (options.body !== undefined) params.body = options.body;
    }
    return call("net.fetch", params);
  }

  var wendro = {
    __bridge: 1,
    sdk: 1,
    app: boot.app || null,
    intent: boot.intent || null,
    connected: !!boot.connected,
    call: call,
    on: on,
    window: {
      close: function () { return call("window.close"); },
      setSize: named("window.setSize", "width", "height"),
      setTitle: named("window.setTitle", "title")
    },
    clipboard: {
      readText: named("clipboard.readText"),
      writeText: named("clipboard.writeText", "text")
    },
    notify: named("notify", "title", "body"),
    theme: {
      get: named("theme.get")
    },
    storage: {
      get: named("storage.get", "key"),
      set: named("storage.set", "key", "value"),
      keys: named("storage.keys", "prefix"),
      delete: named("storage.delete", "key"),
      sql: named("storage.sql", "sql", "params")
    },
    files: {
      list: named("files.list", "path"),
      read: named("files.read", "path", "encoding"),
      write: named("files.write", "path", "data", "encoding"),
      delete: named("files.delete", "path")
    },
    documents: {
      list: named("documents.list", "path"),
      stat: named("documents.stat", "path"),
      read: readDocument,
      write: named("documents.write", "path", "data", "encoding"),
      mkdir: named("documents.mkdir", "path"),
      rename: named("documents.rename", "from", "to"),
      delete: named("documents.delete", "path"),
      resolve: named("documents.resolve", "path")
    },
    intents: {
      open: named("intents.open", "path", "app"),
      handlers: named("intents.handlers", "path")
    },
    net: {
      fetch: fetch
    },
    settings: {
      get: named("settings.get"),
      set: named("settings.set", "settings"),
      api_key: named("settings.api_key", "key"),
      timezones: named("settings.timezones"),
      set_timezone: named("settings.set_timezone", "tz"),
      apps: named("settings.apps"),
      delete_app: named("settings.delete_app", "id"),
      reset_app: named("settings.reset_app", "id"),
      users: named("settings.users"),
      updates: named("settings.updates"),
      install_disk: named("settings.install_disk"),
      displays: named("settings.displays"),
      displays_apply: named("settings.displays_apply", "outputs"),
      displays_keep: named("settings.displays_keep"),
      displays_revert: named("settings.displays_revert"),
      claude_setup: named("settings.claude_setup"),
      claude_code: named("settings.claude_code", "code")
    }
  };
  window.wendro = wendro;

  // A theme event that arrives while the first theme.get is under way is newer than its answer.
  if (wendro.connected) {
    var eventsBefore = themeEvents;
    call("theme.get").then(function (theme) {
      if (themeEvents === eventsBefore) applyTheme(theme);
    }, function () {});
  }
})();
