/*
 * Builds the JavaScript sources that are meant to run inside a WebKit page, each returned as a
 * string; nothing here injects them. Some set up page globals, such as a message bridge and
 * startup data, one narrows clipboard access, and two report page errors. The error scripts share
 * one block of listener code, which is spliced in where their text holds a marker word. They split
 * the work in test mode: the catcher in the page then posts only console errors, and the collector
 * posts the window's errors from a separate script world through its own message handler.
 */
#include "host/app/injected_scripts.hpp"

#include "proto/jsonrpc.hpp"

namespace wendro::host::app {

// The wrapper calls postMessage on the handler itself, so `this` stays right even if page code
// detaches `window.ipc.postMessage`. String() makes every message text: 5 arrives as "5", and a
// plain object as "[object Object]" unless the caller serialises it first.
std::string ipc_script() {
  return R"JS((function () {
  var handler = window.webkit.messageHandlers.ipc;
  window.ipc = { postMessage: function (text) { handler.postMessage(String(text)); } };
})();)JS";
}

// The JSON goes in without quotes, as a JavaScript expression, so the page reads a ready value and
// needs no JSON.parse.
std::string boot_script(const nlohmann::json& boot) {
  return "window.__wendroBoot = " + proto::compact_json(boot) + ";";
}

namespace {

// How the window's "error" and "unhandledrejection" events become reports. Each script that
// uses it defines `listen`, `report` and `text` first. The message is read before anything
// that page code could answer (an error's stack, a rejection reason's members), so a page
// that makes those throw still has its message reported.
constexpr const char* kErrorListeners = R"JS(
  listen("error", function (event) {
    var target = event.target;
    if (target && target !== window && target.nodeType === 1 && (target.src || target.href)) {
      report("couldn't load " + (target.src || target.href), "");
      return;
    }
    var message = event.message || "error";
    var stack = "";
    try {
      stack = event.error ? event.error.stack
                          : (event.filename || "") + ":" + (event.lineno || "");
    } catch (e) {}
    report(message, stack);
  }, true);
  listen("unhandledrejection", function (event) {
    var reason = event.reason;
    var message = reason;
    var stack = "";
    try { if (reason && reason.message) message = reason.message; } catch (e) {}
    try { if (reason) stack = reason.stack; } catch (e) {}
    report("Unhandled rejection: " + text(message), stack);
  }, false);
)JS";

// Swaps the first LISTENERS marker for the shared block, in place. The 9 is the marker's length,
// so renaming the marker means changing both. A script without it makes find return npos, and
// replace then throws std::out_of_range. The marker must sit after `listen`, `report` and `text`
// and inside the same function, because the block calls `listen` as soon as it runs.
void put_listeners(std::string& script) {
  script.replace(script.find("LISTENERS"), 9, kErrorListeners);
}

}  // namespace

// Every report joins `window.__wendroErrors`, but posting is selective. Take two window errors
// followed by one console.error: the list gets three entries either way; normally only the first
// error is posted, while in test mode only the console one is. Messages are cut to 500 characters
// and stacks to 2000. The `ipc` message handler must exist when this runs, since its postMessage
// is bound at once.
std::string error_catcher_script(bool test_mode) {
  std::string script = R"JS((function () {
  "use strict";
  var testMode = TEST_MODE;
  // Everything the catcher calls is taken now, before any page script runs: a page that
  // replaces a built-in, the message handler or its own list cannot silence it.
  var bindCall = Function.prototype.bind.bind(Function.prototype.call);
  var push = bindCall(Array.prototype.push);
  var slice = bindCall(String.prototype.slice);
  var apply = bindCall(Function.prototype.apply);
  var listenOn = bindCall(EventTarget.prototype.addEventListener);
  var later = bindCall(window.setTimeout);
  var toText = String;
  var quote = JSON.stringify;
  var handler = window.webkit.messageHandlers.ipc;
  var postTo = bindCall(handler.postMessage);
  var consoleObject = console;
  var errors = [];
  var count = 0;
  window.__wendroErrors = errors;
  function text(value) {
    try { return toText(value); } catch (e) { return "error"; }
  }
  function post(entry) {
    // Written by hand: only strings go through the JSON writer, so no page `toJSON` applies.
    var message = '{"__error":{"message":' + quote(entry.message) + ',"stack":' +
                  quote(entry.stack) + "}}";
    try { postTo(handler, message); } catch (e) {}
  }
  function report(message, stack, fromConsole) {
    var entry = {
      message: slice(text(message), 0, 500),
      stack: slice(stack === undefined || stack === null ? "" : text(stack), 0, 2000)
    };
    count += 1;
    // A page may freeze or replace its list; the catcher goes on all the same.
    try { push(errors, entry); } catch (e) {}
    // In test mode the runner's own world reports the window's errors, out of the page's
    // reach; only what the page writes to its console comes from here.
    if (testMode ? fromConsole === true : count === 1) post(entry);
  }
  function listen(type, handle, capture) {
    listenOn(window, type, function (event) {
      function run() {
        try { handle(event); } catch (e) { report("error", ""); }
      }
      // In test mode nothing the page controls (an error's stack getter, say) may run while
      // the event is still being delivered: it could stop the event before the runner's
      // world sees it. The page's list gets the entry once delivery is over.
      if (testMode) later(window, run, 0);
      else run();
    }, capture);
  }
LISTENERS
  var previous = consoleObject.error;
  consoleObject.error = function () {
    var joined = "";
    for (var i = 0; i < arguments.length; i++) {
      var arg = arguments[i];
      var part;
      try {
        part = arg && arg.message ? text(arg.message) : text(arg);
      } catch (e) {
        part = "error";
      }
      joined = i === 0 ? part : joined + " " + part;
    }
    report(joined, "", true);
    return apply(previous, consoleObject, arguments);
  };
})();)JS";
  // Written as a bare true or false, so the script sees a boolean. The search is case-sensitive
  // and skips `testMode`, and 9 is again the marker's length.
  script.replace(script.find("TEST_MODE"), 9, test_mode ? "true" : "false");
  put_listeners(script);
  return script;
}

// Keeps no list or count: each window error or unhandled rejection is posted at once, during
// delivery, to `wendroTest`. It has to run in a script world apart from the page's, because it
// calls built-ins directly where the catcher binds its own copies first.
std::string test_error_collector_script() {
  std::string script = R"JS((function () {
  "use strict";
  // This world's built-ins are its own: no page script can reach them.
  var handler = window.webkit.messageHandlers.wendroTest;
  function text(value) {
    try { return String(value); } catch (e) { return "error"; }
  }
  function report(message, stack) {
    var entry = {
      message: text(message).slice(0, 500),
      stack: (stack === undefined || stack === null ? "" : text(stack)).slice(0, 2000)
    };
    try { handler.postMessage(JSON.stringify({ __error: entry })); } catch (e) {}
  }
  function listen(type, handle, capture) {
    window.addEventListener(type, function (event) {
      try { handle(event); } catch (e) { report("error", ""); }
    }, capture);
  }
LISTENERS
})();)JS";
  put_listeners(script);
  return script;
}

// The two steps have separate try blocks, so a failure in one still lets the other apply. Command
// names are lowercased first, so "Copy" also returns false, while a command such as "bold" goes on
// to the original with its arguments and document intact.
std::string clipboard_lockdown_script() {
  return R"JS((function () {
  try {
    Object.defineProperty(Navigator.prototype, "clipboard",
                          { get: function () { return undefined; }, configurable: false });
  } catch (e) {}
  // Script copy, cut and paste; the user's own keys and menus do not come through here.
  try {
    var execCommand = Document.prototype.execCommand;
    Object.defineProperty(Document.prototype, "execCommand", {
      value: function (command) {
        var name = String(command).toLowerCase();
        if (name === "copy" || name === "cut" || name === "paste") return false;
        return execCommand.apply(this, arguments);
      },
      writable: false, configurable: false
    });
  } catch (e) {}
})();)JS";
}

// The spec is pasted in as it stands, so it must already be one complete JSON value; an empty
// string would leave a syntax error and the global unset.
std::string test_spec_script(const std::string& spec_json) {
  return "window.__wendroTest = " + spec_json + ";";
}

}  // namespace wendro::host::app
