// The smoke-test runner: plays an app's own test steps in the page as a user would give them.
// Events sent by a script get next to none of their default actions from the engine, so what a
// key, a click or typing does besides its events (moving the focus, committing a field's
// change, submitting a form, pressing a button) is done here, by the rules a browser follows
// for the real input.

#include "host/app/injected_scripts.hpp"

namespace wendro::host::app {

// Returns the source of a self-calling function that waits for the page's load and the settle
// time, then plays the steps of `window.__wendroTest` in order. The first step that throws ends
// the play, and its message gets a number counted from 1: steps[2] fails as "step 3: ...". One
// message, {"__test": {"failures": [...], "errors": []}}, goes out through the `wendroTest`
// handler, and `reported` keeps the end of the run and a page that leaves from both sending it.
// That handler must be registered before the script runs, as the script reads it on its first
// lines.
std::string test_runner_script() {
  // The raw string passes backslashes on untouched, so the regular expressions and "\n" reach the
  // engine as written; the script must not contain the closing sequence of a parenthesis, JS and a
  // quote. The waits inside are bounded and count against the host's watchdog: settle is cut to 5
  // seconds and a `wait` step to 10, finding an element to click or type into takes up to 3, and
  // an `expect` is retried for 2. Four `wait` steps of 10 seconds would thus use up the default 40
  // before the report is sent.
  return R"JS((function () {
  "use strict";
  var handler = window.webkit.messageHandlers.wendroTest;
  window.ipc = { postMessage: function (text) { handler.postMessage(String(text)); } };

  function sleep(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }
  function present(value) { return value !== undefined && value !== null; }
  function failStep(message) { throw new Error(message); }
  function quoted(text) { return "\"" + text + "\""; }

  // ---- What an element reads: what its user sees in it.

  var buttonLabels = { submit: "Submit", reset: "Reset", button: "" };
  var valueTypes = { date: "2026-03-14", time: "09:30", "datetime-local": "2026-03-14T09:30",
                     month: "2026-03", week: "2026-W11", number: "12.5", range: "40",
                     color: "#3366ff" };
  var untypable = { checkbox: 1, radio: 1, file: 1, hidden: 1, submit: 1, reset: 1, button: 1,
                    image: 1 };

  function own(table, key) { return Object.prototype.hasOwnProperty.call(table, key); }
  function collapsed(text) { return String(text).replace(/\s+/g, " ").trim(); }
  function isInput(element, table) {
    return element.localName === "input" && (!table || own(table, element.type));
  }
  function isTextField(element) {
    return element.localName === "textarea" ||
           (isInput(element) && !own(valueTypes, element.type) && !own(untypable, element.type));
  }
  function isButton(element) {
    return element.localName === "button" || isInput(element, buttonLabels) ||
           isInput(element, { image: 1 });
  }
  function isLink(element) {
    return (element.localName === "a" || element.localName === "area") &&
           element.hasAttribute("href");
  }

  function elementText(element) {
    if (isInput(element, { checkbox: 1, radio: 1 })) return element.checked ? "checked" : "";
    if (isInput(element, buttonLabels)) {
      return collapsed(element.hasAttribute("value") ? element.value
                                                     : buttonLabels[element.type]);
    }
    if (isInput(element, { image: 1 })) return collapsed(element.alt);
    if (element.localName === "input" || element.localName === "textarea") {
      return String(element.value).trim();
    }
    if (element.localName === "select") {
      return Array.prototype.map.call(element.selectedOptions,
                                      function (option) { return collapsed(option.text); })
          .join(", ");
    }
    return collapsed(element.textContent || "");
  }

  // ---- The focus, and the change a field commits when it loses it.

  // Fields whose text a key step changed since they last committed: a browser fires their
  // "change" when they lose the focus or take an Enter.
  var edited = new WeakSet();

  function fire(element, type) { element.dispatchEvent(new Event(type, { bubbles: true })); }
  function commit(element) {
    if (!edited.has(element)) return;
    edited.delete(element);
    fire(element, "change");
  }
  function focused() {
    var active = document.activeElement;
    return active && active !== document.body && active !== document.documentElement
               ? active : null;
  }
  // `target` null moves the focus to the page itself, as a click on nothing focusable does.
  function moveFocus(target) {
    var current = focused();
    if (current === target) return;
    // A browser fires the old field's change before its blur.
    if (current) commit(current);
    if (target) target.focus();
    else if (current) current.blur();
  }
  function canFocus(node) {
    if (node.matches(":disabled")) return false;
    if (node.isContentEditable) {
      return !(node.parentElement && node.parentElement.isContentEditable);
    }
    if (node.hasAttribute("tabindex") || isLink(node)) return true;
    var tag = node.localName;
    return (tag === "input" && node.type !== "hidden") || tag === "button" ||
           tag === "select" || tag === "textarea" || tag === "summary" || tag === "iframe";
  }
  // A press gives the focus to the nearest element that can take it, from the one pressed up.
  function focusFor(element) {
    for (var node = element; node && node.nodeType === 1; node = node.parentElement) {
      if (canFocus(node)) return node;
    }
    return null;
  }

  // ---- Pointer: a click as the mouse gives it.

  function press(element) {
    if (element.matches(":disabled")) return;
    var box = element.getBoundingClientRect();
    var init = { bubbles: true, cancelable: true, composed: true, view: window, button: 0,
                 buttons: 1, detail: 1, clientX: box.left + box.width / 2,
                 clientY: box.top + box.height / 2 };
    var pointer = Object.assign({ pointerId: 1, pointerType: "mouse", isPrimary: true }, init);
    // A cancelled pointerdown keeps the mouse events back; a cancelled mousedown keeps the
    // focus where it was.
    var mouse = element.dispatchEvent(new PointerEvent("pointerdown", pointer));
    var focusMoves = mouse ? element.dispatchEvent(new MouseEvent("mousedown", init)) : true;
    if (focusMoves) moveFocus(focusFor(element));
    init.buttons = pointer.buttons = 0;
    element.dispatchEvent(new PointerEvent("pointerup", pointer));
    if (mouse) element.dispatchEvent(new MouseEvent("mouseup", init));
    // An SVG shape has no click(); the event still reaches its listeners and its link.
    if (typeof element.click === "function") element.click();
    else element.dispatchEvent(new MouseEvent("click", init));
  }

  // ---- Keys.

  var keyCodes = { Enter: 13, " ": 32, Escape: 27, Tab: 9, Backspace: 8, Delete: 46,
                   ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40, Home: 36,
                   End: 35, PageUp: 33, PageDown: 34, Insert: 45 };

  function keyName(name) {
    name = String(name);
    if (name === "Space" || name === "Spacebar") return " ";
    if (name === "Esc") return "Escape";
    if (name === "Return") return "Enter";
    return name;
  }
  function keyCode(key) {
    if (own(keyCodes, key)) return keyCodes[key];
    if (key.length === 1) return key.toUpperCase().charCodeAt(0);
    var f = /^F([1-9]|1[0-2])$/.exec(key);
    return f ? 111 + Number(f[1]) : 0;
  }
  function keyCodeName(key) {
    if (key === " ") return "Space";
    if (/^[a-z]$/i.test(key)) return "Key" + key.toUpperCase();
    if (/^[0-9]$/.test(key)) return "Digit" + key;
    return key.length === 1 ? "" : key;
  }
  function keyEvent(type, key, mods) {
    var code = keyCode(key);
    var typed = type === "keypress";
    // The engine presses a button or submits a form itself on a keypress whose character is a
    // line end, even one from a script; the runner does that itself, for every element alike
    // and once, so its Enter carries no character code.
    var charCode = typed && key !== "Enter" ? key.codePointAt(0) : 0;
    var legacy = typed ? (key === "Enter" ? 13 : charCode) : code;
    return new KeyboardEvent(type, {
      key: key, code: keyCodeName(key), keyCode: legacy, which: legacy, charCode: charCode,
      ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, bubbles: true, cancelable: true,
      composed: true, view: window
    });
  }
  function makesCharacter(key, mods) {
    return !mods.ctrl && (key === "Enter" || Array.from(key).length === 1);
  }
  function keyTarget() {
    return document.activeElement || document.body || document.documentElement;
  }

  // Sends one key's events to the focused element; `act` is its default action, run when no
  // listener cancelled the key.
  function sendKey(key, mods, act) {
    var target = keyTarget();
    var go = target.dispatchEvent(keyEvent("keydown", key, mods));
    if (go && makesCharacter(key, mods)) {
      go = target.dispatchEvent(keyEvent("keypress", key, mods));
    }
    if (go && act) act(target);
    // The key comes up wherever the focus is by then.
    keyTarget().dispatchEvent(keyEvent("keyup", key, mods));
  }

  // One character into a text field, at its end (where typing leaves the caret).
  function insertCharacter(field, character, sofar) {
    var inputType = character === "\n" ? "insertLineBreak" : "insertText";
    var data = character === "\n" ? null : character;
    if (field.maxLength >= 0 && sofar.length >= field.maxLength) return sofar;
    var before = new InputEvent("beforeinput", { bubbles: true, cancelable: true, composed: true,
                                                 inputType: inputType, data: data });
    if (!field.dispatchEvent(before)) return sofar;
    sofar += character;
    field.value = sofar;
    field.dispatchEvent(new InputEvent("input", { bubbles: true, composed: true,
                                                  inputType: inputType, data: data }));
    edited.add(field);
    return sofar;
  }

  // The form's default button: its first submit button in tree order.
  function defaultButton(form) {
    var buttons = document.querySelectorAll("button, input[type=submit], input[type=image]");
    for (var i = 0; i < buttons.length; i++) {
      var b = buttons[i];
      if (b.form === form && (b.localName === "input" || b.type === "submit")) return b;
    }
    return null;
  }
  var blocksImplicitSubmission = { text: 1, search: 1, url: 1, tel: 1, email: 1, password: 1,
                                   date: 1, month: 1, week: 1, time: 1, "datetime-local": 1,
                                   number: 1 };
  // Enter in a field of a form: through its default button, so that button's click handlers
  // run; without one, a form of a single such field submits itself.
  function submitImplicitly(form) {
    var button = defaultButton(form);
    if (button) {
      if (!button.matches(":disabled")) button.click();
      return;
    }
    var fields = 0;
    Array.prototype.forEach.call(form.elements, function (e) {
      if (isInput(e, blocksImplicitSubmission)) fields += 1;
    });
    if (fields <= 1) form.requestSubmit();
  }

  function pressDefault(key) {
    return function (target) {
      var textField = isTextField(target);
      if (key === "Enter") {
        if (isButton(target) || isLink(target)) target.click();
        else if (target.localName === "textarea") insertCharacter(target, "\n", target.value);
        else if (target.localName === "input") {
          commit(target);
          if (target.form && !isInput(target, { file: 1 })) submitImplicitly(target.form);
        }
      } else if (key === " ") {
        if (isButton(target) || isLink(target) || isInput(target, { checkbox: 1, radio: 1 })) {
          target.click();
        } else if (textField) {
          insertCharacter(target, " ", target.value);
        }
      }
    };
  }

  // ---- Typing.

  function typeText(field, text) {
    var sofar = String(field.value);
    Array.from(text).forEach(function (character) {
      sendKey(character === "\n" ? "Enter" : character, {}, function () {
        sofar = insertCharacter(field, character, sofar);
      });
    });
    commit(field);
  }

  function chooseOption(select, selector, text) {
    var options = Array.prototype.slice.call(select.options);
    var chosen =
        options.filter(function (o) { return collapsed(o.text) === collapsed(text); })[0] ||
        options.filter(function (o) { return o.value === text; })[0];
    if (!chosen) failStep(selector + " has no option " + quoted(text));
    if (!select.multiple) select.selectedIndex = -1;
    chosen.selected = true;
  }

  function setValue(field, selector, text) {
    field.value = text;
    if (text !== "" && field.value === "") {
      failStep(selector + " doesn't take " + quoted(text) + " (a " + field.type +
               " field takes text like " + quoted(valueTypes[field.type]) + ")");
    }
  }

  function typeInto(field, selector, text) {
    if (isTextField(field)) return typeText(field, text);
    if (field.localName === "select") chooseOption(field, selector, text);
    else if (isInput(field, valueTypes)) setValue(field, selector, text);
    else if (field.isContentEditable) {
      var range = document.createRange();
      range.selectNodeContents(field);
      range.collapse(false);
      var selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      if (!document.execCommand("insertText", false, text)) field.append(text);
      return;
    } else {
      failStep(selector + " can't be typed into");
    }
    fire(field, "input");
    fire(field, "change");
  }

  // ---- Steps.

  async function find(selector, timeout) {
    var deadline = Date.now() + timeout;
    for (;;) {
      var element = document.querySelector(selector);
      if (element) return element;
      if (Date.now() >= deadline) return null;
      await sleep(50);
    }
  }

  // Why `element` does not meet `expect`, or null when it does.
  function mismatch(element, expect) {
    var shown = elementText(element);
    if (present(expect.text) && shown !== String(expect.text)) {
      return expect.selector + " reads " + quoted(shown.slice(0, 60)) + ", expected " +
             quoted(String(expect.text));
    }
    if (present(expect.contains) && shown.indexOf(String(expect.contains)) < 0) {
      return expect.selector + " doesn't contain " + quoted(String(expect.contains));
    }
    return null;
  }

  // Why the page does not (yet) meet `expect`, or null when it does: any match counts.
  function unmet(expect) {
    var found = document.querySelectorAll(expect.selector);
    if (expect.exists === false) {
      return found.length ? expect.selector + " should not exist" : null;
    }
    if (!found.length) return "no element " + expect.selector;
    var first = null;
    for (var i = 0; i < found.length; i++) {
      var why = mismatch(found[i], expect);
      if (why === null) return null;
      if (first === null) first = why;
    }
    return first;
  }

  async function play(step) {
    if (!step || typeof step !== "object") return;
    if (step.wait) {
      await sleep(Math.min(Number(step.wait), 10000));
    } else if (step.click) {
      var clicked = await find(step.click, 3000);
      if (!clicked) failStep("no element " + step.click);
      press(clicked);
      await sleep(150);
    } else if (step.type) {
      var selector = step.type.selector;
      var field = await find(selector, 3000);
      if (!field) failStep("no element " + selector);
      moveFocus(field);
      typeInto(field, selector, present(step.type.text) ? String(step.type.text) : "");
      await sleep(150);
    } else if (step.key) {
      var key = typeof step.key === "object" ? step.key : { key: step.key };
      var name = keyName(key.key);
      var mods = { ctrl: !!key.ctrl, shift: !!key.shift };
      sendKey(name, mods, mods.ctrl ? null : pressDefault(name));
      await sleep(150);
    } else if (step.expect) {
      // The page may still be busy with the last step: give it the time a user gives a look.
      var deadline = Date.now() + 2000;
      for (;;) {
        var why = unmet(step.expect);
        if (why === null) return;
        if (Date.now() >= deadline) failStep(why);
        await sleep(50);
      }
    }
  }

  function pageIsEmpty() {
    var body = document.body;
    if (!body) return true;
    if ((body.innerText || "").trim() !== "") return false;
    return !body.querySelector("canvas, svg, img, input, textarea, button, video, select");
  }

  // ---- The run.

  var failures = [];
  var playing = 0;
  var leftAt = 0;
  var reported = false;

  function report() {
    if (reported) return;
    reported = true;
    // The page's errors are the host's to report: this world's collector posted each one.
    window.ipc.postMessage(JSON.stringify({ __test: { failures: failures, errors: [] } }));
  }

  // A page that goes away (a submit that navigates, a link, a reload) ends the run: the steps
  // were written for this page, and the next one would play them from the start again.
  window.addEventListener("beforeunload", function () { if (!leftAt) leftAt = playing; }, true);
  window.addEventListener("pagehide", function () {
    if (reported) return;
    var at = leftAt || playing;
    failures.push((at ? "step " + at + ": " : "") + "the page left " + location.href);
    report();
  }, true);

  async function run() {
    var spec = window.__wendroTest;
    if (!spec || typeof spec !== "object") spec = {};
    var steps = Array.isArray(spec.steps) ? spec.steps : [];
    if (typeof spec.invalid === "string") failures.push(spec.invalid);
    var settle = present(spec.settle) ? Number(spec.settle) : 1500;
    await sleep(Math.min(settle, 5000));
    for (var i = 0; i < steps.length && !reported; i++) {
      playing = i + 1;
      try {
        await play(steps[i]);
      } catch (error) {
        if (reported) return;
        var message = error && present(error.message) ? error.message : String(error);
        failures.push("step " + (i + 1) + ": " + message);
        break;
      }
    }
    if (reported) return;
    if (pageIsEmpty()) failures.push("the page is empty");
    await sleep(300);
    report();
  }

  if (document.readyState === "complete") run();
  else window.addEventListener("load", run);
})();)JS";
}

}  // namespace wendro::host::app
