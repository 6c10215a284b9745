/*
 * Strips the separators before a user's command and replaces the process with the sandbox wrapper
 * followed by that command. A successful exec does not return, so the error is the only result a
 * caller can see.
 */
#include "ctl/sandbox_exec.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "proto/jsonrpc.hpp"

namespace wendro::ctl {

std::vector<std::string> skip_separator(std::vector<std::string> words) {
  const auto first = std::find_if(words.begin(), words.end(),
                                  [](const std::string& word) { return word != "--"; });
  words.erase(words.begin(), first);
  return words;
}

base::Error exec_in_sandbox(const std::vector<std::string>& wrapper,
                            const std::vector<std::string>& command) {
  if (wrapper.empty()) {
    return base::Error("the daemon gave an empty sandbox command")
        .context("unexpected apps.sandbox result");
  }
  std::vector<char*> argv;
  argv.reserve(wrapper.size() + command.size() + 1);
  // The pointers borrow from both vectors, which must stay unchanged until the exec.
  for (const auto& word : wrapper) argv.push_back(const_cast<char*>(word.c_str()));
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  // execvp finds the end of the list by this null.
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  return base::Error(proto::os_error_text(errno));
}

}  // namespace wendro::ctl
