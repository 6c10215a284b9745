/*
 * Runs the whole permission flow on package folders and a grants.json in a temporary folder. A
 * typical test writes a manifest with app(), requests permissions, answers the prompt by its id,
 * then checks the returned grants, the emitted events and the saved file. Whether an app is built
 * in follows from the folder it is written to, user or stock. Reading events empties the queue, so
 * each check sees only what was emitted since the previous one.
 */
#include "daemon/services/permissions.hpp"

#include <filesystem>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "daemon/core/event_bus.hpp"
#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "daemon/services/grants_file.hpp"
#include "daemon/services/stock_manifest.hpp"
#include "daemon/services/testing/services_test_util.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::services {
namespace {

namespace rt = registry::test;

class Permissions : public ::testing::Test {
 protected:
  void SetUp() override {
    user = tmp / "user";
    stock = tmp / "stock";
    data = tmp / "data";
    state = test::state_over(user, stock, data);
    // Subscribed before any test body runs, so no event of the test is missed.
    receiver = core::EventBus::subscribe(state->events, io.get_executor());
  }

  // Writes the package and then looks it up in the registry, so `builtin` and `path` are the
  // values the daemon itself would use. Calling it again with the same folder and id replaces the
  // manifest, which is how a test moves an app to a new version.
  proto::AppInfo app(const std::string& folder, const std::string& id, const std::string& version,
                     const std::string& permissions) {
    rt::write_package(folder + "/" + id, id, "App " + id, version, {},
                      "[permissions]\n" + permissions);
    auto found = registry::find_app(*state, id);
    EXPECT_TRUE(found);
    return found ? *found : proto::AppInfo{};
  }

  core::Grants grants_of(const proto::AppInfo& info) {
    auto manifest = proto::load_manifest(info.path);
    EXPECT_TRUE(manifest) << manifest.error().to_string();
    return effective_grants(*state, info.id, info.builtin, *manifest);
  }

  // Takes everything waiting in the receiver without blocking; items that are not events are
  // skipped.
  std::vector<core::Event> events() {
    std::vector<core::Event> out;
    while (auto got = receiver->try_next()) {
      if (auto* event = std::get_if<std::shared_ptr<const core::Event>>(&*got)) {
        out.push_back(**event);
      }
    }
    return out;
  }

  // Drains the queue through events(), so events of other kinds waiting there are discarded as
  // well.
  std::vector<core::PermissionRequest> requests() {
    std::vector<core::PermissionRequest> out;
    for (const core::Event& event : events()) {
      if (auto* r = std::get_if<core::PermissionRequestEvent>(&event)) out.push_back(r->request);
    }
    return out;
  }

  wendro::testing::TempDir tmp;
  std::string user, stock, data;
  core::StatePtr state;
  // Declared before the receiver, which was given its executor, so that it is destroyed after it.
  asio::io_context io;
  std::unique_ptr<core::EventBus::Receiver> receiver;
};

TEST_F(Permissions, AskGrantAndEvents) {
  // Of the four hosts two survive normalizing: API.Example.com is lowercased and b.org kept, while
  // the IP address and the name without a dot are dropped.
  auto notes = app(user, "notes", "1.0.0",
                   "network = [\"API.Example.com\", \"1.2.3.4\", \"nodot\", \"b.org\"]\n"
                   "clipboard = true\n");
  request_permissions(state, notes);
  auto asked = requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].id, 1u);
  EXPECT_EQ(asked[0].app_id, "notes");
  EXPECT_EQ(asked[0].name, "App notes");
  EXPECT_EQ(asked[0].version, "1.0.0");
  EXPECT_EQ(asked[0].network, (std::vector<std::string>{"api.example.com", "b.org"}));
  EXPECT_TRUE(asked[0].clipboard);
  EXPECT_TRUE(asked[0].generated);

  // A second launch while the question is open asks nothing more.
  request_permissions(state, notes);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(core::lock_state(*state)->permission_requests.size(), 1u);

  auto decided = decide_permission(state, 1, true);
  ASSERT_TRUE(decided);
  EXPECT_EQ(decided->network, (std::vector<std::string>{"api.example.com", "b.org"}));
  EXPECT_TRUE(decided->clipboard);
  // The prompt's own event was drained by requests() above, so exactly the two events of the
  // decision remain, closing first.
  auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<core::PermissionClosedEvent>(sent[0]));
  EXPECT_EQ(std::get<core::PermissionClosedEvent>(sent[0]).id, 1u);
  ASSERT_TRUE(std::holds_alternative<core::GrantsChangedEvent>(sent[1]));
  EXPECT_EQ(std::get<core::GrantsChangedEvent>(sent[1]).app_id, "notes");

  GrantsMap saved = load_grants(data);
  EXPECT_EQ(saved["notes"].network, (std::set<std::string>{"api.example.com", "b.org"}));
  EXPECT_TRUE(saved["notes"].clipboard);

  // The first answer removed the prompt, so its id is no longer known.
  auto again = decide_permission(state, 1, true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, proto::kNoSuchJob);
  EXPECT_EQ(again.error().message, "no permission prompt 1");

  // Granted now: the next launch asks nothing.
  request_permissions(state, notes);
  EXPECT_TRUE(requests().empty());
}

TEST_F(Permissions, RefusalBindsOneVersion) {
  auto notes = app(user, "notes", "1.0.0", "network = [\"a.com\"]\nclipboard = true\n");
  request_permissions(state, notes);
  ASSERT_EQ(requests().size(), 1u);
  auto refused = decide_permission(state, 1, false);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->network.empty());
  EXPECT_FALSE(refused->clipboard);
  GrantsMap saved = load_grants(data);
  EXPECT_EQ(saved["notes"].denied_version, "1.0.0");
  EXPECT_EQ(saved["notes"].denied_network, (std::set<std::string>{"a.com"}));
  EXPECT_TRUE(saved["notes"].denied_clipboard);

  // Same version as the refusal: both the host and the clipboard stay refused and no prompt is
  // raised.
  request_permissions(state, notes);
  EXPECT_TRUE(requests().empty());

  // The same host is asked for again, since the refusal was tied to 1.0.0. The clipboard is left
  // out of this manifest, so refusing the new prompt must also clear the old clipboard refusal.
  auto newer = app(user, "notes", "1.0.1", "network = [\"a.com\"]\n");
  request_permissions(state, newer);
  auto asked = requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].id, 2u);
  EXPECT_FALSE(asked[0].clipboard);
  ASSERT_TRUE(decide_permission(state, 2, false));
  saved = load_grants(data);
  EXPECT_EQ(saved["notes"].denied_version, "1.0.1");
  EXPECT_FALSE(saved["notes"].denied_clipboard);  // the old version's refusals are replaced
}

TEST_F(Permissions, ClipboardOnlyGrantKeepsNetwork) {
  // With old.com granted beforehand, only the clipboard is left to ask for. Saving that answer has
  // to add to the app's entry and not replace its network set.
  GrantsMap before;
  before["notes"].network = {"old.com"};
  ASSERT_TRUE(save_grants(data, before));
  auto notes = app(user, "notes", "1.0.0", "network = [\"old.com\"]\nclipboard = true\n");
  request_permissions(state, notes);
  auto asked = requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].network.empty());
  ASSERT_TRUE(decide_permission(state, 1, true));
  GrantsMap saved = load_grants(data);
  EXPECT_EQ(saved["notes"].network, (std::set<std::string>{"old.com"}));
  EXPECT_TRUE(saved["notes"].clipboard);
}

TEST_F(Permissions, EffectiveGrantsFollowTheManifest) {
  GrantsMap granted;
  granted["notes"].network = {"a.com", "gone.com"};
  granted["notes"].clipboard = true;
  ASSERT_TRUE(save_grants(data, granted));
  // Three cases at once: A.com matches the stored a.com after normalizing, b.com is asked for but
  // not granted, and gone.com is granted but not asked for.
  auto notes = app(user, "notes", "1.0.0", "network = [\"b.com\", \"A.com\"]\n");
  core::Grants grants = grants_of(notes);
  EXPECT_EQ(grants.network, (std::vector<std::string>{"a.com"}));
  EXPECT_FALSE(grants.clipboard);  // granted once, but this version does not ask
}

// Lies in the stock folder and has no repository, so the package's own manifest serves as its
// stock manifest and covers every ask.
TEST_F(Permissions, BuiltInAppGetsItsStockAsksWithoutARequest) {
  auto files = app(stock, "files", "1.0.0", "network = [\"cdn.example.com\"]\nclipboard = true\n");
  ASSERT_TRUE(files.builtin);
  request_permissions(state, files);
  EXPECT_TRUE(requests().empty());
  core::Grants grants = grants_of(files);
  EXPECT_EQ(grants.network, (std::vector<std::string>{"cdn.example.com"}));
  EXPECT_TRUE(grants.clipboard);
}

TEST_F(Permissions, UnreadableStockManifestOfAHistoryRepositoryGrantsNothing) {
  auto files = app(stock, "files", "1.0.0",
                   "network = [\"cdn.example.com\"]\nfiles = \"documents\"\nsystem = true\n");
  // An empty .git folder is enough to make the package count as one with a history, from which no
  // stock manifest can be read. The app then gets nothing for free and is asked about like any
  // other.
  std::filesystem::create_directories(files.path + "/.git");
  EXPECT_TRUE(grants_of(files).network.empty());
  request_permissions(state, files);
  EXPECT_EQ(requests().size(), 1u);

  // The session manifest follows the same rule: without a readable stock manifest, file access
  // falls back to "own" and system access is off, whatever the package's manifest says.
  auto session = session_manifest(files.path, true);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->permissions.files, "own");
  EXPECT_FALSE(session->permissions.system);

  // Without a repository the package's own manifest is its stock manifest.
  std::filesystem::remove_all(files.path + "/.git");
  session = session_manifest(files.path, true);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->permissions.files, "documents");
  EXPECT_TRUE(session->permissions.system);
}

TEST_F(Permissions, DecisionOverAnInvalidFileKeepsIt) {
  std::filesystem::create_directories(data);
  // Well-formed JSON, but null stands where a boolean belongs, so the file counts as unreadable.
  // The decision must move it aside unchanged and save a new file holding only the notes entry.
  ASSERT_TRUE(base::write_file_atomic(data + "/grants.json", R"({"x": {"clipboard": null}})"));
  auto notes = app(user, "notes", "1.0.0", "network = [\"a.com\"]\n");
  request_permissions(state, notes);
  ASSERT_TRUE(decide_permission(state, 1, true));
  auto kept = base::read_file(data + "/grants.json.bad");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, R"({"x": {"clipboard": null}})");
  GrantsMap saved = load_grants(data);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved["notes"].network, (std::set<std::string>{"a.com"}));
}

TEST_F(Permissions, AppGoneBeforeTheDecision) {
  auto notes = app(user, "notes", "1.0.0", "network = [\"a.com\"]\n");
  request_permissions(state, notes);
  // With the folder gone there is no manifest to match grants against, so the result is empty. The
  // answer is still stored under the app's id.
  std::filesystem::remove_all(notes.path);
  auto grants = decide_permission(state, 1, true);
  ASSERT_TRUE(grants);
  EXPECT_TRUE(grants->network.empty());
  EXPECT_EQ(load_grants(data)["notes"].network, (std::set<std::string>{"a.com"}));
}

}  // namespace
}  // namespace wendro::daemon::services
