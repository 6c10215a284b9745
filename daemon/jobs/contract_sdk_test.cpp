// The model writes every app from the system prompt alone, so the SDK reference in contract.md
// must name exactly the helpers that sdk/wendro.js gives an ordinary app, with their arguments,
// every style variable of sdk/wendro.css and every call refused under the smoke test; its
// smoke-test section must name the steps and keys that the host's runner plays; and the fake
// backend's sample apps must keep to them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/backends/fake_templates.hpp"

namespace wendro::daemon::jobs {
namespace {

using Signatures = std::map<std::string, std::vector<std::string>>;

std::string source_file(const std::string& relative) {
  const char* root = std::getenv("WENDRO_TEST_SOURCE_DIR");
  if (root == nullptr) ADD_FAILURE() << "WENDRO_TEST_SOURCE_DIR is not set";
  std::ifstream in(std::string(root ? root : ".") + "/" + relative, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << relative;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> split_names(const std::string& list, bool quoted) {
  std::vector<std::string> names;
  std::regex name(quoted ? R"re("([A-Za-z_]+)")re" : R"re(([A-Za-z_]+))re");
  for (std::sregex_iterator it(list.begin(), list.end(), name), end; it != end; ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

/// The helpers of the `wendro` object in wendro.js, with their argument names, leaving out the
/// Settings app's own and the bridge's values. A helper is a `named("method", "arg"...)` entry,
/// an inline `function (args)`, or the name of a function the file defines.
Signatures sdk_helpers(const std::string& js) {
  std::map<std::string, std::vector<std::string>> defined;
  std::regex definition(R"re(\n  function ([A-Za-z_]+)\(([^)]*)\))re");
  for (std::sregex_iterator it(js.begin(), js.end(), definition), end; it != end; ++it) {
    defined[(*it)[1]] = split_names((*it)[2], false);
  }

  std::size_t start = js.find("var wendro = {");
  std::size_t stop = js.find("\n  };", start);
  EXPECT_NE(start, std::string::npos);
  EXPECT_NE(stop, std::string::npos);
  std::istringstream body(js.substr(start, stop - start));

  std::regex open_group(R"re(^\s*([A-Za-z_]+): \{\s*$)re");
  std::regex close_group(R"re(^\s*\},?\s*$)re");
  std::regex named_entry(R"re(^\s*([A-Za-z_]+): named\("[^"]*"((?:, "[A-Za-z_]+")*)\),?\s*$)re");
  std::regex inline_entry(R"re(^\s*([A-Za-z_]+): function \(([^)]*)\))re");
  std::regex alias_entry(R"re(^\s*([A-Za-z_]+): ([A-Za-z_]+),?\s*$)re");

  Signatures out;
  std::vector<std::string> groups;
  std::string line;
  std::getline(body, line);  // the opening line itself
  while (std::getline(body, line)) {
    std::smatch m;
    auto full = [&](const std::string& name) {
      std::string path = "wendro";
      for (const auto& g : groups) path += "." + g;
      return path + "." + name;
    };
    if (std::regex_search(line, m, open_group)) {
      groups.push_back(m[1]);
    } else if (std::regex_search(line, m, close_group)) {
      if (!groups.empty()) groups.pop_back();
    } else if (std::regex_search(line, m, named_entry)) {
      out[full(m[1])] = split_names(m[2], true);
    } else if (std::regex_search(line, m, inline_entry)) {
      out[full(m[1])] = split_names(m[2], false);
    } else if (std::regex_search(line, m, alias_entry) && defined.count(m[2])) {
      out[full(m[1])] = defined[m[2]];
    }
  }
  for (auto it = out.begin(); it != out.end();) {
    it = it->first.rfind("wendro.settings.", 0) == 0 ? out.erase(it) : std::next(it);
  }
  return out;
}

std::string section(const std::string& text, const std::string& heading) {
  std::size_t start = text.find("\n## " + heading + "\n");
  EXPECT_NE(start, std::string::npos) << "no section " << heading;
  if (start == std::string::npos) return "";
  std::size_t stop = text.find("\n## ", start + 1);
  return text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
}

/// Every signature the reference writes in code quotes: `wendro.a.b(x, y)`.
std::multimap<std::string, std::vector<std::string>> documented(const std::string& reference) {
  std::multimap<std::string, std::vector<std::string>> out;
  // A signature may wrap at a line end inside its parentheses.
  std::regex signature(R"re(`(wendro(?:\.[A-Za-z_]+)+)\(([A-Za-z_,\s]*)\)`)re");
  for (std::sregex_iterator it(reference.begin(), reference.end(), signature), end; it != end;
       ++it) {
    out.emplace((*it)[1], split_names((*it)[2], false));
  }
  return out;
}

/// Every helper a text calls, whatever its arguments: `wendro.storage.set("a", b)` gives
/// "wendro.storage.set".
std::set<std::string> calls_in(const std::string& text) {
  std::set<std::string> out;
  std::regex call(R"re(\b(wendro(?:\.[A-Za-z_]+)+)\s*\()re");
  for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return "(" + out + ")";
}

class ContractSdk : public ::testing::Test {
 protected:
  void SetUp() override {
    sdk_ = sdk_helpers(source_file("sdk/wendro.js"));
    contract_ = source_file("prompts/contract.md");
    reference_ = documented(section(contract_, "The SDK reference"));
  }
  Signatures sdk_;
  std::string contract_;
  std::multimap<std::string, std::vector<std::string>> reference_;
};

TEST_F(ContractSdk, ReadsTheHelpersOfTheSdk) {
  // Guards the reader above: a change of wendro.js's layout must not empty the comparison.
  EXPECT_EQ(sdk_["wendro.storage.set"], (std::vector<std::string>{"key", "value"}));
  EXPECT_EQ(sdk_["wendro.window.close"], std::vector<std::string>{});
  EXPECT_EQ(sdk_["wendro.net.fetch"], (std::vector<std::string>{"url", "options"}));
  EXPECT_EQ(sdk_.count("wendro.settings.get"), 0u);
}

TEST_F(ContractSdk, NamesEveryHelperWithItsArguments) {
  for (const auto& [name, args] : sdk_) {
    SCOPED_TRACE(name);
    auto [first, last] = reference_.equal_range(name);
    ASSERT_NE(first, last) << "contract.md's SDK reference doesn't name " << name << joined(args);
    for (auto it = first; it != last; ++it) {
      EXPECT_EQ(it->second, args) << "contract.md writes " << name << joined(it->second)
                                  << ", the SDK takes " << joined(args);
    }
  }
}

TEST_F(ContractSdk, NamesNoHelperTheSdkLacks) {
  for (const auto& name : calls_in(contract_)) {
    EXPECT_EQ(sdk_.count(name), 1u) << "contract.md names " << name << ", which apps don't have";
  }
}

TEST(FakeSampleApps, CallOnlyWhatTheContractShows) {
  Signatures sdk = sdk_helpers(source_file("sdk/wendro.js"));
  auto reference = documented(section(source_file("prompts/contract.md"), "The SDK reference"));
  struct Sample {
    const char* name;
    std::string_view text;
  };
  const Sample samples[] = {
      {"editor", backends::kFakeEditorReply},
      {"network test", backends::kFakeNetTestReply},
      {"Markdown change", backends::kFakeMarkdownScript},
      {"checklist change", backends::kFakeChecklistScript},
  };
  // Guards the scan: the editor keeps its text with the SDK.
  EXPECT_EQ(calls_in(std::string(backends::kFakeEditorReply)).count("wendro.storage.set"), 1u);
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.name);
    std::set<std::string> calls = calls_in(std::string(sample.text));
    for (const auto& name : calls) {
      EXPECT_EQ(sdk.count(name), 1u) << name << " isn't an SDK helper";
      EXPECT_NE(reference.count(name), 0u) << name << " isn't in contract.md's SDK reference";
    }
  }
}

/// The backquoted names in `text` that match `pattern` whole.
std::set<std::string> quoted_names(const std::string& text, const std::string& pattern) {
  std::set<std::string> out;
  std::regex quoted("`(" + pattern + ")`");
  for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

/// Every match of `pattern`'s first group in `text`.
std::set<std::string> found(const std::string& text, const std::string& pattern) {
  std::set<std::string> out;
  std::regex re(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

TEST(ContractStyle, NamesEveryVariableOfTheStyleSheet) {
  std::set<std::string> defined =
      found(source_file("sdk/wendro.css"), R"re((--wendro-[a-z-]+):)re");
  EXPECT_GE(defined.size(), 9u);
  std::set<std::string> named = quoted_names(
      section(source_file("prompts/contract.md"), "The SDK reference"), "--wendro-[a-z-]+");
  EXPECT_EQ(named, defined);
}

// The calls the daemon refuses a version under test that an ordinary app has (the Settings
// app's own are not in the reference) are named where the reference says what the test refuses.
TEST(ContractSmokeTest, NamesTheCallsRefusedUnderTest) {
  const std::string dispatch = source_file("daemon/services/sdk_dispatch.cpp");
  std::size_t start = dispatch.find("kRefusedUnderTest = {");
  ASSERT_NE(start, std::string::npos);
  std::string list = dispatch.substr(start, dispatch.find("};", start) - start);
  std::set<std::string> refused = found(list, R"re("([a-z_.]+)")re");
  std::erase_if(refused, [](const std::string& m) { return m.starts_with("settings."); });
  EXPECT_EQ(refused, (std::set<std::string>{"notify", "intents.open"}));
  const std::string reference = section(source_file("prompts/contract.md"), "The SDK reference");
  std::size_t under_test = reference.find("Under the smoke test");
  ASSERT_NE(under_test, std::string::npos);
  std::string paragraph =
      reference.substr(under_test, reference.find("\n\n", under_test) - under_test);
  refused.insert({"net.fetch", "documents"});  // refused by the daemon core and the documents
  for (const auto& method : refused) {
    EXPECT_NE(paragraph.find("`wendro." + method), std::string::npos)
        << "contract.md doesn't say that wendro." << method << " is refused under test";
  }
}

// The runner plays exactly the steps the contract lists, and knows every key it names.
TEST(ContractSmokeTest, NamesTheStepsAndKeysOfTheRunner) {
  const std::string runner = source_file("host/app/test_runner_script.cpp");
  const std::string smoke = section(source_file("prompts/contract.md"), "The smoke test");
  std::set<std::string> played = found(runner, R"re(\bstep\.([a-z]+)\b)re");
  EXPECT_EQ(played, (std::set<std::string>{"wait", "click", "type", "key", "expect"}));
  EXPECT_EQ(found(smoke, R"re(\n- `([a-z]+)`:)re"), played);

  std::size_t table = runner.find("var keyCodes = {");
  ASSERT_NE(table, std::string::npos);
  std::string codes = runner.substr(table, runner.find("};", table) - table);
  std::size_t names = smoke.find("Names are those");
  ASSERT_NE(names, std::string::npos);
  std::set<std::string> keys =
      quoted_names(smoke.substr(names, smoke.find(".\n", names) - names), "[A-Z][A-Za-z]+");
  EXPECT_GE(keys.size(), 10u);
  for (const auto& key : keys) {
    bool known = key == "Space" || codes.find(" " + key + ":") != std::string::npos;
    EXPECT_TRUE(known) << "contract.md names the key " << key << ", which the runner lacks";
  }
}

}  // namespace
}  // namespace wendro::daemon::jobs
