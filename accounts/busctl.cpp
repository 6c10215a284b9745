/*
 * Runs a busctl query to completion and folds a failed start and a failed exit into one empty
 * result, so callers cannot tell the two apart.
 */
#include "accounts/busctl.hpp"

#include "accounts/text.hpp"
#include "base/child_process.hpp"

namespace wendro::accounts {

std::optional<std::string> busctl_output(const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv = {"busctl", "--system"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::Stdio::kNull;
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kNull;
  auto run = base::run_captured(std::move(spec));
  if (!run || !run->status.success()) return std::nullopt;
  return lossy_utf8(run->out);
}

}  // namespace wendro::accounts
