/*
 * Checks the answers of the `wendro` scheme handler with no web view and no daemon. A test passes
 * a URI and perhaps a range header through the fixture to serve_app_file, then compares status,
 * body and headers. The fixture supplies the handler's surroundings: a package folder and an SDK
 * folder on disk, a token, and a reader that records the params it gets and answers from fields
 * the test can set. A document test therefore sets the reply first, makes the request, and then
 * looks at the recorded params. The parser of document ranges is also called directly.
 */
#include "host/app/scheme_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "proto/content_security_policy.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives the first header of that exact name. The marker for an absent header is an ordinary
// string, so the tables can hold it as an expected value.
std::string header(const SchemeResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<none>";
}

// The three fixed headers are checked by position, so moving one fails here. Only the name of the
// first is compared, as its value differs by response. The size check comes first because the
// lines below index the list.
void expect_fixed_headers(const SchemeResponse& response) {
  ASSERT_GE(response.headers.size(), 3u);
  EXPECT_EQ(response.headers[0].first, "content-type");
  EXPECT_EQ(response.headers[1],
            (std::pair<std::string, std::string>{"content-security-policy",
                                                 std::string(proto::kContentSecurityPolicy)}));
  EXPECT_EQ(response.headers[2],
            (std::pair<std::string, std::string>{"cache-control", "no-store"}));
}

// GoogleTest builds a new fixture for each test, so the recorded params and the reply settings
// start empty every time. Within one test they carry over from request to request.
class SchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path pkg = fs::path(dir_.path()) / "pkg";
    fs::create_directories(pkg / "sub");
    write(pkg / "index.html", "<h1>home</h1>");
    write(pkg / "sub" / "index.html", "sub");
    write(pkg / "ten.txt", "0123456789");
    write(pkg / "empty.css", "");
    write(pkg / "page.html", "page");
    fs::path sdk = fs::path(dir_.path()) / "sdk";
    fs::create_directories(sdk);
    write(sdk / "wendro.js", "// sdk");
    // The package path is made canonical because SchemeContext asks for that; the temporary
    // folder's own path might contain a link.
    context_ = SchemeContext{fs::canonical(pkg), sdk, std::string("tok")};
  }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the handler opens the file.
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The context is read at each call, so a test can change it between two requests.
  SchemeResponse get(const std::string& uri, std::optional<std::string> range = std::nullopt) {
    return serve_app_file(SchemeRequest{uri, std::move(range)}, context_, reader_);
  }

  testing::TempDir dir_;
  SchemeContext context_;
  std::vector<json> asked_;
  json document_reply_;
  bool document_fails_ = false;
  DocumentReader reader_ = [this](const std::string& token,
                                  const json& params) -> base::Result<json> {
    // EXPECT rather than ASSERT: the latter returns without a value, which does not compile in a
    // lambda that returns a Result.
    EXPECT_EQ(token, "tok");
    // Recorded before the failure branch, so a request that fails still counts as asked.
    asked_.push_back(params);
    if (document_fails_) return base::Error("no such file").context("documents.read failed");
    return document_reply_;
  };
};

TEST_F(SchemeTest, PackageFiles) {
  struct Case {
    const char* name;
    const char* uri;
    std::optional<std::string> range;
    int status;
    std::string body;
    std::string content_range;
  };
  // Both ends of a range are inclusive: `bytes=2-4` gives the three bytes 234. The last index of
  // ten.txt is 9, so an end of 10 lies outside and the header is ignored, giving the whole file
  // with status 200 instead of an error. The empty file has no byte 0 to start from, so even an
  // open range gets a plain 200.
  const Case cases[] = {
      {"root", "wendro://app/", std::nullopt, 200, "<h1>home</h1>", "<none>"},
      {"folder", "wendro://app/sub/", std::nullopt, 200, "sub", "<none>"},
      {"query and fragment", "wendro://app/page.html?x=1#top", std::nullopt, 200, "page", "<none>"},
      {"parent", "wendro://app/../secret", std::nullopt, 404, "not found", "<none>"},
      {"escaped parent", "wendro://app/%2e%2e/secret", std::nullopt, 404, "not found", "<none>"},
      {"nul", "wendro://app/a%00b", std::nullopt, 404, "not found", "<none>"},
      {"sdk", "wendro://sdk/wendro.js", std::nullopt, 200, "// sdk", "<none>"},
      {"sdk file not in the package", "wendro://app/wendro.js", std::nullopt, 404, "not found",
       "<none>"},
      {"unknown host", "wendro://shell/index.html", std::nullopt, 404, "not found", "<none>"},
      {"host is case-sensitive", "wendro://APP/index.html", std::nullopt, 404, "not found",
       "<none>"},
      {"no host", "wendro:///index.html", std::nullopt, 404, "not found", "<none>"},
      {"open range", "wendro://app/ten.txt", "bytes=0-", 206, "0123456789", "bytes 0-9/10"},
      {"closed range", "wendro://app/ten.txt", "bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"plus signs", "wendro://app/ten.txt", "bytes=+2-+4", 206, "234", "bytes 2-4/10"},
      {"reversed range", "wendro://app/ten.txt", "bytes=5-2", 200, "0123456789", "<none>"},
      {"end past the file", "wendro://app/ten.txt", "bytes=0-10", 200, "0123456789", "<none>"},
      {"suffix range", "wendro://app/ten.txt", "bytes=-5", 200, "0123456789", "<none>"},
      {"not a number", "wendro://app/ten.txt", "bytes=x-3", 200, "0123456789", "<none>"},
      {"other unit", "wendro://app/ten.txt", "items=0-1", 200, "0123456789", "<none>"},
      {"non-ascii header", "wendro://app/ten.txt", "bytes=0-\xC3\xA9", 200, "0123456789", "<none>"},
      {"empty file open range", "wendro://app/empty.css", "bytes=0-", 200, "", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SchemeResponse response = get(c.uri, c.range);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(header(response, "content-range"), c.content_range);
    expect_fixed_headers(response);
    if (c.status == 404) {
      EXPECT_EQ(response.content_type(), "text/plain");
    } else {
      EXPECT_EQ(header(response, "accept-ranges"), "bytes");
    }
  }
  EXPECT_EQ(get("wendro://app/").content_type(), "text/html; charset=utf-8");
}

// The end is lowered to start + kMaxSchemeChunk and is itself included, so a range from 0 covers
// bytes 0 to 8388608, which is 8388609 bytes. The file has to be larger than that, or its own last
// byte would set the end.
TEST_F(SchemeTest, LargeRangeIsCappedOneByteOverTheChunk) {
  constexpr std::uint64_t size = 20 * 1024 * 1024;
  write(context_.package_dir / "big.bin", std::string(size, 'x'));
  SchemeResponse response = get("wendro://app/big.bin", "bytes=0-");
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(header(response, "content-range"), "bytes 0-8388608/20971520");
  EXPECT_EQ(response.body.size(), 8388609u);
}

TEST_F(SchemeTest, LinkOutOfThePackageIsNotServed) {
  // The target exists beside the package folder, so the 404 comes from where the link leads and
  // not from a missing file.
  write(fs::path(dir_.path()) / "secret", "secret");
  fs::create_symlink(fs::path(dir_.path()) / "secret", context_.package_dir / "link");
  EXPECT_EQ(get("wendro://app/link").status, 404);
}

TEST_F(SchemeTest, UnreadableFileIs500) {
  fs::path locked = context_.package_dir / "locked.txt";
  write(locked, "x");
  fs::permissions(locked, fs::perms::none);
  // Removing the permissions does not stop a user such as root, so the test first tries the file
  // itself and skips if it opens.
  if (std::ifstream(locked).good()) GTEST_SKIP() << "running with rights that read any file";
  SchemeResponse response = get("wendro://app/locked.txt");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "read error");
  expect_fixed_headers(response);
}

TEST_F(SchemeTest, Documents) {
  struct Case {
    const char* name;
    const char* uri;
    std::optional<std::string> range;
    json reply;
    json asked;  ///< offset, length
    int status;
    std::string body;
    std::string content_range;
    std::string type;
  };
  constexpr std::uint64_t chunk = kMaxSchemeChunk;
  // Whether a reply is partial depends on more than the header: three bytes of 20971520 give 206
  // with no range asked, while three of three give 200. A reversed range shrinks to one byte at
  // its start. In `bytes=-5` the missing start counts as 0, so the length is 5 - 0 + 1 = 6. A
  // `mime` that is absent or not a string falls back to application/octet-stream.
  const Case cases[] = {
      {"small whole", "wendro://documents/notes/a%20b.txt", std::nullopt,
       json{{"data", "YWJj"}, {"size", 3}, {"offset", 0}, {"mime", "text/plain"}},
       json{{"path", "notes/a b.txt"}, {"offset", 0}, {"length", chunk}}, 200, "abc", "<none>",
       "text/plain"},
      {"big without range", "wendro://documents/big.bin", std::nullopt,
       json{{"data", "YWJj"}, {"size", 20971520}, {"offset", 0}},
       json{{"path", "big.bin"}, {"offset", 0}, {"length", chunk}}, 206, "abc",
       "bytes 0-2/20971520", "application/octet-stream"},
      {"open range", "wendro://documents/big.bin", "bytes=100-",
       json{{"data", "YWJj"}, {"size", 20971520}, {"offset", 100}},
       json{{"path", "big.bin"}, {"offset", 100}, {"length", chunk}}, 206, "abc",
       "bytes 100-102/20971520", "application/octet-stream"},
      {"reversed range asks one byte", "wendro://documents/big.bin", "bytes=10-5",
       json{{"data", "YQ=="}, {"size", 20}, {"offset", 10}},
       json{{"path", "big.bin"}, {"offset", 10}, {"length", 1}}, 206, "a", "bytes 10-10/20",
       "application/octet-stream"},
      {"suffix range reads from 0 up to its end", "wendro://documents/x", "bytes=-5",
       json{{"data", ""}, {"size", 0}}, json{{"path", "x"}, {"offset", 0}, {"length", 6}}, 206, "",
       "bytes 0-0/0", "application/octet-stream"},
      {"bad base64 gives an empty body", "wendro://documents/x", std::nullopt,
       json{{"data", "***"}, {"size", 0}, {"mime", 5}},
       json{{"path", "x"}, {"offset", 0}, {"length", chunk}}, 200, "", "<none>",
       "application/octet-stream"},
      {"reply not an object", "wendro://documents/x", std::nullopt, json("odd"),
       json{{"path", "x"}, {"offset", 0}, {"length", chunk}}, 200, "", "<none>",
       "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so the previous row's params must go before the count below.
    asked_.clear();
    document_reply_ = c.reply;
    SchemeResponse response = get(c.uri, c.range);
    // Stops the test if nothing was recorded, since the next lines index the first entry. It also
    // holds the handler to one daemon call per request.
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0]["encoding"], "base64");
    EXPECT_EQ(asked_[0]["path"], c.asked["path"]);
    EXPECT_EQ(asked_[0]["offset"], c.asked["offset"]);
    EXPECT_EQ(asked_[0]["length"], c.asked["length"]);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(header(response, "content-range"), c.content_range);
    EXPECT_EQ(header(response, "accept-ranges"), "bytes");
    EXPECT_EQ(response.content_type(), c.type);
    expect_fixed_headers(response);
  }
}

TEST_F(SchemeTest, DocumentFailuresAre404) {
  document_fails_ = true;
  SchemeResponse failed = get("wendro://documents/a.txt");
  EXPECT_EQ(failed.status, 404);
  EXPECT_EQ(failed.body, "not found");
  expect_fixed_headers(failed);

  // The failed read above was recorded too; clearing it lets the empty checks prove that a bad
  // escape, and then a missing token, are refused before the reader is called.
  asked_.clear();
  EXPECT_EQ(get("wendro://documents/a%zz").status, 404);
  EXPECT_TRUE(asked_.empty());

  context_.host_token.reset();
  EXPECT_EQ(get("wendro://documents/a.txt").status, 404);
  EXPECT_TRUE(asked_.empty());
  // Package files need no token.
  EXPECT_EQ(get("wendro://app/page.html").status, 200);
}

TEST(ByteRanges, DocumentChunk) {
  EXPECT_FALSE(document_chunk(std::nullopt).is_range);
  EXPECT_FALSE(document_chunk("bytes=").is_range);
  EXPECT_FALSE(document_chunk("byte=1-2").is_range);
  // Inclusive ends again: 14 - 5 + 1 = 10 bytes. The file size is not known at this point, so a
  // long range is cut only by kMaxSchemeChunk.
  DocumentChunk chunk = document_chunk("bytes=5-14");
  EXPECT_TRUE(chunk.is_range);
  EXPECT_EQ(chunk.offset, 5u);
  EXPECT_EQ(chunk.length, 10u);
  EXPECT_EQ(document_chunk("bytes=0-99999999").length, kMaxSchemeChunk);
}

}  // namespace
}  // namespace wendro::host::app
