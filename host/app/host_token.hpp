#pragma once

#include <optional>
#include <string>

namespace wendro::host::app {

/// Takes the window's host token from the descriptor the daemon passed: one line, read once
/// and then closed, before anything else of the process starts, so that nothing the host
/// starts later (the web processes above all) can come by it. None when the descriptor gives
/// nothing.
std::optional<std::string> take_host_token(int fd);

/// Closes this process to the others of its user in its sandbox: no reading of its memory,
/// environment or descriptors, no tracing, no core file. The programs it starts are not
/// affected. Descriptors it was started with are kept from them too.
void seal_host_process();

}  // namespace wendro::host::app
