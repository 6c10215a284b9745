#include "ctl/watch_events.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ctl/output.hpp"
#include "proto/daemon_client.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/paths.hpp"
#include "proto/record_reader.hpp"

namespace wendro::ctl {
namespace {

/// `outer` with one more message at the bottom of its chain.
base::Error with_cause(const base::Error& outer, const std::string& cause) {
  base::Error error(cause);
  const auto& chain = outer.chain();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) error.context(*it);
  return error;
}

}  // namespace

base::Status watch_events(int out) {
  auto connected = proto::connect_to_daemon(proto::socket_path());
  // Unlike a call, the stream's failure does not name the socket path.
  if (!connected) {
    base::Error error("wendrod is not running");
    for (const std::string& cause : connected.error().chain()) error = with_cause(error, cause);
    return error;
  }
  const base::UniqueFd fd = std::move(connected).value();

  proto::Request request;
  request.jsonrpc = "2.0";
  request.id = 1;
  request.method = "events.subscribe";
  WENDRO_TRY(proto::send_all(fd.get(), proto::write_request(request) + "\n"));

  proto::LineReader reader(fd.get());
  for (;;) {
    WENDRO_TRY_ASSIGN(std::optional<std::string> line, reader.next_line());
    if (!line) return {};
    WENDRO_TRY_ASSIGN(nlohmann::json message, proto::json_read::read_text<nlohmann::json>(*line));
    // Only notifications are printed; the reply to the subscription itself is not an event.
    if (!message.is_object()) continue;
    const auto method = message.find("method");
    if (method == message.end() || *method != "event") continue;
    const auto params = message.find("params");
    const nlohmann::json event = params == message.end() ? nlohmann::json() : *params;
    WENDRO_TRY(write_all(out, proto::compact_json(event) + "\n"));
  }
}

}  // namespace wendro::ctl
