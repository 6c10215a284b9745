/*
 * Calls sdk_dispatch with hand-made app sessions over a state built in a temporary folder, and
 * compares the answers as text: "ok " and the JSON, or the error code and its message. The fixture
 * supplies the state, a receiver for emitted events and helpers that make a caller and send a
 * call. Some tests then look past the answer, at the files on disk, the event received or the
 * documents recorded as opened. Sessions exist in memory only, so no app has to run.
 */
#include "daemon/services/sdk_dispatch.hpp"

#include <filesystem>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "daemon/core/event_bus.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "daemon/services/document_access.hpp"
#include "daemon/services/testing/services_test_util.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::services {
namespace {

namespace fs = std::filesystem;
namespace rt = registry::test;
using nlohmann::json;

using test::outcome;

class SdkDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("WENDRO_DOCUMENTS", documents.c_str(), 1);
    // WENDRO_DOCUMENTS is set just while the state is built, so the folder has to be picked up
    // during this call. Removing it afterwards keeps it out of later tests in the same process.
    state = test::state_over(user, stock, tmp / "data");
    ::unsetenv("WENDRO_DOCUMENTS");
    // Subscribed before any call is made, so that an event emitted by a test is waiting here.
    receiver = core::EventBus::subscribe(state->events, io.get_executor());
  }

  // Makes a caller with chosen rights. The defaults describe an ordinary app: its own files and no
  // system permission.
  core::AppSession session(const std::string& id, bool builtin, core::HostKind kind,
                           const std::string& files = "own", bool system = false) {
    core::AppSession s;
    s.app_id = id;
    s.builtin = builtin;
    s.host = kind;
    s.manifest.id = id;
    s.manifest.name = "App " + id;
    s.manifest.permissions.files = files;
    s.manifest.permissions.system = system;
    // The folder isn't created here; the storage and file tests rely on the calls to make it.
    s.data_folder = tmp / ("data/data/" + id);
    return s;
  }

  proto::RpcResult call(const core::AppSession& s, const std::string& method,
                        const json& params = json::object()) {
    return sdk_dispatch(state, s, method, params);
  }

  wendro::testing::TempDir tmp;
  // Built from tmp, so they must stay declared after it: members are initialized in the order of
  // declaration.
  std::string user = tmp / "user", stock = tmp / "stock", documents = tmp / "Documents";
  core::StatePtr state;
  // Declared before the receiver, which uses its executor and so must be destroyed first. The
  // context is not run in these tests.
  asio::io_context io;
  std::unique_ptr<core::EventBus::Receiver> receiver;
};

TEST_F(SdkDispatch, MethodNames) {
  // "files.anything" has no handler and still passes, because a family is recognized by its prefix
  // alone.
  for (const char* name : {"storage.get", "files.anything", "documents.list", "intents.open",
                           "notify", "theme.get", "settings.get", "settings.displays_revert",
                           "settings.claude_setup"}) {
    EXPECT_TRUE(is_sdk_method(name)) << name;
  }
  // Near misses: "storage" lacks the dot, "notify.x" goes on after a full name, and
  // "settings.other" has a known prefix but isn't listed, since settings is no open family.
  for (const char* name : {"net.fetch", "host.hello", "settings.other", "storage", "apps.list",
                           "notify.x"}) {
    EXPECT_FALSE(is_sdk_method(name)) << name;
  }
}

// One table for the rights and for the order of the checks. A call that breaks two rules at once
// shows by its error which check ran first.
TEST_F(SdkDispatch, WhoMayCallWhat) {
  auto plain = session("notes", false, core::HostKind::app());
  auto preview = session("notes", false, core::HostKind::preview(4));
  auto test = session("notes", false, core::HostKind::test());
  auto settings_app = session("settings", true, core::HostKind::app(), "own", true);
  // Has the same rights as settings_app, so a different answer can come only from the host kind.
  auto settings_test = session("settings", true, core::HostKind::test(), "own", true);
  // Built in but without the system permission: it may browse Documents and still may not read
  // settings.
  auto builtin_no_system = session("files", true, core::HostKind::app(), "documents", false);
  const std::string under_test = "-32007 not available while testing a new version";
  const std::string not_settings = "-32007 only the Settings app can change settings";
  struct Case {
    const char* name;
    // A reference, so most rows share the sessions above. The row that makes its session in place
    // is fine too: brace initialization of an aggregate extends the temporary's life to that of
    // the array.
    const core::AppSession& session;
    const char* method;
    json params;
    // Just the beginning of the answer is compared, so "ok {" accepts any object and an error text
    // may be cut short.
    std::string starts;
  };
  const Case cases[] = {
      {"preview notify", preview, "notify", {{"title", "t"}}, under_test},
      {"test intents", test, "intents.open", {{"path", "a.txt"}}, under_test},
      {"preview storage works", preview, "storage.get", {{"key", "k"}}, "ok null"},
      {"preview theme works", preview, "theme.get", json::object(), "ok {"},
      {"plain settings.get", plain, "settings.get", json::object(), not_settings},
      {"plain settings.set without params", plain, "settings.set", json::object(), not_settings},
      {"built-in without system", builtin_no_system, "settings.get", json::object(), not_settings},
      {"settings app", settings_app, "settings.get", json::object(), "ok {\"api_key_set\""},
      {"settings app reset under test", settings_test, "settings.reset_app", {{"id", "x"}}, under_test},
      {"settings app delete under test", settings_test, "settings.delete_app", {{"id", "x"}}, under_test},
      {"settings app timezone under test", settings_test, "settings.set_timezone", {{"tz", "UTC"}}, under_test},
      {"settings app keep under test", settings_test, "settings.displays_keep", json::object(), under_test},
      {"settings app revert under test", settings_test, "settings.displays_revert", json::object(), under_test},
      {"settings app get under test", settings_test, "settings.get", json::object(), "ok {"},
      {"claude_setup never here", settings_app, "settings.claude_setup", json::object(), "-32601 no method settings.claude_setup"},
      {"unknown", plain, "storage.nothing", json::object(), "-32601 no method storage.nothing"},
      {"missing param", plain, "storage.get", json::object(), "-32602 missing string param key"},
      {"number param", plain, "files.read", {{"path", 3}}, "-32602 missing string param path"},
      {"reset unknown app", settings_app, "settings.reset_app", {{"id", "ghost"}}, "-32001 no app ghost"},
      {"plain browse", plain, "documents.list", json::object(), "-32007 this app can't browse Documents; open files with it from Files instead"},
      {"preview browse", session("files", true, core::HostKind::preview(1), "documents"), "documents.list", json::object(), "-32007 this app can't browse Documents"},
      {"browsing app", builtin_no_system, "documents.list", json::object(), "ok []"},
      {"plain read", plain, "documents.read", {{"path", "a.txt"}}, "-32007 this app has no access to Documents/a.txt"},
      {"preview read", preview, "documents.read", {{"path", "a.txt"}}, "-32007 Documents are off-limits while testing a new version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = outcome(call(c.session, c.method, c.params));
    // substr takes at most what is there, so an answer shorter than the expected beginning fails
    // the comparison and doesn't throw.
    EXPECT_EQ(got.substr(0, c.starts.size()), c.starts) << got;
  }
}

TEST_F(SdkDispatch, NotifyCutsAndSends) {
  auto plain = session("notes", false, core::HostKind::app());
  plain.manifest.icon = "N";
  // Ten characters over the limit of 120 that notify applies to titles.
  std::string title(130, 't');
  ASSERT_EQ(outcome(call(plain, "notify", {{"title", title}})), "ok true");
  // Doesn't wait, so the event must have been emitted by the time the call returned.
  auto got = receiver->try_next();
  ASSERT_TRUE(got);
  // The received item is a variant holding a shared event, and the event is a variant again, hence
  // two steps. Each is asserted before its pointer is used.
  auto* event = std::get_if<std::shared_ptr<const core::Event>>(&*got);
  ASSERT_TRUE(event);
  auto* sent = std::get_if<core::NotificationEvent>(event->get());
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->notification.title, std::string(120, 't'));
  // No body was sent, so this is the fallback.
  EXPECT_EQ(sent->notification.body, "");
  EXPECT_EQ(sent->notification.app_id, "notes");
  EXPECT_EQ(sent->notification.app_name, "App notes");
  EXPECT_EQ(sent->notification.icon, "N");
}

TEST_F(SdkDispatch, StorageAndFilesWorkInTheSessionFolder) {
  auto plain = session("notes", false, core::HostKind::app());
  EXPECT_EQ(outcome(call(plain, "storage.set", {{"key", "k"}, {"value", {{"b", 1}, {"a", 2}}}})),
            "ok true");
  // The keys come back as a, b although b was written first, because nlohmann::json keeps object
  // members sorted.
  EXPECT_EQ(outcome(call(plain, "storage.get", {{"key", "k"}})), R"(ok {"a":2,"b":1})");
  EXPECT_EQ(outcome(call(plain, "storage.keys")), R"(ok ["k"])");
  EXPECT_EQ(outcome(call(plain, "storage.delete", {{"key", "k"}})), "ok true");
  // The braces around 5 make the array [5], whose element is bound to ?1.
  EXPECT_EQ(outcome(call(plain, "storage.sql", {{"sql", "SELECT ?1 AS v"}, {"params", {5}}})),
            R"(ok {"changes":0,"rows":[{"v":5}]})");
  // ATTACH would bring a second database file into the app's connection. Only the code is
  // compared, not the wording.
  std::string bad = outcome(call(plain, "storage.sql", {{"sql", "ATTACH 'x' AS y"}}));
  EXPECT_EQ(bad.substr(0, 7), "-32602 ");
  EXPECT_TRUE(fs::exists(tmp / "data/data/notes/app.sqlite"));

  EXPECT_EQ(outcome(call(plain, "files.write", {{"path", "a.txt"}, {"data", "hi"}})).substr(0, 3), "ok ");
  // Read from disk and not through files.read, which proves where the file lies.
  EXPECT_EQ(*base::read_file(tmp / "data/data/notes/files/a.txt"), "hi");
  EXPECT_EQ(outcome(call(plain, "files.delete", {{"path", "a.txt"}})), "ok true");

  // A database that cannot be opened fails before the parameters are read.
  fs::create_directories(tmp / "data/data/broken");
  // 4096 bytes of "x" lack the header of an SQLite database.
  ASSERT_TRUE(base::write_file_atomic(tmp / "data/data/broken/app.sqlite", std::string(4096, 'x')));
  auto broken = session("broken", false, core::HostKind::app());
  // The key is missing as well, which on a working database gives -32602, so -32603 shows which
  // failure came first.
  EXPECT_EQ(outcome(call(broken, "storage.get")).substr(0, 7), "-32603 ");
}

TEST_F(SdkDispatch, OpenedDocumentsAreReachableAndNothingBeside) {
  fs::create_directories(documents + "/letters");
  ASSERT_TRUE(base::write_file_atomic(documents + "/letters/a.txt", "A"));
  ASSERT_TRUE(base::write_file_atomic(documents + "/letters/b.txt", "B"));
  // Grants the app one document by hand. The entry is in normalized form, relative to Documents.
  core::lock_state(*state)->opened_documents["notes"].insert("letters/a.txt");
  auto plain = session("notes", false, core::HostKind::app());
  // The path is normalized to "letters/a.txt" before it is compared with the grant, so this
  // spelling is accepted too.
  EXPECT_EQ(outcome(call(plain, "documents.read", {{"path", "/letters//a.txt"}})),
            R"(ok {"data":"A","mime":"text/plain","size":1})");
  // The file exists, so the refusal is about access: a grant covers one document and not its
  // neighbours.
  EXPECT_EQ(outcome(call(plain, "documents.read", {{"path", "letters/b.txt"}})),
            "-32007 this app has no access to Documents/letters/b.txt");
  // Nor does it cover the folder that holds the document.
  EXPECT_EQ(outcome(call(plain, "documents.stat", {{"path", "letters"}})),
            "-32007 this app has no access to Documents/letters");
  // A read with offset and length returns its bytes as base64: the single byte "A" (0x41) is
  // "QQ==".
  EXPECT_EQ(outcome(call(plain, "documents.read", {{"path", "letters/a.txt"}, {"offset", 0}, {"length", 1}})),
            R"(ok {"data":"QQ==","length":1,"mime":"text/plain","offset":0,"size":1})");
  auto resolved = call(plain, "documents.resolve", {{"path", "letters/a.txt"}});
  ASSERT_TRUE(resolved);
  // Compared in canonical form, as the temporary folder may itself be reached through a link.
  EXPECT_EQ(resolved.value()["path"], fs::canonical(documents + "/letters/a.txt").string());
}

// Sets up two apps for plain text, one stock and one of the user, and a third for PNG images only.
// The calls to intents.open are all meant to fail, each for a different reason.
TEST_F(SdkDispatch, IntentHandlersAndOpenErrors) {
  rt::write_package(stock + "/viewer", "viewer", "Viewer", "1.0.0", {},
                    "file_types = [\"text/plain\"]\nintents = [\"open\"]\n");
  rt::write_package(user + "/alpha", "alpha", "Alpha", "1.0.0", {},
                    "file_types = [\"text/plain\"]\nintents = [\"open\"]\n");
  rt::write_package(user + "/Zed", "zed", "Zed", "1.0.0", {}, "file_types = [\"image/png\"]\nintents = [\"open\"]\n");
  fs::create_directories(documents + "/folder");
  ASSERT_TRUE(base::write_file_atomic(documents + "/a.txt", "A"));
  auto files = session("files", true, core::HostKind::app(), "documents");
  // The stock app comes first although Alpha sorts before Viewer, so the list isn't simply
  // alphabetical. Zed is absent, as it doesn't take text.
  EXPECT_EQ(outcome(call(files, "intents.handlers", {{"path", "a.txt"}})),
            R"(ok [{"id":"viewer","name":"Viewer"},{"id":"alpha","name":"Alpha"}])");
  // This file was not created: asking for handlers gives an empty list where intents.open would
  // report a missing file.
  EXPECT_EQ(outcome(call(files, "intents.handlers", {{"path", "x.unknown-ext"}})), "ok []");
  // Zed is installed and a.txt exists, so what fails is the match between the app and the file
  // type.
  EXPECT_EQ(outcome(call(files, "intents.open", {{"path", "a.txt"}, {"app", "zed"}})),
            "-32001 zed can't open a.txt");
  EXPECT_EQ(outcome(call(files, "intents.open", {{"path", "folder"}})),
            "-32602 can't open a folder with an app");
  EXPECT_EQ(outcome(call(files, "intents.open", {{"path", "missing.txt"}})),
            "-32006 missing.txt doesn't exist");
  // The file has to exist, or the call would end with the missing file error above and not reach
  // the search for an app.
  ASSERT_TRUE(base::write_file_atomic(documents + "/b.nothing", "B"));
  EXPECT_EQ(outcome(call(files, "intents.open", {{"path", "b.nothing"}})),
            "-32001 no app can open b.nothing");
  // An open that fails must leave no grant behind, or the app could read a document it was not
  // given.
  EXPECT_TRUE(core::lock_state(*state)->opened_documents.empty());
}

}  // namespace
}  // namespace wendro::daemon::services
