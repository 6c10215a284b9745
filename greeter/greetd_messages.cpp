/*
 * Turns requests into JSON for greetd, turns its replies back into typed values, and renders both
 * as text fit for messages. Requests are written by hand into a SecretString, so a password is not
 * copied through a JSON tree on the way. Replies go through ReplyReader, which records the
 * top-level keys while the parser runs; parse_response then picks the variant by "type" and
 * fetches the keys it needs with required_string. The two text functions share
 * append_debug_string, whose escapes differ from those of JSON.
 */
#include "greeter/greetd_messages.hpp"

#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

namespace wendro::greeter {
namespace {

/// Appends `text` as a JSON string: quotes, backslashes and control characters escaped,
/// everything else (UTF-8 included) as it is.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Unsigned, so that UTF-8 bytes compare as 0x80 and up. As a signed char, 0xC3 would be -61,
  // pass the test for control characters below and be escaped by mistake.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

/// The longest a string can grow when escaped, so the buffer is reserved once.
std::size_t escaped_bound(std::string_view text) { return text.size() * 6 + 2; }

// No items give [], which greetd receives as an empty list rather than a missing key.
void append_string_array(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

/// One top-level value of the reply object as far as the reader needs it.
struct TopValue {
  // Stays false for numbers, booleans, null, objects and arrays, so required_string can tell a
  // wrong type from a missing key.
  bool is_string = false;
  std::string text;
  int count = 0;  ///< how often the key appeared
};

/// Reads the reply with nlohmann's event interface, which (unlike building a json value)
/// shows every key, so a repeated key is seen rather than silently overwritten.
class ReplyReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Filled during the parse and read by required_string afterwards. Only keys of the outermost
  // object are entered by key().
  std::map<std::string, TopValue> keys;
  bool top_is_object = false;
  std::string error_text;

  // The handlers for plain values return true so that the parse goes on; a value of the wrong type
  // is noted here and refused later, and only if its key is needed.
  bool null() override { return scalar(false, {}); }
  bool boolean(bool) override { return scalar(false, {}); }
  bool number_integer(number_integer_t) override { return scalar(false, {}); }
  bool number_unsigned(number_unsigned_t) override { return scalar(false, {}); }
  bool number_float(number_float_t, const string_t&) override { return scalar(false, {}); }
  bool string(string_t& value) override { return scalar(true, value); }
  bool binary(binary_t&) override { return scalar(false, {}); }
  // depth_ counts the objects and arrays now open. At 0 this is the reply itself; at 1 it is the
  // value of a top-level key, which is marked as not a string. In {"x":[1,{"a":1,"a":2}]} both a's
  // arrive at depth 3 and leave no trace.
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_is_object = true;
    if (depth_ == 1) mark_current(false, {});
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1) mark_current(false, {});
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Deeper keys must not touch current_ or the counts, or a nested "type" would pass for the
    // reply's own.
    if (depth_ == 1) {
      current_ = name;
      ++keys[name].count;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // The text is copied because the exception belongs to the parser. Returning false ends the
    // parse, and sax_parse then returns false as well.
    error_text = error.what();
    return false;
  }

 private:
  bool scalar(bool is_string, const std::string& value) {
    if (depth_ == 1) mark_current(is_string, value);
    return true;
  }
  void mark_current(bool is_string, const std::string& value) {
    // In an object, key() has already made the entry. In a top-level array there is no key, so
    // values land under the empty name; parse_response turns such a reply away before it looks at
    // the keys.
    TopValue& entry = keys[current_];
    entry.is_string = is_string;
    entry.text = value;
  }

  int depth_ = 0;
  // The latest top-level key, to which the next value at depth 1 belongs.
  std::string current_;
};

// The checks run from missing to repeated to wrong type, so a key given once as 3 and once as "b"
// is reported as appearing twice. The last value overwrites the text of earlier ones, which is why
// the count has to be tested before the text is used.
base::Result<std::string> required_string(const ReplyReader& reader, const std::string& key) {
  auto it = reader.keys.find(key);
  if (it == reader.keys.end()) return base::Error("missing key \"" + key + "\"");
  if (it->second.count > 1) return base::Error("key \"" + key + "\" appears twice");
  if (!it->second.is_string) return base::Error("key \"" + key + "\" is not a string");
  return it->second.text;
}

/// A string in the reply's text form: quoted, with backslash escapes for quotes, backslashes
/// and control characters.
void append_debug_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned cp = c;
    // C1 control characters arrive as two UTF-8 bytes, C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // For C2 80 to C2 9F the second byte equals the code point: C2 85 is U+0085. Both bytes are
      // used up here, so the loop skips one more.
      cp = static_cast<unsigned char>(text[i + 1]);
      ++i;
    } else if (c >= 0x80) {
      // Other bytes of multi-byte characters pass through one by one, so C3 A9 comes out whole.
      out += static_cast<char>(c);
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || cp >= 0x7F) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", cp);
          out += escape;
        } else {
          out += static_cast<char>(cp);
        }
    }
  }
  out += '"';
}

}  // namespace

SecretString write_request(const GreetdRequest& request) {
  SecretString buffer;
  // A reference into the buffer, so the text is built in place and not in a plain string that
  // would keep the password.
  std::string& out = buffer.text();
  std::visit(
      [&out](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, CreateSession>) {
          // The fixed text takes 37 bytes, so 64 leaves room to spare.
          out.reserve(64 + escaped_bound(r.username));
          out += "{\"type\":\"create_session\",\"username\":";
          append_json_string(out, r.username);
          out += '}';
        } else if constexpr (std::is_same_v<T, PostAuthMessageResponse>) {
          // Reserving is more than speed here: a string that grows moves its text and frees the
          // old block with part of the password still in it. The fixed part takes 49 bytes, or 53
          // with null, and an answer of 10 bytes adds at most 62.
          out.reserve(64 + (r.response ? escaped_bound(*r.response) : 0));
          out += "{\"type\":\"post_auth_message_response\",\"response\":";
          if (r.response) {
            append_json_string(out, *r.response);
          } else {
            out += "null";
          }
          out += '}';
        } else if constexpr (std::is_same_v<T, StartSession>) {
          out += "{\"type\":\"start_session\",\"cmd\":";
          append_string_array(out, r.cmd);
          out += ",\"env\":";
          append_string_array(out, r.env);
          out += '}';
        } else {
          // The branch for whatever is left, today CancelSession. A new request type needs a
          // branch of its own above, or it would be sent as a cancel.
          out += "{\"type\":\"cancel_session\"}";
        }
      },
      request);
  return buffer;
}

base::Result<Response> parse_response(std::string_view text) {
  ReplyReader reader;
  bool ok = false;
  try {
    // The `true` makes the parser insist on the end of the input after the object, so
    // {"type":"success"}x fails while a trailing line feed passes. The `false` keeps comments an
    // error.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                   nlohmann::json::input_format_t::json, true, false);
  } catch (const nlohmann::json::exception& error) {
    return base::Error(error.what());
  }
  if (!ok) return base::Error(reader.error_text.empty() ? "malformed JSON" : reader.error_text);
  // Tested before the keys, so ["success"] is reported as not being an object and not as lacking
  // "type".
  if (!reader.top_is_object) return base::Error("expected a JSON object");
  WENDRO_TRY_ASSIGN(std::string type, required_string(reader, "type"));
  // No other key is looked at, so extra or repeated ones do not matter here.
  if (type == "success") return Response{ResponseSuccess{}};
  if (type == "error") {
    // Fetched in this order, so when both keys are missing the error names error_type.
    WENDRO_TRY_ASSIGN(std::string error_type, required_string(reader, "error_type"));
    WENDRO_TRY_ASSIGN(std::string description, required_string(reader, "description"));
    return Response{ResponseError{std::move(error_type), std::move(description)}};
  }
  if (type == "auth_message") {
    // The kind is passed on unchecked: "fingerprint" is a valid reply as far as this function
    // goes, and the caller has to decide what to do with it.
    WENDRO_TRY_ASSIGN(std::string kind, required_string(reader, "auth_message_type"));
    WENDRO_TRY_ASSIGN(std::string message, required_string(reader, "auth_message"));
    return Response{ResponseAuthMessage{std::move(kind), std::move(message)}};
  }
  std::string quoted;
  // Quoted and escaped, because the type comes from the other side and could hold line feeds or
  // control characters.
  append_debug_string(quoted, type);
  return base::Error("unknown reply type " + quoted);
}

std::string response_text(const Response& response) {
  std::string out;
  std::visit(
      [&out](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, ResponseSuccess>) {
          out = "Success";
        } else if constexpr (std::is_same_v<T, ResponseError>) {
          out = "Error { error_type: ";
          append_debug_string(out, r.error_type);
          out += ", description: ";
          append_debug_string(out, r.description);
          out += " }";
        } else {
          // Reached by what is neither success nor error, so a new reply type needs its own branch
          // before this one.
          out = "AuthMessage { auth_message_type: ";
          append_debug_string(out, r.auth_message_type);
          out += ", auth_message: ";
          append_debug_string(out, r.auth_message);
          out += " }";
        }
      },
      response);
  return out;
}

std::string request_text(const GreetdRequest& request) {
  std::string out;
  std::visit(
      [&out](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, CreateSession>) {
          out = "CreateSession { username: ";
          append_debug_string(out, r.username);
          out += " }";
        } else if constexpr (std::is_same_v<T, PostAuthMessageResponse>) {
          // Only the presence of an answer is tested; its text is never read here. An empty answer
          // counts as present and shows as <hidden>.
          out = r.response ? "PostAuthMessageResponse { response: <hidden> }"
                           : "PostAuthMessageResponse { response: None }";
        } else if constexpr (std::is_same_v<T, StartSession>) {
          out = "StartSession { cmd: [";
          for (std::size_t i = 0; i < r.cmd.size(); ++i) {
            if (i) out += ", ";
            append_debug_string(out, r.cmd[i]);
          }
          out += "], env: [";
          for (std::size_t i = 0; i < r.env.size(); ++i) {
            if (i) out += ", ";
            append_debug_string(out, r.env[i]);
          }
          out += "] }";
        } else {
          out = "CancelSession";
        }
      },
      request);
  return out;
}

}  // namespace wendro::greeter
