#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace wendro::daemon::backends {

/// Cuts a server-sent event stream into events as its bytes arrive. An event ends at the first
/// "\n\n" or "\r\n\r\n", whichever comes first; its data lines are handed out joined with "\n",
/// and events without a data line are skipped. Each byte is searched once however the stream
/// is cut into pieces; a piece is copied only for the unfinished event at its end, and an
/// event's data only when it spans several lines or (from `next`) is not valid UTF-8.
class SseReader {
 public:
  SseReader() = default;
  /// Starts with bytes already received and not yet cut.
  explicit SseReader(std::string pending) : buffer_(std::move(pending)), src_(buffer_) {}
  SseReader(const SseReader&) = delete;
  SseReader& operator=(const SseReader&) = delete;

  /// Adds received bytes. They are read in place: `bytes` must stay valid until `next` or
  /// `next_raw` has given none. Views handed out earlier end here.
  void feed(std::string_view bytes);
  /// The data of the next complete event that has any, decoded as UTF-8 with broken sequences
  /// replaced; valid until the next call of `next`, `next_raw` or `feed`. None when no
  /// complete event is left.
  std::optional<std::string_view> next();
  /// As `next`, but the data as received, not decoded. A broken sequence never takes in an
  /// ASCII byte, so decoding the data alone gives what decoding the whole event would.
  std::optional<std::string_view> next_raw();
  /// The bytes not yet cut into events.
  std::string_view pending() const { return src_.substr(start_); }
  std::string take_pending() &&;

 private:
  struct Span {
    std::size_t begin, size;
  };
  std::optional<std::string_view> next_event(bool decode);
  void take_line(std::size_t end);
  void keep_tail();

  std::string buffer_;     // the unfinished event, when it is not read in place
  std::string_view src_;   // what is being cut: `buffer_` or the piece fed last
  std::size_t start_ = 0;  // where the next event begins in `src_`
  std::size_t scan_ = 0;   // line ends before this were looked at already
  std::size_t line_ = 0;   // where the event's next line begins
  std::optional<Span> first_;  // the event's first data line
  bool several_ = false;       // more data lines came: `joined_` holds them all
  std::string lossy_;      // the decoded data of an event that was not valid UTF-8
  std::string joined_;     // the data of an event with several data lines
};

/// Appends `bytes` to `buffer` and cuts every complete server-sent event out of it (ended by
/// "\n\n" or "\r\n\r\n", whichever comes first). Each event's data lines, joined, are parsed
/// as JSON; events without data or with unparsable data are skipped. The unfinished tail stays
/// in `buffer`.
std::vector<nlohmann::json> split_sse_events(std::string& buffer, std::string_view bytes);

/// The text of an event's "data:" lines (each without the prefix and one following space),
/// joined with "\n"; empty when it has none. `has_data` tells an empty data line from none.
std::string collect_sse_data_lines(std::string_view event, bool* has_data = nullptr);

}  // namespace wendro::daemon::backends
