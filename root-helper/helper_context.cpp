/*
 * Turns a tool's absolute path into a child process and its exit into a status. Both runners start
 * from one shared spec, which sets the fixed environment, "/" as the working folder and no input;
 * they differ in where standard output goes and in whether input can be piped. The context's two
 * prefixes redirect fact paths and tools for a test run.
 */
#include "root-helper/helper_context.hpp"

#include <string.h>

#include <filesystem>

#include "base/child_process.hpp"

namespace wendro::root_helper {

std::string HelperContext::fact(std::string_view path) const { return root + std::string(path); }

std::string HelperContext::tool(std::string_view absolute) const {
  if (tools_dir.empty()) return std::string(absolute);
  // With tools_dir "/tmp/t/bin", "/usr/sbin/useradd" becomes "/tmp/t/bin/useradd". A name without
  // a slash is kept whole, because npos + 1 wraps to 0.
  auto slash = absolute.rfind('/');
  return tools_dir + "/" + std::string(absolute.substr(slash + 1));
}

std::vector<std::string> tool_environment() {
  return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C.UTF-8",
          "HOME=/root"};
}

base::Status make_folders(const std::string& path) {
  std::error_code error;
  // The error_code overload reports a failure without throwing, and a folder that already exists
  // is no error.
  std::filesystem::create_directories(path, error);
  if (error) return base::Error(error.message()).context("can't make " + path);
  return {};
}

void wipe(std::string& secret) {
  // This has to come before clear(), which sets the size to 0. Unlike a plain memset,
  // explicit_bzero isn't dropped by the compiler as a dead store.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

namespace {

base::ChildSpec tool_spec(const HelperContext& context, std::vector<std::string> argv) {
  base::ChildSpec spec;
  // argv must hold at least the tool's path, since its first element is read and replaced without
  // a check.
  argv[0] = context.tool(argv[0]);
  spec.argv = std::move(argv);
  spec.env = tool_environment();
  spec.cwd = "/";
  spec.in = base::Stdio::kNull;
  return spec;
}

}  // namespace

base::Status run_tool(const HelperContext& context, std::vector<std::string> argv,
                      std::string_view what, std::string_view input, bool has_input) {
  base::ChildSpec spec = tool_spec(context, std::move(argv));
  // Output goes where ours goes: the window shows it as a log.
  spec.out = base::Stdio::kInherit;
  spec.err = base::Stdio::kInherit;
  // The flag is separate from the text, so a tool can get a pipe even when the input is empty.
  if (has_input) spec.in = base::Stdio::kPipe;
  auto run = base::run_captured(std::move(spec), input);
  if (!run) return std::move(run).error().context(std::string(what) + " couldn't start");
  if (!run->status.success()) {
    return base::Error(std::string(what) + " failed (" + run->status.describe() + ")");
  }
  return {};
}

base::Result<std::string> tool_output(const HelperContext& context, std::vector<std::string> argv,
                                      std::string_view what) {
  base::ChildSpec spec = tool_spec(context, std::move(argv));
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kInherit;
  auto run = base::run_captured(std::move(spec));
  if (!run) return std::move(run).error().context(std::string(what) + " couldn't start");
  if (!run->status.success()) {
    return base::Error(std::string(what) + " failed (" + run->status.describe() + ")");
  }
  return std::move(run->out);
}

}  // namespace wendro::root_helper
