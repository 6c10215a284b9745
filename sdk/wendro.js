// The page side of the WendroShell SDK bridge. An app page loads it with
//   <script src="wendro://sdk/wendro.js"></script>
// and then calls `wendro.call(method, params)` (a promise) or the named helpers below.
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

  function applyTheme(theme) {
    if (!theme || typeof theme !== "object") return;
    var root = document.documentElement;
    if (typeof theme.mode === "string") root.setAttribute("data-wendro-theme", theme.mode);
    if (typeof theme.accent === "string") root.style.setProperty("--wendro-accent", theme.accent);
  }

  window.__wendroReply = function (id, ok, value) {
    settle(id, ok, value);
  };

  window.__wendroEvent = function (event) {
    if (!event || typeof event.type !== "string") return;
    if (event.type === "theme") applyTheme(event.theme);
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
      setSize: function (width, height) {
        return call("window.setSize", { width: width, height: height });
      },
      setTitle: function (title) { return call("window.setTitle", { title: title }); }
    },
    clipboard: {
      readText: function () { return call("clipboard.readText"); },
      writeText: function (text) { return call("clipboard.writeText", { text: text }); }
    }
  };
  window.wendro = wendro;

  if (wendro.connected) {
    call("theme.get").then(applyTheme, function () {});
  }
})();
