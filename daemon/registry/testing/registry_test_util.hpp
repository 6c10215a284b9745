#pragma once

// Helpers of the registry's tests: package folders on disk, the git command as an independent
// look at the repositories, environment variables set for one test, and a daemon state.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/child_process.hpp"
#include "daemon/core/state.hpp"

namespace wendro::daemon::registry::test {

inline void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

inline std::string manifest_text(const std::string& id, const std::string& name,
                                 const std::string& version, const std::string& extra = "") {
  return "id = \"" + id + "\"\nname = \"" + name + "\"\nversion = \"" + version + "\"\n" + extra;
}

/// A valid package: manifest.toml, src/index.html and any further files.
inline void write_package(const std::string& dir, const std::string& id, const std::string& name,
                          const std::string& version,
                          const std::map<std::string, std::string>& files = {},
                          const std::string& manifest_extra = "") {
  write_file(dir + "/manifest.toml", manifest_text(id, name, version, manifest_extra));
  write_file(dir + "/src/index.html", "<p>" + name + "</p>\n");
  for (const auto& [rel, text] : files) write_file(dir + "/" + rel, text);
}

/// Runs git in `repo` (any owner's), collecting both streams.
inline base::Result<base::Captured> run_git(const std::string& repo,
                                            const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv = {"git", "-c", "safe.directory=*", "-C", repo};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  return base::run_captured(spec);
}

/// Runs git in `repo` and returns its standard output, the last line feed dropped. Fails the
/// test when git fails.
inline std::string git(const std::string& repo, std::vector<std::string> args) {
  auto run = run_git(repo, args);
  if (!run) {
    ADD_FAILURE() << "git: " << run.error().to_string();
    return "";
  }
  EXPECT_TRUE(run->status.success()) << "git " << args[0] << ": " << run->err;
  std::string out = run->out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

/// Whether git's command succeeds (for "does this ref exist" questions).
inline bool git_ok(const std::string& repo, std::vector<std::string> args) {
  auto run = run_git(repo, args);
  return run && run->status.success();
}

inline std::string rev(const std::string& repo, const std::string& name) {
  return git(repo, {"rev-parse", "--verify", "--quiet", name + "^{commit}"});
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}

/// Sets (or with none, unsets) an environment variable until the end of the scope.
class EnvVar {
 public:
  EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// Sends standard error (the daemon's log) to a file until `text` is called or the scope ends.
class StderrCapture {
 public:
  explicit StderrCapture(std::string path) : path_(std::move(path)) {
    ::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  /// Restores standard error and returns what was written meanwhile.
  std::string text() {
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

/// A daemon state over the given folders.
inline core::StatePtr make_state(std::vector<std::string> apps_path, std::string user_apps,
                                 std::string data_path, std::string host_program) {
  return core::new_state(std::move(apps_path), std::move(user_apps), std::move(data_path),
                         "", std::move(host_program), {"", ""},
                         backends::Backend{backends::FakeBackend{}});
}

}  // namespace wendro::daemon::registry::test
