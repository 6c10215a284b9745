// The job benchmarks, run by hand: the streaming reply parser on a 2 MiB reply fed in
// 1-character and 4 KiB pieces (and 1 MiB against 2 MiB in 1-character pieces, which must
// take about twice as long: the closing-tag search resumes, it never starts over), and the
// assembly of a change prompt for an app of 100 files.
//
//   jobs_bench [--rounds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "daemon/jobs/prompt_assembly.hpp"
#include "daemon/jobs/reply_parser.hpp"

namespace fs = std::filesystem;
namespace jobs = wendro::daemon::jobs;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A line of app code, so file contents look like what a model writes (no angle brackets
// that could end a block early).
constexpr std::string_view kLine = "  const total = items.reduce((sum, item) => sum + item.price, 0);\n";

// A reply of about `size` bytes: prose, then file blocks of `block` bytes each.
std::string make_reply(std::size_t size, std::size_t block) {
  std::string reply = "Here is the app you asked for.\n\n";
  int n = 0;
  while (reply.size() < size) {
    std::string head = "<wendro-file path=\"src/part" + std::to_string(n++) + ".js\">\n";
    std::string body;
    while (body.size() + kLine.size() < block) body += kLine;
    reply += head + body + "</wendro-file>\n";
  }
  reply += "<wendro-note>Built it.</wendro-note>\n";
  return reply;
}

struct ParseRun {
  double seconds = 0;
  std::size_t blocks = 0;
};

// The best of `rounds` runs: feeding `reply` in pieces of `piece` bytes (the reply is ASCII,
// so every cut is at a character boundary).
ParseRun time_parse(const std::string& reply, std::size_t piece, int rounds) {
  ParseRun best;
  for (int r = 0; r < rounds; ++r) {
    jobs::ReplyParser parser;
    std::size_t blocks = 0;
    auto start = Clock::now();
    for (std::size_t at = 0; at < reply.size(); at += piece) {
      blocks += parser.feed(std::string_view(reply).substr(at, piece)).size();
    }
    auto done = parser.finish();
    double s = seconds_since(start);
    if (!done) {
      std::fprintf(stderr, "jobs_bench: parser: %s\n", done.error().message().c_str());
      std::exit(1);
    }
    if (r == 0 || s < best.seconds) best = {s, blocks};
  }
  return best;
}

void report_parse(const char* label, const std::string& reply, std::size_t piece, int rounds,
                  double* seconds_out) {
  ParseRun run = time_parse(reply, piece, rounds);
  double mb = static_cast<double>(reply.size()) / (1024.0 * 1024.0);
  std::printf("%-44s %9zu bytes  %8.2f ms  %8.1f MB/s  (%zu blocks)\n", label, reply.size(),
              run.seconds * 1000.0, mb / run.seconds, run.blocks);
  if (seconds_out) *seconds_out = run.seconds;
}

// A package of `count` files: a manifest, an entry page, and script files sharing what is
// left of `total` bytes.
void make_package(const fs::path& dir, int count, std::size_t total) {
  fs::create_directories(dir / "src");
  auto write = [](const fs::path& p, const std::string& text) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "jobs_bench: cannot write %s\n", p.c_str());
      std::exit(1);
    }
  };
  write(dir / "manifest.toml", "id = \"bench\"\nname = \"Bench\"\nversion = \"1.0\"\nentry = \"index.html\"\n");
  write(dir / "index.html",
        "<!doctype html>\n<script src=\"wendro://sdk/wendro.js\"></script>\n"
        "<script src=\"src/file0.js\"></script>\n");
  std::size_t each = total / static_cast<std::size_t>(count - 2);
  for (int i = 0; i < count - 2; ++i) {
    std::string body;
    while (body.size() + kLine.size() < each) body += kLine;
    write(dir / "src" / ("file" + std::to_string(i) + ".js"), body);
  }
}

void bench_prompt(int rounds) {
  fs::path root = fs::temp_directory_path() / ("jobs_bench." + std::to_string(::getpid()));
  struct Shape {
    const char* label;
    std::size_t total;
  };
  // Within the listing budget (every file shown) and well past it (most files omitted).
  const Shape shapes[] = {{"100 files, 400 KiB (all shown)", 400 * 1024},
                          {"100 files, 2 MiB (past the budget)", 2 * 1024 * 1024}};
  for (const Shape& shape : shapes) {
    fs::path pkg = root / "pkg";
    fs::remove_all(root);
    make_package(pkg, 100, shape.total);
    jobs::ChangeInputs in;
    in.id = "bench";
    in.name = "Bench";
    in.version = "1.0";
    in.package_dir = pkg.string();
    in.intent_log = "2026-12-01 created: a budget app\n";
    in.saved_data = "wendro.storage keys (2): \"items\", \"settings\"\nPrivate files: 0 in files/";
    in.kind = wendro::proto::JobKind::kChange;
    in.text = "make the totals bold";
    double best = 0;
    std::size_t length = 0;
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      std::string message = jobs::change_message(in);
      double s = seconds_since(start);
      length = message.size();
      if (r == 0 || s < best) best = s;
    }
    std::printf("change prompt, %-36s %8.2f ms  (%zu bytes of prompt)\n", shape.label,
                best * 1000.0, length);
  }
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: jobs_bench [--rounds N]\n");
      return 1;
    }
  }
  std::printf("best of %d rounds\n\n", rounds);

  constexpr std::size_t kMiB = 1024 * 1024;
  // Many mid-sized files, and one block spanning the whole reply (the longest search).
  const std::string many2 = make_reply(2 * kMiB, 64 * 1024);
  const std::string one2 = make_reply(2 * kMiB, 2 * kMiB);
  const std::string one1 = make_reply(1 * kMiB, 1 * kMiB);

  std::printf("reply parser\n");
  report_parse("2 MiB, 64 KiB blocks, 4 KiB pieces", many2, 4096, rounds, nullptr);
  report_parse("2 MiB, 64 KiB blocks, 1-character pieces", many2, 1, rounds, nullptr);
  report_parse("2 MiB, one block, 4 KiB pieces", one2, 4096, rounds, nullptr);
  double t1 = 0, t2 = 0;
  report_parse("1 MiB, one block, 1-character pieces", one1, 1, rounds, &t1);
  report_parse("2 MiB, one block, 1-character pieces", one2, 1, rounds, &t2);
  std::printf("linearity: 2 MiB / 1 MiB time in 1-character pieces = %.2f (2.00 is linear)\n\n",
              t2 / t1);

  std::printf("prompt assembly\n");
  bench_prompt(rounds);
  return 0;
}
