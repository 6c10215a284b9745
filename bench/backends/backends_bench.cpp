// The Messages API client's streaming speed, run by hand:
//
//   backends_bench [--mb N] [--delta BYTES] [--runs N]
//
// A local server on 127.0.0.1 (in a child process, so its copy of the stream does not count
// toward this process's memory) serves one streamed reply: N MB (default 20) of text-delta
// events, each carrying BYTES of text (default 64), chunked as the service sends them. The
// reply goes through the daemon's own API round (`run_api_round`, the real client and event
// parser, text pieces to a progress sink that only counts them); the shared HTTP layer reads
// it again without parsing (the client's own cost apart from transport); then
// `curl -s -o /dev/null` reads it (its time includes starting curl). Each runs `--runs` times
// (default 5), alternately, after one untimed round that checks the text arrives whole, and the
// medians are compared. Last, this process's peak resident size: what the daemon would hold.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/child_process.hpp"
#include "daemon/backends/api_key.hpp"
#include "daemon/backends/model_round.hpp"
#include "daemon/core/http/client.hpp"
#include "daemon/core/http/testing/local_server.hpp"

namespace {

using namespace wendro;
using Clock = std::chrono::steady_clock;
namespace backends = wendro::daemon::backends;
namespace http_testing = wendro::daemon::http::testing;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "backends_bench: %s\n", message.c_str());
  std::exit(1);
}

struct Options {
  std::size_t megabytes = 20;
  std::size_t delta_bytes = 64;
  int runs = 5;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) fail("usage: backends_bench [--mb N] [--delta BYTES] [--runs N]");
    long value = std::strtol(argv[++i], nullptr, 10);
    if (value <= 0) fail(arg + " wants a positive number");
    if (arg == "--mb") {
      options.megabytes = static_cast<std::size_t>(value);
    } else if (arg == "--delta") {
      options.delta_bytes = static_cast<std::size_t>(value);
    } else if (arg == "--runs") {
      options.runs = static_cast<int>(value);
    } else {
      fail("unknown option " + arg);
    }
  }
  return options;
}

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}
constexpr std::uint64_t kFnvStart = 14695981039346656037ull;

std::string sse_event(const std::string& type, nlohmann::json data) {
  data["type"] = type;
  return "event: " + type + "\ndata: " + data.dump() + "\n\n";
}

/// The event stream and what its text deltas add up to.
struct Stream {
  std::string body;  // the event stream, before chunking
  std::size_t text_bytes = 0;
  std::uint64_t text_hash = kFnvStart;
};

Stream build_stream(const Options& options) {
  // Text like a model's reply: markup, quotes and line ends, so the parser unescapes.
  const std::string pattern =
      "<button class=\"primary\" onclick=\"save()\">Save</button>\n"
      "  const note = await wendro.storage.get(\"text\");\n"
      "\tif (note && note.length > 0) { render(note); }\n";
  Stream stream;
  stream.body +=
      sse_event("message_start", {{"message",
                                   {{"id", "msg_bench"},
                                    {"model", "claude-sonnet-5"},
                                    {"role", "assistant"},
                                    {"usage", {{"input_tokens", 1200}, {"output_tokens", 1}}}}}});
  stream.body += sse_event("content_block_start",
                           {{"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
  stream.body += sse_event("ping", nlohmann::json::object());
  const std::size_t target = options.megabytes * 1'000'000;
  std::size_t at = 0;
  while (stream.body.size() < target) {
    std::string text;
    while (text.size() < options.delta_bytes) {
      std::size_t take = std::min(options.delta_bytes - text.size(), pattern.size() - at);
      text.append(pattern, at, take);
      at = (at + take) % pattern.size();
    }
    stream.text_bytes += text.size();
    stream.text_hash = fnv1a(stream.text_hash, text);
    stream.body += sse_event("content_block_delta",
                             {{"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
  }
  stream.body += sse_event("content_block_stop", {{"index", 0}});
  stream.body += sse_event("message_delta", {{"delta", {{"stop_reason", "end_turn"}}},
                                             {"usage", {{"output_tokens", 400000}}}});
  stream.body += sse_event("message_stop", nlohmann::json::object());
  return stream;
}

/// The whole response, with the body in 16 KiB chunks.
std::string chunked_response(const std::string& body) {
  std::string wire =
      "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncache-control: no-cache\r\n"
      "transfer-encoding: chunked\r\nconnection: close\r\n\r\n";
  constexpr std::size_t kChunk = 16 * 1024;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += kChunk) {
    std::size_t n = std::min(kChunk, body.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    wire += size;
    wire.append(body, at, n);
    wire += "\r\n";
  }
  wire += "0\r\n\r\n";
  return wire;
}

/// What the server child reports once it listens.
struct ServerInfo {
  pid_t pid = -1;
  int control = -1;  // closing it stops the server
  std::uint16_t port = 0;
  std::size_t body_bytes = 0;
  std::size_t text_bytes = 0;
  std::uint64_t text_hash = 0;
};

/// Forks before any thread exists; the child serves until the control socket closes.
ServerInfo start_server(const Options& options) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair failed");
  pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    ::close(pair[0]);
    Stream stream = build_stream(options);
    const std::string wire = chunked_response(stream.body);
    {
      http_testing::LocalServer server(
          [&wire](const http_testing::ReceivedRequest&, http_testing::Connection& connection) {
            constexpr std::size_t kSlice = 256 * 1024;
            for (std::size_t at = 0; at < wire.size(); at += kSlice) {
              if (!connection.send(std::string_view(wire).substr(at, kSlice))) return;
            }
          });
      char line[128];
      int n =
          std::snprintf(line, sizeof line, "%u %zu %zu %llu\n", server.port(), stream.body.size(),
                        stream.text_bytes, static_cast<unsigned long long>(stream.text_hash));
      if (::write(pair[1], line, static_cast<std::size_t>(n)) != n) _exit(1);
      char byte;
      while (::read(pair[1], &byte, 1) > 0) {
      }
    }
    _exit(0);
  }
  ::close(pair[1]);
  ServerInfo info;
  info.pid = pid;
  info.control = pair[0];
  std::string line;
  char c;
  while (::read(info.control, &c, 1) == 1 && c != '\n') line += c;
  unsigned port = 0;
  unsigned long long hash = 0;
  if (std::sscanf(line.c_str(), "%u %zu %zu %llu", &port, &info.body_bytes, &info.text_bytes,
                  &hash) != 4)
    fail("the server child did not start");
  info.port = static_cast<std::uint16_t>(port);
  info.text_hash = hash;
  return info;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

/// One round; `check` also hashes the text against the server's (kept out of timed runs, as
/// hashing costs a fair part of what is measured).
double run_client(const ServerInfo& server, const std::string& key_dir, bool check) {
  std::size_t bytes = 0;
  std::uint64_t hash = kFnvStart;
  backends::ProgressSink sink = [&](backends::ModelProgress progress) {
    if (const auto* piece = std::get_if<backends::TextPiece>(&progress)) {
      bytes += piece->text.size();
      if (check) hash = fnv1a(hash, piece->text);
    }
  };
  backends::ApiBackend backend{key_dir, "claude-sonnet-5", "high"};
  backends::ModelRequest request{"claude-sonnet-5", "high", "You write apps.", "Make a notepad."};
  backends::CancelToken cancel;
  auto start = Clock::now();
  backends::RoundOutcome outcome = backends::run_api_round(request, 1, backend, sink, cancel);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (const auto* error = std::get_if<backends::ModelError>(&outcome))
    fail("the round failed: " + backends::backend_problem_text(*error));
  if (bytes != server.text_bytes || (check && hash != server.text_hash))
    fail("the client's text differs from what the server sent");
  return seconds;
}

/// The shared HTTP layer alone, the body only counted: what the client costs beyond transport.
double run_transport(const std::string& url, std::size_t body_bytes) {
  auto parsed = wendro::daemon::http::parse_url(url);
  if (!parsed) fail("bad address " + url);
  wendro::daemon::http::Request request;
  request.method = "POST";
  request.url = std::move(parsed).value();
  request.body = "{}";
  std::size_t bytes = 0;
  request.on_body = [&bytes](std::string_view piece) {
    bytes += piece.size();
    return true;
  };
  auto start = Clock::now();
  wendro::daemon::http::Outcome outcome = wendro::daemon::http::perform(request);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (outcome.failure || bytes != body_bytes) fail("the transport-only read failed");
  return seconds;
}

double run_curl(const std::string& url) {
  base::ChildSpec spec;
  spec.argv = {"curl", "-s", "-o", "/dev/null", url};
  auto start = Clock::now();
  auto child = base::Child::spawn(spec);
  if (!child) fail("starting curl: " + child.error().to_string());
  auto status = child->wait();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status || !status->success()) fail("curl failed");
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  ServerInfo server = start_server(options);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port);

  char key_template[] = "/tmp/backends-bench-XXXXXX";
  if (!mkdtemp(key_template)) fail("mkdtemp failed");
  const std::string key_dir = key_template;
  if (auto written = backends::write_api_key(key_dir, std::string("sk-ant-bench")); !written)
    fail("writing the key: " + written.error().to_string());
  setenv("WENDRO_API_BASE", base.c_str(), 1);

  const long rss_before = peak_rss_kib();
  run_client(server, key_dir, true);  // warm-up, and the check that the text arrives whole
  std::vector<double> client, transport, curl;
  for (int run = 0; run < options.runs; ++run) {
    client.push_back(run_client(server, key_dir, false));
    transport.push_back(run_transport(base + "/v1/messages", server.body_bytes));
    curl.push_back(run_curl(base + "/v1/messages"));
  }
  const long rss_peak = peak_rss_kib();

  ::close(server.control);
  int status = 0;
  waitpid(server.pid, &status, 0);
  std::filesystem::remove_all(key_dir);

  const double mb = static_cast<double>(server.body_bytes) / 1e6;
  const double client_rate = mb / median(client);
  const double curl_rate = mb / median(curl);
  std::printf("stream: %.2f MB of events (%zu text bytes in %zu-byte deltas), %d runs each\n", mb,
              server.text_bytes, options.delta_bytes, options.runs);
  std::printf("client (run_api_round): median %.3f s, %.1f MB/s (best %.1f)\n", median(client),
              client_rate, mb / *std::min_element(client.begin(), client.end()));
  std::printf("HTTP layer, no parsing:  median %.3f s, %.1f MB/s (best %.1f)\n", median(transport),
              mb / median(transport), mb / *std::min_element(transport.begin(), transport.end()));
  std::printf("curl -s -o /dev/null:   median %.3f s, %.1f MB/s (best %.1f)\n", median(curl),
              curl_rate, mb / *std::min_element(curl.begin(), curl.end()));
  std::printf("ratio client/curl: %.2fx (goal at least 0.5x)\n", client_rate / curl_rate);
  std::printf("peak RSS: %.1f MiB (%.1f MiB before the first round)\n",
              static_cast<double>(rss_peak) / 1024, static_cast<double>(rss_before) / 1024);
  return 0;
}
