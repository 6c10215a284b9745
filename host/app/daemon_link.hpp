#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "host/app/host_messages.hpp"
#include "host/app/link_channel.hpp"

namespace wendro::host::app {

/// The writing end of the long-lived daemon connection.
class LinkWriter {
 public:
  explicit LinkWriter(base::UniqueFd fd) : fd_(std::move(fd)) {}
  /// Writes one whole line under the lock; a failed or timed-out write is returned as is.
  base::Status write_line(std::string_view line);

 private:
  std::mutex mutex_;
  base::UniqueFd fd_;
};

/// The open daemon link: the hello reply's result, the writer, and the reader's channel.
struct HostLink {
  nlohmann::json hello;
  std::shared_ptr<LinkWriter> writer;
  std::shared_ptr<LinkChannel> channel;
};

struct HelloConnection {
  base::UniqueFd fd;
  nlohmann::json result;
};

/// Connects to the daemon and says `host.hello` with the token (5 s time-outs); whatever the
/// daemon sends after the hello reply stays unread on the connection.
base::Result<HelloConnection> connect_with_hello(const std::string& token);

/// `connect_with_hello`, then a detached "wendrod-link" thread that reads the connection and
/// passes replies and events to the returned channel.
base::Result<HostLink> connect_host_link(const std::string& token);

/// Writes one forwarded call, under the page's own id.
base::Status send_link_call(LinkWriter& writer, std::uint64_t id, std::string_view method,
                            const nlohmann::json& params);

/// The reader thread's body: reads lines from `fd` until the end of the stream.
void host_link_reader(base::UniqueFd fd, std::shared_ptr<LinkChannel> channel);

/// One call on a fresh connection without `host.hello` (the window frame's calls).
base::Result<nlohmann::json> frame_call(std::string_view method, const nlohmann::json& params);

/// One call on a fresh connection after its own `host.hello` (document reads).
base::Result<nlohmann::json> session_call(const std::string& token, std::string_view method,
                                          const nlohmann::json& params);

/// The exchange of one call with id 1 on an open connection (10 s read time-out).
base::Result<nlohmann::json> call_on_stream(int fd, std::string_view method,
                                            const nlohmann::json& params);

/// "wendrod refused this host: {message} (code {code})".
base::Error refusal_error(const RpcError& error);

}  // namespace wendro::host::app
