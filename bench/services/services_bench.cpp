// App-services benchmarks, run by hand:
//
//   services_bench [--sets N] [--gets N] [--rows N] [--mb N] [--dir FOLDER]
//
// 1. storage.set / storage.get in process (on an open database, and through storage_method,
//    which opens the database for each call as the daemon does) against bare SQLite calls with
//    the same open flags, settings and statements; then the same storage.get over a Unix
//    socket pair carrying JSON-RPC lines, to show the round trip apart.
// 2. storage.sql over N rows (default 100000) against `sqlite3 -json`: wall time and peak RSS,
//    each in a fresh process (this program runs itself again) so that peaks do not mix.
// 3. files.read / files.write of N MB (default 10) against `cat`, also in fresh processes.
//
// The temporary folder is removed at the end unless --dir names one.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/services/app_db.hpp"
#include "daemon/services/file_methods.hpp"
#include "daemon/services/storage_methods.hpp"
#include "proto/jsonrpc.hpp"

namespace {

namespace fs = std::filesystem;
namespace svc = wendro::daemon::services;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Steady time, so a change of the system clock during a run cannot bend a figure.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Exits with status 1 without returning, so code after a check may rely on what was checked. In a
// child mode that status is what makes run_measured fail in the parent.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "services_bench: %s\n", message.c_str());
  std::exit(1);
}

// The same index gives the same key, which is how the get passes find what the set passes stored.
std::string key_of(int i) { return "key-" + std::to_string(i); }
// The index is part of the value, so value_of(i) and value_of(i + 1) differ and a second set on a
// key really changes the row.
json value_of(int i) { return json{{"n", i}, {"text", "some stored value"}}; }

// The settings open_app_db gives a connection, without the authorizer and progress handler.
sqlite3* bare_open(const std::string& dir) {
  // SQLite creates a missing database file but not its folder. On a folder that exists this does
  // nothing, so the per-call passes can come through here again and again.
  fs::create_directories(dir);
  sqlite3* db = nullptr;
  std::string path = dir + "/app.sqlite";
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                          SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite normally hands back a handle even when opening fails, and the error text is read from
    // it; a null handle means that it could not be allocated.
    die("bare open: " + std::string(db ? sqlite3_errmsg(db) : "out of memory"));
  }
  // Wait up to 5000 ms for a lock held by another connection before giving up with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  // In these two calls the third argument is the new state (0 off, 1 on); the null says that the
  // resulting state is not wanted back.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
  sqlite3_exec(db, "PRAGMA recursive_triggers = ON;", nullptr, nullptr, nullptr);
  // IF NOT EXISTS lets this run on every open. The per-call passes therefore time the schema check
  // as part of each bare operation.
  if (sqlite3_exec(db,
                   "CREATE TABLE IF NOT EXISTS _wendro_kv (key TEXT PRIMARY KEY, value TEXT NOT "
                   "NULL);"
                   "CREATE TABLE IF NOT EXISTS _wendro_migrations (version INTEGER PRIMARY KEY, "
                   "name TEXT NOT NULL, applied_at INTEGER NOT NULL);",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    die("bare schema: " + std::string(sqlite3_errmsg(db)));
  }
  // The caller owns the handle and closes it with sqlite3_close_v2.
  return db;
}

// An upsert: the first pass over the keys inserts rows, and a later pass over the same keys hits
// the primary key and replaces the value.
constexpr const char* kSetSql =
    "INSERT INTO _wendro_kv (key, value) VALUES (?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr const char* kGetSql = "SELECT value FROM _wendro_kv WHERE key = ?1";

// Prepared per call, as the service does; the value is serialised as the service does.
void bare_set(sqlite3* db, const std::string& key, const json& value) {
  std::string text = value.dump();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kSetSql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  // The explicit lengths mean that no terminating null is looked for, and SQLITE_TRANSIENT makes
  // SQLite take its own copy of the bytes.
  sqlite3_bind_text64(stmt, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_text64(stmt, 2, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // The statement returns no rows, so one step runs it to the end. No transaction is open around
  // it, so that step also commits.
  if (sqlite3_step(stmt) != SQLITE_DONE) die(sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
}

// Gives JSON null when the key has no row. Callers take null as a failure, which works because
// value_of never makes a null.
json bare_get(sqlite3* db, const std::string& key) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, kGetSql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  sqlite3_bind_text64(stmt, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  json value = nullptr;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    // The text belongs to the statement and is gone after sqlite3_finalize, so it is parsed first.
    // Bad JSON gives a discarded value instead of an exception.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    value = json::parse(text, text + sqlite3_column_bytes(stmt, 0), nullptr, false);
  }
  sqlite3_finalize(stmt);
  return value;
}

struct Rate {
  double ops_per_s;
  double seconds;
};

// Runs op with 0 to count - 1 and times the whole loop, so the cost of the std::function call is
// included. count must be positive for the rate to mean anything.
Rate measure(int count, const std::function<void(int)>& op) {
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) op(i);
  double elapsed = seconds_since(start);
  return {count / elapsed, elapsed};
}

// Ours and bare in alternating rounds, so that a burst of disk load from elsewhere (each set is
// a synchronous commit) falls on both alike.
std::pair<Rate, Rate> measure_pair(int count, const std::function<void(int)>& ours,
                                   const std::function<void(int)>& bare) {
  constexpr int kRounds = 8;
  double ours_s = 0, bare_s = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Integer bounds that join up, so each index runs once on each side even when count is no
    // multiple of 8. For count 10 the bounds are 0, 1, 2, 3, 5, 6, 7, 8, 10; below 8 some rounds
    // are empty.
    int from = count * round / kRounds, to = count * (round + 1) / kRounds;
    auto start = Clock::now();
    for (int i = from; i < to; ++i) ours(i);
    ours_s += seconds_since(start);
    start = Clock::now();
    for (int i = from; i < to; ++i) bare(i);
    bare_s += seconds_since(start);
  }
  // The rates come from the summed times, not from an average of the rounds' rates, so rounds of
  // unequal size weigh in correctly.
  return {Rate{count / ours_s, ours_s}, Rate{count / bare_s, bare_s}};
}

// The ratio is of speeds: above 1 means that ours is faster than bare.
void print_pair(const char* what, Rate ours, Rate bare) {
  std::printf("  %-38s %10.0f ops/s   bare %10.0f ops/s   ratio %.2fx\n", what, ours.ops_per_s,
              bare.ops_per_s, ours.ops_per_s / bare.ops_per_s);
}

void storage_kv(const std::string& root, int sets, int gets) {
  std::printf("1. storage.set / storage.get (%d sets, %d gets; default journal, synchronous)\n",
              sets, gets);
  std::string ours_dir = root + "/kv-ours";
  std::string bare_dir = root + "/kv-bare";

  {
    auto db = svc::open_app_db(ours_dir);
    if (!db) die(db.error().to_string());
    sqlite3* bare = bare_open(bare_dir);
    // The sets must come first: they create key-0 to key-(sets - 1), which every later get in this
    // function reads.
    auto [ours_set, bare_set_rate] = measure_pair(
        sets,
        [&](int i) {
          if (!svc::kv_set(*db, key_of(i), value_of(i))) die("kv_set failed");
        },
        [&](int i) { bare_set(bare, key_of(i), value_of(i)); });
    auto [ours_get, bare_get_rate] = measure_pair(
        gets,
        [&](int i) {
          // The modulo keeps the gets within the stored keys. With 2000 sets and 20000 gets each
          // key is read ten times, and get 2000 is back at key-0.
          auto value = svc::kv_get(*db, key_of(i % sets));
          if (!value || value->is_null()) die("kv_get failed");
        },
        [&](int i) {
          if (bare_get(bare, key_of(i % sets)).is_null()) die("bare get failed");
        });
    print_pair("kv_set, open database", ours_set, bare_set_rate);
    print_pair("kv_get, open database", ours_get, bare_get_rate);
    sqlite3_close_v2(bare);
  }

  // The method entry point opens the database for each call.
  auto [ours_set, bare_set_rate] = measure_pair(
      sets,
      [&](int i) {
        // Same keys as the pass above but the next value, so this updates existing rows: key-0
        // goes from n = 0 to n = 1.
        auto reply = svc::storage_method(ours_dir, "storage.set",
                                         json{{"key", key_of(i)}, {"value", value_of(i + 1)}});
        if (!reply) die("storage.set: " + reply.error().message);
      },
      [&](int i) {
        // Opening and closing sit inside the timed operation here too, to match the open that
        // storage_method does.
        sqlite3* bare = bare_open(bare_dir);
        bare_set(bare, key_of(i), value_of(i + 1));
        sqlite3_close_v2(bare);
      });
  auto [ours_get, bare_get_rate] = measure_pair(
      gets,
      [&](int i) {
        auto reply =
            svc::storage_method(ours_dir, "storage.get", json{{"key", key_of(i % sets)}});
        if (!reply || reply->is_null()) die("storage.get failed");
      },
      [&](int i) {
        sqlite3* bare = bare_open(bare_dir);
        if (bare_get(bare, key_of(i % sets)).is_null()) die("bare get failed");
        sqlite3_close_v2(bare);
      });
  print_pair("storage.set, open per call", ours_set, bare_set_rate);
  print_pair("storage.get, open per call", ours_get, bare_get_rate);

  // The same storage.get as JSON-RPC lines over a socket pair: the difference to the in-process
  // call above is the round trip (framing, JSON text both ways, two context switches).
  int fds[2];
  // A stream socket keeps no message borders, so both ends split the bytes at newlines. This
  // thread uses fds[0], the server thread fds[1].
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) die("socketpair");
  // The thread uses ours_dir by reference and has its own copy of the descriptor number; it is
  // joined below while both are still valid.
  std::thread server([&, fd = fds[1]] {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      ssize_t got = ::read(fd, chunk, sizeof chunk);
      // Zero is the end of the stream, which comes once the client has shut down its writing side.
      if (got <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(got));
      std::size_t newline;
      // One read may bring part of a line or several lines. Complete ones are answered, and the
      // rest waits in buffer for the next read. JSON text escapes newlines inside strings, so a
      // raw one always ends a message.
      while ((newline = buffer.find('\n')) != std::string::npos) {
        json request = json::parse(buffer.substr(0, newline));
        buffer.erase(0, newline + 1);
        json reply = {{"jsonrpc", "2.0"}, {"id", request["id"]}};
        auto result = svc::storage_method(ours_dir, request["method"].get<std::string>(),
                                          request["params"]);
        if (result) {
          reply["result"] = std::move(result).value();
        } else {
          reply["error"] = {{"code", result.error().code}, {"message", result.error().message}};
        }
        std::string line = reply.dump() + "\n";
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
      }
    }
  });
  // Kept outside the operation so that bytes read past one reply would still be there for the
  // next.
  std::string buffer;
  // The next request is sent only after the reply to the last one, so the rate measures the delay
  // of a single call, not what a pipeline of requests could reach.
  Rate over_socket = measure(gets, [&](int i) {
    json request = {{"jsonrpc", "2.0"},
                    {"id", i},
                    {"method", "storage.get"},
                    {"params", {{"key", key_of(i % sets)}}}};
    std::string line = request.dump() + "\n";
    if (::write(fds[0], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      die("socket write");
    }
    char chunk[65536];
    std::size_t newline;
    while ((newline = buffer.find('\n')) == std::string::npos) {
      ssize_t got = ::read(fds[0], chunk, sizeof chunk);
      if (got <= 0) die("socket read");
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    json reply = json::parse(buffer.substr(0, newline));
    buffer.erase(0, newline + 1);
    if (!reply.contains("result") || reply["result"].is_null()) die("socket storage.get failed");
  });
  ::shutdown(fds[0], SHUT_WR);
  // The half-close above ends the server's read loop. Join before closing the descriptors, since
  // the thread still uses fds[1] until then.
  server.join();
  ::close(fds[0]);
  ::close(fds[1]);
  // One million divided by the rate is microseconds per call: 20000 ops/s over the socket is 50
  // us, 25000 in process is 40 us, so the round trip is 10 us.
  std::printf("  %-38s %10.0f ops/s   in process %10.0f ops/s   round trip %.1f us\n",
              "storage.get over a socket pair", over_socket.ops_per_s, ours_get.ops_per_s,
              1e6 / over_socket.ops_per_s - 1e6 / ours_get.ops_per_s);
}

// On Linux ru_maxrss is in KiB, which print_child turns into MiB.
struct ChildFigures {
  double seconds;
  long peak_rss_kib;
};

// Runs argv with stdout to `out` (or /dev/null), waiting with its resource use.
ChildFigures run_measured(const std::vector<std::string>& argv, const std::string& out = {}) {
  // Started before the fork, so the time covers starting the program as well as its work.
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    int fd = ::open(out.empty() ? "/dev/null" : out.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // dup2 gives descriptor 1 without the close-on-exec flag, so it survives the exec. Leaving by
    // _exit keeps the child from flushing output buffers copied from the parent.
    if (fd < 0 || ::dup2(fd, 1) < 0) _exit(127);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the use of this one child, where getrusage for children would give the largest
  // peak among all those waited for so far.
  if (::wait4(pid, &status, 0, &usage) != pid) die("wait4");
  double elapsed = seconds_since(start);
  // The message reads argv[1], so callers must pass at least one argument after the program.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("failed: " + argv[0] + " " + argv[1]);
  return {elapsed, usage.ru_maxrss};
}

void print_child(const char* what, ChildFigures figures) {
  std::printf("  %-38s %8.3f s   peak RSS %8.1f MiB\n", what, figures.seconds,
              figures.peak_rss_kib / 1024.0);
}

// The full path of the running binary, so the children start whatever the current folder or PATH
// is.
std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// --- child modes: one measured operation in a fresh process ---

int child_sql(const std::string& dir) {
  auto reply = svc::storage_method(dir, "storage.sql",
                                   json{{"sql", "SELECT id, name, score FROM items"}});
  if (!reply) die("storage.sql: " + reply.error().message);
  // The daemon sends the reply as one line of JSON text, written as its connections write it;
  // the result is moved into the reply as the connection moves it.
  const std::string line =
      wendro::proto::write_response(wendro::proto::response_ok(1, std::move(reply).value())) +
      "\n";
  // Notes go to standard error because run_measured sends the child's standard output to
  // /dev/null.
  std::fprintf(stderr, "  (storage.sql gave a reply line of %zu bytes)\n", line.size());
  if (line.size() < 100) die("storage.sql: reply " + line);
  return 0;
}

int child_read(const std::string& dir) {
  // Times the call alone; the parent's figure for this child also holds process start and exit.
  auto start = Clock::now();
  auto reply = svc::files_method(dir, "files.read", json{{"path", "big.txt"}});
  if (!reply) die("files.read: " + reply.error().message);
  std::fprintf(stderr, "  (files.read call alone %.3f s)\n", seconds_since(start));
  // get_ref looks at the string in place; a copy would add the file's size to the peak memory
  // being measured.
  if (reply.value()["data"].get_ref<const std::string&>().empty()) die("files.read: empty");
  return 0;
}

int child_write(const std::string& dir, const std::string& source) {
  auto data = std::string(fs::file_size(source), 'x');
  // The data arrives as a request's string: read it outside the timed call's concern, once.
  std::FILE* in = std::fopen(source.c_str(), "rb");
  if (!in || std::fread(data.data(), 1, data.size(), in) != data.size()) die("reading source");
  std::fclose(in);
  auto start = Clock::now();
  auto reply = svc::files_method(dir, "files.write", json{{"path", "copy.txt"}, {"data", data}});
  if (!reply) die("files.write: " + reply.error().message);
  std::fprintf(stderr, "  (files.write call alone %.3f s)\n", seconds_since(start));
  return 0;
}

void storage_sql(const std::string& root, int rows) {
  std::printf("2. storage.sql of %d rows against sqlite3 -json (fresh process each)\n", rows);
  std::string dir = root + "/sql";
  {
    auto db = svc::open_app_db(dir);
    if (!db) die(db.error().to_string());
    // The recursive query counts from 1 to rows, so row 3 is (3, 'item number 3', 1.5). The CREATE
    // has no IF NOT EXISTS: a folder given with --dir must not already hold an items table, or the
    // fill stops the program.
    std::string fill =
        "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, score REAL);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO items SELECT i, 'item number ' || i, i * 0.5 FROM n;";
    if (sqlite3_exec(db->get(), fill.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      die("filling: " + db->last_error());
    }
  }
  ChildFigures ours = run_measured({self_path(), "--child-sql", dir});
  // The command-line tool opens the file itself, so the name here must be the one open_app_db uses
  // in that folder.
  ChildFigures shell = run_measured(
      {"sqlite3", "-json", dir + "/app.sqlite", "SELECT id, name, score FROM items"});
  // The baseline: what starting this program costs in time and memory before it does any work, to
  // be read against the first figure.
  ChildFigures idle = run_measured({self_path(), "--child-idle"});
  print_child("storage.sql (call + reply text)", ours);
  print_child("sqlite3 -json", shell);
  print_child("this program doing nothing", idle);
  // A ratio of times, so unlike in print_pair, above 1 means that ours is slower.
  std::printf("  time ours / sqlite3 -json %.2fx\n", ours.seconds / shell.seconds);
}

void files_io(const std::string& root, int megabytes) {
  std::printf("3. files.read / files.write of %d MB against cat (fresh process each)\n",
              megabytes);
  std::string dir = root + "/files";
  fs::create_directories(dir);
  // child_read asks for big.txt by name in this folder, so the two must agree.
  std::string source = dir + "/big.txt";
  {
    std::string line = "The quick brown fox jumps over the lazy dog, line of plain text.\n";
    std::string data;
    // A megabyte is 1000000 bytes here. The loop can run past the target by less than one line,
    // and the extra room lets it do so without reallocating.
    data.reserve(static_cast<std::size_t>(megabytes) * 1000000 + line.size());
    while (data.size() < static_cast<std::size_t>(megabytes) * 1000000) data += line;
    // Cuts the overshoot to the exact size, which may leave the last line incomplete.
    data.resize(static_cast<std::size_t>(megabytes) * 1000000);
    std::FILE* out = std::fopen(source.c_str(), "wb");
    if (!out || std::fwrite(data.data(), 1, data.size(), out) != data.size()) die("writing");
    std::fclose(out);
  }
  ChildFigures read = run_measured({self_path(), "--child-read", dir});
  ChildFigures cat_read = run_measured({"cat", source});
  ChildFigures write = run_measured({self_path(), "--child-write", dir, source});
  ChildFigures cat_write = run_measured({"cat", source}, dir + "/cat-copy.txt");
  // copy.txt is what child_write made. This compares sizes, not contents.
  if (fs::file_size(dir + "/copy.txt") != fs::file_size(source)) die("files.write size differs");
  print_child("files.read (process incl.)", read);
  print_child("cat file > /dev/null", cat_read);
  print_child("files.write (process incl.)", write);
  print_child("cat file > copy", cat_write);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Line by line, so that the children's notes on stderr land under their section.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The child modes are handled before the options, because the loop below would take --child-sql
  // and its folder for an unknown option pair.
  if (!args.empty() && args[0] == "--child-idle") return 0;
  if (args.size() == 2 && args[0] == "--child-sql") return child_sql(args[1]);
  if (args.size() == 2 && args[0] == "--child-read") return child_read(args[1]);
  if (args.size() == 3 && args[0] == "--child-write") return child_write(args[1], args[2]);

  int sets = 2000, gets = 20000, rows = 100000, megabytes = 10;
  std::string dir;
  // Options come in pairs, and a last one without a value is never looked at here. With "--sets 10
  // --gets" the loop reads one pair, and the odd count is then refused below.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--sets") sets = std::atoi(args[i + 1].c_str());
    else if (args[i] == "--gets") gets = std::atoi(args[i + 1].c_str());
    else if (args[i] == "--rows") rows = std::atoi(args[i + 1].c_str());
    else if (args[i] == "--mb") megabytes = std::atoi(args[i + 1].c_str());
    else if (args[i] == "--dir") dir = args[i + 1];
    else die("unknown option " + args[i]);
  }
  if (args.size() % 2 != 0) die("usage: services_bench [--sets N] [--gets N] [--rows N] [--mb N] [--dir FOLDER]");
  // atoi gives 0 for text that is no number, so that is caught here too. A zero sets would
  // otherwise reach the modulo in the get passes.
  if (sets < 1 || gets < 1 || rows < 1 || megabytes < 1) die("counts must be positive");

  // Only a folder made here is removed at the end; one named by the user stays.
  bool remove = dir.empty();
  if (remove) {
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and pattern then holds
    // the real folder name.
    std::string pattern = (fs::temp_directory_path() / "services-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) die("mkdtemp");
    dir = pattern;
  } else {
    fs::create_directories(dir);
  }
  std::printf("services_bench in %s, SQLite %s\n", dir.c_str(), sqlite3_libversion());
  // The sections work in separate subfolders and do not depend on each other's data.
  storage_kv(dir, sets, gets);
  storage_sql(dir, rows);
  files_io(dir, megabytes);
  if (remove) fs::remove_all(dir);
  return 0;
}
