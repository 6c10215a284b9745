#include "host/app/injected_scripts.hpp"

#include "proto/jsonrpc.hpp"

namespace wendro::host::app {

std::string ipc_script() {
  return R"JS((function () {
  var handler = window.webkit.messageHandlers.ipc;
  window.ipc = { postMessage: function (text) { handler.postMessage(String(text)); } };
})();)JS";
}

std::string boot_script(const nlohmann::json& boot) {
  return "window.__wendroBoot = " + proto::compact_json(boot) + ";";
}

std::string error_catcher_script(bool post_all) {
  std::string script = R"JS((function () {
  var postAll = POST_ALL;
  var handler = window.webkit.messageHandlers.ipc;
  var errors = [];
  window.__wendroErrors = errors;
  function text(value) {
    try { return String(value); } catch (e) { return "error"; }
  }
  function report(message, stack) {
    var entry = {
      message: text(message).slice(0, 500),
      stack: (stack === undefined || stack === null ? "" : text(stack)).slice(0, 2000)
    };
    errors.push(entry);
    if (postAll || errors.length === 1) {
      try { handler.postMessage(JSON.stringify({ __error: entry })); } catch (e) {}
    }
  }
  window.addEventListener("error", function (event) {
    var target = event.target;
    if (target && target !== window && target.nodeType === 1 && (target.src || target.href)) {
      report("couldn't load " + (target.src || target.href), "");
      return;
    }
    var stack = event.error ? event.error.stack
                            : (event.filename || "") + ":" + (event.lineno || "");
    report(event.message || "error", stack);
  }, true);
  window.addEventListener("unhandledrejection", function (event) {
    var reason = event.reason;
    var message = reason && reason.message ? reason.message : reason;
    report("Unhandled rejection: " + text(message), reason ? reason.stack : "");
  });
  var previous = console.error;
  console.error = function () {
    var parts = [];
    for (var i = 0; i < arguments.length; i++) {
      var arg = arguments[i];
      parts.push(arg && arg.message ? text(arg.message) : text(arg));
    }
    report(parts.join(" "), "");
    return previous.apply(console, arguments);
  };
})();)JS";
  script.replace(script.find("POST_ALL"), 8, post_all ? "true" : "false");
  return script;
}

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

std::string test_spec_script(const std::string& spec_json) {
  return "window.__wendroTest = " + spec_json + ";";
}

std::string test_runner_script() {
  return R"JS((function () {
  var handler = window.webkit.messageHandlers.wendroTest;
  window.ipc = { postMessage: function (text) { handler.postMessage(String(text)); } };

  function sleep(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }
  function present(value) { return value !== undefined && value !== null; }
  function failStep(message) { throw new Error(message); }

  async function find(selector, timeout) {
    var deadline = Date.now() + timeout;
    for (;;) {
      var element = document.querySelector(selector);
      if (element) return element;
      if (Date.now() >= deadline) return null;
      await sleep(50);
    }
  }

  function elementText(element) {
    var value = element.value;
    if (!present(value)) value = element.textContent;
    if (!present(value)) value = "";
    return String(value).trim();
  }

  async function play(step) {
    if (!step || typeof step !== "object") return;
    if (step.wait) {
      await sleep(Math.min(Number(step.wait), 10000));
    } else if (step.click) {
      var clicked = await find(step.click, 3000);
      if (!clicked) failStep("no element " + step.click);
      clicked.click();
      await sleep(150);
    } else if (step.type) {
      var selector = step.type.selector;
      var field = await find(selector, 3000);
      if (!field) failStep("no element " + selector);
      field.focus();
      var typed = present(step.type.text) ? String(step.type.text) : "";
      field.value = (present(field.value) ? field.value : "") + typed;
      field.dispatchEvent(new Event("input", { bubbles: true }));
      await sleep(150);
    } else if (step.key) {
      var key = typeof step.key === "object" ? step.key : { key: step.key };
      var init = { key: String(key.key), ctrlKey: !!key.ctrl, shiftKey: !!key.shift,
                   bubbles: true, cancelable: true };
      var target = document.activeElement || document.body;
      target.dispatchEvent(new KeyboardEvent("keydown", init));
      target.dispatchEvent(new KeyboardEvent("keyup", init));
      await sleep(150);
    } else if (step.expect) {
      var expect = step.expect;
      var found = await find(expect.selector, 2000);
      if (expect.exists === false) {
        if (found) failStep(expect.selector + " should not exist");
        return;
      }
      if (!found) failStep("no element " + expect.selector);
      var shown = elementText(found);
      if (present(expect.text) && shown !== String(expect.text)) {
        failStep(expect.selector + " reads \"" + shown.slice(0, 60) + "\", expected \"" +
                 String(expect.text) + "\"");
      }
      if (present(expect.contains) && shown.indexOf(String(expect.contains)) < 0) {
        failStep(expect.selector + " doesn't contain \"" + String(expect.contains) + "\"");
      }
    }
  }

  function pageIsEmpty() {
    var body = document.body;
    if (!body) return true;
    if ((body.innerText || "").trim() !== "") return false;
    return !body.querySelector("canvas, svg, img, input, textarea, button, video, select");
  }

  async function run() {
    var spec = window.__wendroTest;
    if (!spec || typeof spec !== "object") spec = {};
    var steps = Array.isArray(spec.steps) ? spec.steps : [];
    var failures = typeof spec.invalid === "string" ? [spec.invalid] : [];
    var settle = present(spec.settle) ? Number(spec.settle) : 1500;
    await sleep(Math.min(settle, 5000));
    for (var i = 0; i < steps.length; i++) {
      try {
        await play(steps[i]);
      } catch (error) {
        var message = error && present(error.message) ? error.message : String(error);
        failures.push("step " + (i + 1) + ": " + message);
        break;
      }
    }
    if (pageIsEmpty()) failures.push("the page is empty");
    await sleep(300);
    // The page's errors are the host's to report: this world cannot see the page's list.
    window.ipc.postMessage(JSON.stringify({ __test: { failures: failures, errors: [] } }));
  }

  if (document.readyState === "complete") run();
  else window.addEventListener("load", run);
})();)JS";
}

}  // namespace wendro::host::app
