// The smoke-test runner against small pages, each with the test a model would write for it:
// the steps must read and act as a user does, so that a correct page passes and a broken one
// fails with the step's message.

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "host/app/test_mode_test_util.hpp"
#include "testing/comma_locale.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::app {
namespace {

using nlohmann::json;

// One case: a page, the steps played on it and the exact report it must give. A page that names no
// failures or errors is one that must pass.
struct Page {
  // Shown in the trace of a failed check. It is a bare pointer, so it must outlive the case, as
  // the string literals used here do.
  const char* name;
  std::string body;
  json steps;
  // Compared whole, in order and to the letter. A failing step ends the play, so a broken page has
  // one step message here; the runner could add "the page is empty" after it, which is why the
  // broken pages keep some text or a control.
  std::vector<std::string> failures = {};
  // Uncaught errors of the page. They reach the report through the host, as the runner itself
  // sends an empty list.
  std::vector<std::string> errors = {};
};

// A list filled by a form: the submit handler adds the field's text as an item.
const std::string kListForm = R"(
<form id="add"><input id="name" placeholder="Item"><button id="save">Save</button></form>
<ul id="list"><li>Milk</li></ul>
<p id="log"></p>
<script>
const log = (text) => { document.getElementById("log").textContent += text + " "; };
document.getElementById("save").addEventListener("click", () => log("click"));
document.getElementById("add").addEventListener("submit", (event) => {
  event.preventDefault();
  log("submit");
  const item = document.createElement("li");
  item.textContent = document.getElementById("name").value;
  document.getElementById("list").append(item);
});
</script>)";

// Puts the script after the markup, so the elements it looks up are already parsed when it runs.
// Its listeners are in place before the first step, since the runner waits for the page's load.
std::string with_script(const std::string& html, const std::string& script) {
  return html + "\n<script>\n" + script + "\n</script>";
}

// Plays every page (a few at once: each is a compositor and a browser of its own) and checks
// its report; `env` is the hosts' added environment.
void play_pages(const std::vector<Page>& pages, const std::vector<std::string>& env = {}) {
  // Pages run in batches: 15 of them start at 0, 4, 8 and 12, and the last batch holds 3.
  constexpr std::size_t kAtOnce = 4;
  // Sized at the start, so each result has the slot of its page whatever order the runs end in.
  std::vector<TestRun> runs(pages.size());
  for (std::size_t start = 0; start < pages.size(); start += kAtOnce) {
    std::vector<std::future<TestRun>> batch;
    for (std::size_t i = start; i < pages.size() && i < start + kAtOnce; ++i) {
      // launch::async gives each run its own thread; under the default policy a run could be put
      // off until get(), and the batch would then play one by one. The reference is bound to the
      // page itself and not to `i`, which the loop goes on changing while the threads run.
      batch.push_back(std::async(std::launch::async, [&page = pages[i], &env] {
        // A directory for each run, so that runs side by side don't write over each other's
        // package. It lives until the result has been made.
        testing::TempDir package;
        // A settle of 100 ms replaces the runner's default of 1500, as these small pages are ready
        // once they have loaded.
        write_page_package(package.path(), page.body, json{{"settle", 100}, {"steps", page.steps}});
        return run_test_mode_in(package.path(), false, env);
      }));
    }
    // Waits for the whole batch before the next one starts, and passes on an exception thrown in a
    // run. In the batch that starts at 4, i = 2 fills the slot of page 6.
    for (std::size_t i = 0; i < batch.size(); ++i) runs[start + i] = batch[i].get();
  }
  // The checks come after all the runs and on the test's own thread, because SCOPED_TRACE covers
  // only the thread that set it.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(pages[i].name);
    const TestRun& run = runs[i];
    // Without a report object the lookups below have nothing to read. The assertion returns from
    // this function, so the pages after this one stay unchecked.
    ASSERT_TRUE(run.report.is_object()) << run.log;
    // An empty vector becomes the JSON array [], so a passing page must report an empty list and
    // not null.
    EXPECT_EQ(run.report["failures"], json(pages[i].failures)) << run.log;
    EXPECT_EQ(run.report["errors"], json(pages[i].errors)) << run.log;
    // Derived from the two lists, so a case can't ask for failures and a passing run at once.
    EXPECT_EQ(run.report["ok"], pages[i].failures.empty() && pages[i].errors.empty());
  }
}

// Built by a function because two tests play it, one in the usual environment and one in a locale
// with a decimal comma.
Page value_fields() {
  // Typing here sets the whole value and then fires "input" and "change", so 2020-01-01 and 3 are
  // replaced, while a text field would get the text at its end. Each change appends "id=value " to
  // the status, which grows to "when=2026-03-14 count=12.5 tint=#3366ff " and is compared with its
  // last space trimmed. A second "change" on moving to the next field would show up there as a
  // repeated entry.
  return {"date, number and colour fields take the text as their value",
          with_script(R"(<input id="when" type="date" value="2020-01-01">
<input id="count" type="number" value="3"> <input id="tint" type="color">
<p id="status"></p>)",
                      R"(document.addEventListener("change", (event) => {
  document.getElementById("status").textContent += event.target.id + "=" + event.target.value + " ";
});)"),
          json::parse(R"j([{"type": {"selector": "#when", "text": "2026-03-14"}},
                          {"type": {"selector": "#count", "text": "12.5"}},
                          {"type": {"selector": "#tint", "text": "#3366ff"}},
                          {"expect": {"selector": "#status",
                                      "text": "when=2026-03-14 count=12.5 tint=#3366ff"}},
                          {"expect": {"selector": "#when", "text": "2026-03-14"}},
                          {"expect": {"selector": "#count", "text": "12.5"}}])j")};
}

// Pages that work as their steps say, so a failure here means that the runner acts or reads unlike
// a user. Many of them write the events they get into a text element, which lets a later step
// check the order and number of events and not just the end state.
TEST(TestSteps, CorrectPagesPass) {
  // In the page of two forms, Enter in #a does nothing because form "two" has two text fields and
  // no button. In form "needed" Enter clicks the button, but validation stops the submit while the
  // required field is empty; after "y" is typed it goes through. In the change listener page,
  // typing "b" commits at once, while the later Space only marks the field as edited, so "other is
  // [b ]" appears when the click on #amount takes the focus away.
  const std::vector<Page> pages = {
      {"a list read by its second item", "<ul id=\"list\"><li>Milk</li><li>Coffee</li></ul>",
       json::parse(R"j([{"expect": {"selector": "#list li", "contains": "Coffee"}},
                       {"expect": {"selector": "#list li", "text": "Coffee"}},
                       {"expect": {"selector": "#list li:nth-child(3)", "exists": false}}])j")},
      {"what elements read",
       R"(<button id="s">Save</button>
<input id="send" type="submit" value="Send"> <input id="reset" type="reset">
<input id="key" type="password" value="hunter2"> <input id="blank" type="password">
<select id="size"><option value="s">Small</option><option value="l" selected>Large</option></select>
<progress id="p" value="3" max="10">3 of 10</progress> <meter id="m" value="0.5">half</meter>
<data id="d" value="42">forty-two</data> <textarea id="t"> a note </textarea>
<p id="ws">  two
     words  </p>
<input id="on" type="checkbox" checked> <input id="off" type="radio">)",
       json::parse(R"j([{"expect": {"selector": "#s", "text": "Save"}},
                       {"expect": {"selector": "#send", "text": "Send"}},
                       {"expect": {"selector": "#reset", "text": "Reset"}},
                       {"expect": {"selector": "#key", "text": "hunter2"}},
                       {"expect": {"selector": "#blank", "text": ""}},
                       {"expect": {"selector": "#size", "text": "Large"}},
                       {"expect": {"selector": "#p", "text": "3 of 10"}},
                       {"expect": {"selector": "#m", "text": "half"}},
                       {"expect": {"selector": "#d", "text": "forty-two"}},
                       {"expect": {"selector": "#t", "text": "a note"}},
                       {"expect": {"selector": "#ws", "text": "two words"}},
                       {"expect": {"selector": "#on", "text": "checked"}},
                       {"expect": {"selector": "#off", "text": ""}}])j")},
      {"a form submitted with Enter through its button", kListForm,
       json::parse(R"j([{"type": {"selector": "#name", "text": "Coffee"}},
                       {"key": "Enter"},
                       {"expect": {"selector": "#list li", "contains": "Coffee"}},
                       {"expect": {"selector": "#log", "text": "click submit"}}])j")},
      {"a form without a button submitted with Enter",
       with_script(R"(<form id="f"><input id="name"></form><ul id="list"></ul>)",
                   R"(document.getElementById("f").addEventListener("submit", (event) => {
  event.preventDefault();
  const item = document.createElement("li");
  item.textContent = document.getElementById("name").value;
  document.getElementById("list").append(item);
});)"),
       json::parse(R"j([{"type": {"selector": "#name", "text": "Tea"}},
                       {"key": {"key": "Enter", "ctrl": false, "shift": false}},
                       {"expect": {"selector": "#list li", "text": "Tea"}}])j")},
      {"Enter leaves alone a form a browser would not submit",
       with_script(R"(<form id="two"><input id="a"><input id="b"></form>
<form id="needed"><input id="c" required><button>Go</button></form><p id="log">none</p>)",
                   R"(for (const form of document.forms) {
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    document.getElementById("log").textContent = form.id;
  });
})"),
       json::parse(R"j([{"type": {"selector": "#a", "text": "x"}}, {"key": "Enter"},
                       {"click": "#c"}, {"key": "Enter"},
                       {"expect": {"selector": "#log", "text": "none"}},
                       {"type": {"selector": "#c", "text": "y"}}, {"key": "Enter"},
                       {"expect": {"selector": "#log", "text": "needed"}}])j")},
      {"a field read by a change listener",
       with_script(R"(<input id="amount"> <input id="other"> <p id="status">nothing</p>)",
                   R"(const status = document.getElementById("status");
for (const id of ["amount", "other"]) {
  document.getElementById(id).addEventListener("change", (event) => {
    status.textContent = id + " is [" + event.target.value + "]";
  });
})"),
       json::parse(R"j([{"type": {"selector": "#amount", "text": "12"}},
                       {"expect": {"selector": "#status", "text": "amount is [12]"}},
                       {"type": {"selector": "#other", "text": "b"}},
                       {"expect": {"selector": "#status", "text": "other is [b]"}},
                       {"key": "Space"},
                       {"click": "#amount"},
                       {"expect": {"selector": "#status", "text": "other is [b ]"}}])j")},
      {"a select chosen by type",
       with_script(R"(<select id="size"><option value="s">Small</option>
<option value="l">Large</option></select><p id="status"></p>)",
                   R"(document.getElementById("size").addEventListener("change", (event) => {
  document.getElementById("status").textContent = "size " + event.target.value;
});)"),
       json::parse(R"j([{"type": {"selector": "#size", "text": "Large"}},
                       {"expect": {"selector": "#status", "text": "size l"}},
                       {"expect": {"selector": "#size", "text": "Large"}},
                       {"type": {"selector": "#size", "text": "s"}},
                       {"expect": {"selector": "#status", "text": "size s"}}])j")},
      value_fields(),
      {"a checkbox toggled by a click on its label",
       with_script(R"(<input id="done" type="checkbox"><label for="done">Done</label>
<p id="status">not done</p>)",
                   R"(document.getElementById("done").addEventListener("change", (event) => {
  document.getElementById("status").textContent = event.target.checked ? "done" : "not done";
});)"),
       json::parse(R"j([{"click": "label[for=done]"},
                       {"expect": {"selector": "#status", "text": "done"}},
                       {"expect": {"selector": "#done", "text": "checked"}},
                       {"click": "#done"},
                       {"expect": {"selector": "#status", "text": "not done"}},
                       {"key": "Space"},
                       {"expect": {"selector": "#status", "text": "done"}},
                       {"expect": {"selector": "#done", "text": "checked"}}])j")},
      {"Enter and Space press a focused button and link",
       with_script(R"(<button id="b">Count</button> <a id="l" href="#">Link</a>
<p id="n">0</p> <p id="m">0</p>)",
                   R"(const bump = (id) => (event) => {
  event.preventDefault();
  const out = document.getElementById(id);
  out.textContent = String(Number(out.textContent) + 1);
};
document.getElementById("b").addEventListener("click", bump("n"));
document.getElementById("l").addEventListener("click", bump("m"));)"),
       json::parse(R"j([{"click": "#b"}, {"key": "Enter"}, {"key": "Space"},
                       {"expect": {"selector": "#n", "text": "3"}},
                       {"click": "#l"}, {"key": "Enter"}, {"key": " "},
                       {"expect": {"selector": "#m", "text": "3"}}])j")},
      {"Enter in a textarea starts a new line",
       with_script(R"(<form id="f"><textarea id="t"></textarea></form><p id="log">none</p>)",
                   R"(document.getElementById("f").addEventListener("submit", (event) => {
  event.preventDefault();
  document.getElementById("log").textContent = "submitted";
});)"),
       json::parse(R"j([{"type": {"selector": "#t", "text": "a"}}, {"key": "Enter"},
                       {"type": {"selector": "#t", "text": "b"}},
                       {"expect": {"selector": "#t", "text": "a\nb"}},
                       {"expect": {"selector": "#log", "text": "none"}}])j")},
      {"a click moves the focus before its handler runs",
       with_script(R"(<input id="field"> <button id="go">Go</button> <p id="log"></p>)",
                   R"(const out = document.getElementById("log");
const log = (text) => { out.textContent += text + " "; };
const field = document.getElementById("field");
field.addEventListener("focus", () => log("focus"));
field.addEventListener("change", () => log("change"));
field.addEventListener("blur", () => log("blur"));
document.getElementById("go").addEventListener("click", () => log("click"));)"),
       json::parse(R"j([{"click": "#field"}, {"key": "Space"},
                       {"click": "#go"},
                       {"expect": {"selector": "#log", "text": "focus change blur click"}}])j")},
      {"a click on a drawn icon reaches its button",
       with_script(R"(<button id="add"><svg width="20" height="20"><rect id="plus" width="20"
height="20"/></svg></button> <p id="log"></p>)",
                   R"(document.getElementById("add").addEventListener("click", () => {
  document.getElementById("log").textContent = document.activeElement.id + " clicked";
});)"),
       json::parse(R"j([{"click": "#plus"},
                       {"expect": {"selector": "#log", "text": "add clicked"}}])j")},
      {"an editable element gets the text at its end",
       with_script(R"(<div id="note" contenteditable="true">Dear</div> <p id="log"></p>)",
                   R"(document.getElementById("note").addEventListener("input", () => {
  document.getElementById("log").textContent = "input";
});)"),
       json::parse(R"j([{"type": {"selector": "#note", "text": " friend"}},
                       {"expect": {"selector": "#note", "text": "Dear friend"}},
                       {"expect": {"selector": "#log", "text": "input"}}])j")},
      {"keys reach the focused element with their codes",
       with_script(R"(<input id="field"> <p id="log"></p>)",
                   R"(document.getElementById("field").addEventListener("keydown", (event) => {
  document.getElementById("log").textContent +=
      event.key + "/" + event.keyCode + (event.ctrlKey ? "+ctrl" : "") + " ";
});)"),
       json::parse(R"j([{"click": "#field"}, {"key": "Escape"}, {"key": "ArrowDown"},
                       {"key": {"key": "k", "ctrl": true}},
                       {"expect": {"selector": "#log",
                                   "text": "Escape/27 ArrowDown/40 k/75+ctrl"}}])j")},
  };
  // The counters of the button and the link end at 3 because the click, Enter and Space each count
  // once; an extra click from the engine on Enter would make 4. The textarea goes from "a" to
  // "a\n" to "a\nb", and its inner line break survives because a field's value is trimmed but not
  // collapsed. Ctrl+k reports key code 75, the code of the capital K, and runs no default action.
  play_pages(pages);
}

// A field's value keeps its own form whatever the user's language: a decimal dot.
TEST(TestSteps, ValueFieldsUnderACommaDecimalLocale) {
  // Fails the test when the locale can't be used, since the run would otherwise pass without
  // having met a decimal comma. The temporary is gone after this line; the hosts get the locale
  // through their environment.
  ASSERT_TRUE(testing::CommaDecimalLocale().active()) << testing::CommaDecimalLocale::missing();
  const std::string name = testing::CommaDecimalLocale::kName;
  // LC_ALL overrides LANG and the single LC_ variables, so a setting inherited from the machine
  // can't bring the decimal point back. The expected text is still count=12.5, so a value that
  // came out as 12,5 would fail the page.
  play_pages({value_fields()}, {"LANG=" + name, "LC_ALL=" + name});
}

// Fixes the wording of the messages as well as the failing: each one names the step and the
// selector. Some also tell what was found, or what the field takes.
TEST(TestSteps, BrokenPagesFailWithTheStepsMessage) {
  // The handler cancels the submit before it throws, so the page stays. An exception in a listener
  // doesn't come back to the code that sent the event: step 2 therefore passes, the exception is
  // reported as a page error, and step 3 fails because no item was added.
  const std::string throwing_submit = with_script(
      R"(<form id="add"><input id="name"><button>Save</button></form><ul id="list"></ul>)",
      R"(document.getElementById("add").addEventListener("submit", (event) => {
  event.preventDefault();
  throw new Error("the list is gone");
});)");
  // Nothing cancels this submit, so the page goes away while step 2 is in its pause after the key.
  // The runner then reports from "pagehide", with the address of the page being left, which is why
  // the expected message has no "?saved". Step 3 is not played.
  const std::string leaving_submit = with_script(
      R"(<form id="add"><input id="name"><button>Save</button></form><ul id="list"></ul>)",
      R"(document.getElementById("add").addEventListener("submit", () => {
  location.href = "index.html?saved";
});)");
  // Shared by the two submit pages, whose expected messages count these steps: 1 types, 2 presses
  // Enter, 3 looks for the item.
  const json add_tea = json::parse(R"j([{"type": {"selector": "#name", "text": "Tea"}},
                                       {"key": "Enter"},
                                       {"expect": {"selector": "#list li", "contains": "Tea"}}])j");
  // With several matches and none that fits, the first mismatch is kept, hence "Milk" and not
  // "Coffee" in the message. The date field empties itself on "14/03/2026", and the runner takes
  // an empty value after setting a text that isn't empty as a refusal. An `expect` that can't be
  // met is retried for 2 seconds before it fails, so those pages take that much longer.
  const std::vector<Page> pages = {
      {"a list that lacks the item",
       "<ul id=\"list\"><li>Milk</li><li>Coffee</li></ul>",
       json::parse(R"j([{"expect": {"selector": "#list li", "contains": "Tea"}}])j"),
       {"step 1: #list li doesn't contain \"Tea\""}},
      {"a text that differs quotes the first match",
       "<ul id=\"list\"><li>Milk</li><li>Coffee</li></ul>",
       json::parse(R"j([{"expect": {"selector": "#list li", "text": "Tea"}}])j"),
       {"step 1: #list li reads \"Milk\", expected \"Tea\""}},
      {"an element that should be gone",
       "<ul id=\"list\"><li>Milk</li></ul>",
       json::parse(R"j([{"expect": {"selector": "#list li", "exists": false}}])j"),
       {"step 1: #list li should not exist"}},
      {"a form whose submit handler throws",
       throwing_submit,
       add_tea,
       {"step 3: no element #list li"},
       {"Error: the list is gone"}},
      {"a submit that navigates",
       leaving_submit,
       add_tea,
       {"step 2: the page left wendro://app/src/index.html"}},
      {"a select without the option",
       "<select id=\"size\"><option>Small</option></select>",
       json::parse(R"j([{"type": {"selector": "#size", "text": "Huge"}}])j"),
       {"step 1: #size has no option \"Huge\""}},
      {"a date in the wrong form",
       "<input id=\"when\" type=\"date\">",
       json::parse(R"j([{"type": {"selector": "#when", "text": "14/03/2026"}}])j"),
       {"step 1: #when doesn't take \"14/03/2026\" (a date field takes text like "
        "\"2026-03-14\")"}},
      {"a button cannot be typed into",
       "<button id=\"b\">B</button>",
       json::parse(R"j([{"type": {"selector": "#b", "text": "x"}}])j"),
       {"step 1: #b can't be typed into"}},
  };
  // Eight pages, played as two batches of four.
  play_pages(pages);
}

// The example that contract.md gives the model is one a correct app passes: a form whose
// submit adds the name to the list, shown by a Start button.
TEST(TestSteps, TheContractsExamplePasses) {
  // Read from the source tree when the test runs, so a change to the example is tested without
  // copying it here.
  auto contract = base::read_file(testing::source_dir() + "/prompts/contract.md");
  ASSERT_TRUE(contract.ok());
  // The newlines on both sides make this match the heading's own line and not a mention of its
  // title inside a sentence.
  std::size_t section = contract->find("\n## The smoke test\n");
  ASSERT_NE(section, std::string::npos);
  std::size_t open = contract->find("\n    {\n", section);
  // Looks for a brace indented by exactly four spaces, so the closing braces of nested objects,
  // which stand further in, don't end the example early. If no opening was found, the search
  // starts from npos and gives npos too, so the one check below covers both.
  std::size_t close = contract->find("\n    }\n", open);
  ASSERT_NE(close, std::string::npos);
  // The 6 takes in the closing "\n    }": a newline, four spaces and the brace. The text also
  // starts with the newline before the opening brace, which JSON allows as white space. With
  // exceptions turned off, bad JSON gives a discarded value, and the assertion below then prints
  // the text that was cut out.
  json spec = json::parse(contract->substr(open, close - open + 6), nullptr, false);
  ASSERT_TRUE(spec.is_object()) << contract->substr(open, close - open + 6);
  // The page must fit the steps in the contract, so its ids and its texts change together with
  // them. The form has one text field and no button, so Enter submits it directly. It stays hidden
  // until Start is clicked, and the click's handler also puts the focus in the field.
  const std::string page = with_script(
      R"(<button id="start">Start</button>
<form id="add" hidden><input id="name" placeholder="Name"></form>
<ul id="list"></ul>)",
      R"(document.getElementById("start").addEventListener("click", () => {
  document.getElementById("add").hidden = false;
  document.getElementById("name").focus();
});
document.getElementById("add").addEventListener("submit", (event) => {
  event.preventDefault();
  const item = document.createElement("li");
  item.textContent = document.getElementById("name").value;
  document.getElementById("list").append(item);
});)");
  testing::TempDir package;
  // The spec goes in as the contract has it, without the short settle that play_pages sets, so
  // this also tries the timing an app following the example gets.
  write_page_package(package.path(), page, spec);
  TestRun run = run_test_mode_in(package.path(), false);
  // Stops before the lookups below when the run left no report object, and shows the host's log.
  ASSERT_TRUE(run.report.is_object()) << run.log;
  EXPECT_EQ(run.report["failures"], json::array()) << run.log;
  EXPECT_EQ(run.report["errors"], json::array()) << run.log;
  EXPECT_EQ(run.report["ok"], true);
}

}  // namespace
}  // namespace wendro::host::app
