/*
 * Writes the result into a single byte vector: the constructor fixes the order of the members and
 * writes the opening, add_row appends one object per row and finish closes the text. Keys are
 * escaped once, in the constructor, while values pass through the JSON library's serializer, which
 * appends to the same vector. Since finish moves the vector out, it must be the last call.
 */
#include "daemon/services/query_result_text.hpp"

#include <sqlite3.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/base64.hpp"
#include "proto/unicode.hpp"

namespace wendro::daemon::services {
namespace {

using nlohmann::json;

constexpr std::string_view kHeader = "{\"changes\":0,\"rows\":[";

// The JSON library's own writer appends here, so every scalar is spelled exactly as the library
// spells it in a whole value: escapes, number forms.
class ByteSink : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit ByteSink(std::vector<std::uint8_t>& out) : out_(out) {}
  void write_character(char c) override { out_.push_back(static_cast<std::uint8_t>(c)); }
  void write_characters(const char* s, std::size_t length) override {
    out_.insert(out_.end(), s, s + length);
  }

 private:
  // Refers to the owner's text_, which is declared before writer_ and so outlives this sink.
  std::vector<std::uint8_t>& out_;
};

void append(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

json column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, column);
    case SQLITE_FLOAT: {
      double value = sqlite3_column_double(stmt, column);
      // JSON has no infinity, so a value such as 1e999 becomes null.
      return std::isfinite(value) ? json(value) : json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      // Asked for after the text, because fetching the text may convert the value and change its
      // length. Using the length keeps embedded zero bytes.
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      return proto::utf8_lossy(bytes ? std::string_view(bytes, size) : std::string_view());
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      // SQLite returns a null pointer for a zero-length blob, which becomes an empty string here.
      return base::base64_encode(bytes ? std::string_view(bytes, size) : std::string_view());
    }
    default:
      return nullptr;
  }
}

}  // namespace

struct QueryResultText::Writer {
  explicit Writer(std::vector<std::uint8_t>& out)
      : serializer(std::make_shared<ByteSink>(out), ' ', json::error_handler_t::strict) {}
  nlohmann::detail::serializer<json> serializer;
};

QueryResultText::QueryResultText(const std::vector<std::string>& names)
    : writer_(std::make_unique<Writer>(text_)) {
  // A row object keeps one member per name, in byte order, holding the last such column.
  std::map<std::string, int> last;
  // A later column overwrites an earlier one of the same name: for a, b, a the map holds a→2 and
  // b→1, giving the prefixes `{"a":` and `,"b":`.
  for (std::size_t i = 0; i < names.size(); ++i) last[names[i]] = static_cast<int>(i);
  for (const auto& [name, column] : last) {
    std::string prefix = members_.empty() ? "{" : ",";
    prefix += json(name).dump();
    prefix += ':';
    members_.push_back({column, std::move(prefix)});
  }
  append(text_, kHeader);
  header_ = text_.size();
}

QueryResultText::~QueryResultText() = default;

void QueryResultText::add_row(sqlite3_stmt* stmt) {
  if (rows_ > 0) text_.push_back(',');
  for (const Member& member : members_) {
    append(text_, member.prefix);
    // No indentation and no escaping of non-ASCII characters, as in a plain dump().
    writer_->serializer.dump(column_value(stmt, member.column), false, false, 0);
  }
  // The matching brace comes from the first member's prefix.
  text_.push_back('}');
  ++rows_;
}

// Counts the commas between rows but not the header.
std::size_t QueryResultText::rows_bytes() const { return text_.size() - header_; }

std::vector<std::uint8_t> QueryResultText::finish() {
  append(text_, "]}");
  return std::move(text_);
}

}  // namespace wendro::daemon::services
