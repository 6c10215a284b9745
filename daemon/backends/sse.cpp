#include "daemon/backends/sse.hpp"

#include <algorithm>

#include "daemon/backends/text_util.hpp"

namespace wendro::daemon::backends {

std::string collect_sse_data_lines(std::string_view event, bool* has_data) {
  std::string joined;
  bool any = false;
  std::size_t start = 0;
  while (start <= event.size()) {
    std::size_t end = event.find('\n', start);
    bool last = end == std::string_view::npos;
    std::string_view line = event.substr(start, last ? std::string_view::npos : end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 5) == "data:") {
      line.remove_prefix(5);
      if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (any) joined += '\n';
      joined.append(line);
      any = true;
    }
    if (last) break;
    start = end + 1;
  }
  if (has_data != nullptr) *has_data = any;
  return joined;
}

std::vector<nlohmann::json> split_sse_events(std::string& buffer, std::string_view bytes) {
  buffer.append(bytes);
  std::vector<nlohmann::json> events;
  std::size_t consumed = 0;
  // Scanning starts where the last complete event ended; the tail is moved down once at the end
  // so a long stream costs no quadratic copying.
  while (buffer.size() - consumed >= 2) {
    std::string_view rest(buffer.data() + consumed, buffer.size() - consumed);
    std::size_t lf = rest.find("\n\n");
    // Only a "\r\n\r\n" that starts before the "\n\n" can end the event, so the search stops
    // there: scanning the whole buffer for every event would make a piece of many events
    // quadratic.
    std::string_view before_lf =
        lf == std::string_view::npos ? rest : rest.substr(0, std::min(rest.size(), lf + 3));
    std::size_t crlf = rest.size() >= 4 ? before_lf.find("\r\n\r\n") : std::string_view::npos;
    if (lf == std::string_view::npos && crlf == std::string_view::npos) break;
    std::size_t end, sep;
    if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) {
      end = crlf;
      sep = 4;
    } else {
      end = lf;
      sep = 2;
    }
    std::string text = utf8_lossy(rest.substr(0, end));
    consumed += end + sep;
    bool has_data = false;
    std::string data = collect_sse_data_lines(text, &has_data);
    if (!has_data) continue;
    auto value = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) continue;
    events.push_back(std::move(value));
  }
  buffer.erase(0, consumed);
  return events;
}

}  // namespace wendro::daemon::backends
