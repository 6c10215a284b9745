/*
 * Checks the quick path for streamed text events against a slower reference that decodes and
 * parses each event in full. Single events are compared first, with and without a `TextDeltaShape`
 * carried over from an earlier event. A whole stream is then cut at each position and must give
 * the same texts, which ties the event reader to the delta reader. The last tests pin down the
 * reader's UTF-8 decoding and the text helpers it rests on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/backends/api_stream.hpp"
#include "daemon/backends/sse.hpp"
#include "daemon/backends/text_util.hpp"

namespace wendro::daemon::backends {
namespace {

using nlohmann::json;

/// What applying one event's data did: the texts sent and the state flags that text touches.
struct Applied {
  std::vector<std::string> texts;
  bool streamed = false;
  bool operator==(const Applied&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print both sides of a failed
// comparison.
void PrintTo(const Applied& a, std::ostream* os) {
  *os << "streamed=" << a.streamed << " texts=[";
  // `dump` quotes and escapes the text, so control characters and NUL stay visible in the failure
  // message.
  for (const auto& t : a.texts) *os << json(t).dump() << " ";
  *os << "]";
}

/// The reference: decode, parse into a JSON value and apply it.
Applied by_full_parse(std::string_view data) {
  // Stays at its defaults when the data does not parse, so for a malformed event the reference
  // result is no texts and `streamed` false.
  Applied out;
  ApiStreamState state;
  // `std::get` throws if the sink is handed a `LimitsInfo`, so such an item would fail the test
  // too.
  ProgressSink sink = [&](ModelProgress p) { out.texts.push_back(std::get<TextPiece>(p).text); };
  // Decoding comes first because the JSON parser rejects invalid UTF-8: without it, an event with
  // a stray 0xFF would be discarded instead of giving text with a replacement character.
  auto value = json::parse(utf8_lossy(data), nullptr, false);
  if (!value.is_discarded()) {
    EXPECT_FALSE(apply_stream_event(state, value, sink));
  }
  out.streamed = state.streamed;
  return out;
}

// The state is new on each call, so `shape` is the one thing that can carry over from an earlier
// event. With a null `shape` nothing is remembered.
Applied by_stream_data(std::string_view data, TextDeltaShape* shape = nullptr) {
  Applied out;
  ApiStreamState state;
  ProgressSink sink = [&](ModelProgress p) { out.texts.push_back(std::get<TextPiece>(p).text); };
  EXPECT_FALSE(apply_stream_data(state, data, sink, shape));
  out.streamed = state.streamed;
  return out;
}

// `text_json` is raw JSON including its quotes, and is not escaped here; this lets a case pass
// broken escapes or invalid bytes straight through.
std::string delta_event(std::string_view text_json) {
  return R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
         std::string(text_json) + "}}";
}

TEST(StreamData, TextDeltasReadDirectlyAsTheFullParseReadsThem) {
  struct Case {
    const char* name;
    std::string data;
    // False does not mean a bad event: an extra member or a fractional index is valid JSON that is
    // merely left to the full parse, while trailing garbage is no JSON at all. Either way the
    // outcome must equal the reference.
    bool direct;  // read without building a JSON value
  };
  // Plain runs of 15, 14, 20 and 13 bytes with escapes and a two-byte character between them, 70
  // bytes in all, so the special bytes fall at uneven offsets.
  const std::string long_text = std::string(15, 'a') + "\\n\\\"" + std::string(14, 'b') + "\\t" +
                                std::string(20, 'c') + "\xC3\xA9" + std::string(13, 'd');
  const Case cases[] = {
      {"the service's form", delta_event(R"("Hello")"), true},
      {"members sorted by key",
       R"({"delta":{"text":"Hi","type":"text_delta"},"index":3,"type":"content_block_delta"})",
       true},
      {"white space between tokens",
       " {\n\"type\" : \"content_block_delta\" ,\t\"index\":0,\r\n\"delta\": { \"type\": "
       "\"text_delta\" , \"text\" : \"x y\" } } \n",
       true},
      {"no index member",
       R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"k"}})", true},
      {"simple escapes", delta_event(R"("q\" b\\ s\/ \b\f\n\r\t end")"), true},
      {"unicode escapes", delta_event(R"("\u0041\u00e9\u20AC\u0000z")"), true},
      {"surrogate pair", delta_event(R"("\ud83d\ude00!")"), true},
      {"raw multi-byte text", delta_event("\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""), true},
      {"long text across blocks", delta_event("\"" + long_text + "\""), true},
      {"escaped type value",
       R"({"type":"content\u005fblock_delta","index":0,"delta":{"type":"text_delta","text":"v"}})",
       true},
      {"negative zero index",
       R"({"type":"content_block_delta","index":-0,"delta":{"type":"text_delta","text":"n"}})",
       true},
      {"empty text", delta_event(R"("")"), true},
      {"lone high surrogate", delta_event(R"("a\ud83d")"), false},
      {"lone low surrogate", delta_event(R"("a\ude00")"), false},
      {"high surrogate before a plain escape", delta_event(R"("\ud83d\u0041")"), false},
      {"short unicode escape", delta_event(R"("\u00e")"), false},
      {"unknown escape", delta_event(R"("\x41")"), false},
      {"invalid UTF-8 is replaced", delta_event("\"a\xFF" "b\""), false},
      {"truncated UTF-8 sequence", delta_event("\"a\xE2\x82\""), false},
      {"surrogate encoded in UTF-8", delta_event("\"\xED\xA0\x80\""), false},
      {"raw control character", delta_event("\"a\x01" "b\""), false},
      {"raw tab", delta_event("\"a\tb\""), false},
      {"extra top-level member",
       R"({"type":"content_block_delta","index":0,"extra":[1,{"a":null}],"delta":{"type":"text_delta","text":"e"}})",
       false},
      {"extra delta member",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"e","more":true}})",
       false},
      {"repeated type, the last one counts",
       R"({"type":"content_block_delta","type":"ping","delta":{"type":"text_delta","text":"r"}})",
       false},
      {"repeated text, the last one counts",
       R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"1","text":"2"}})",
       false},
      {"escaped key",
       R"({"typ\u0065":"content_block_delta","delta":{"type":"text_delta","text":"k"}})", false},
      {"other delta type",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{"}})",
       false},
      {"other event type", R"({"type":"ping"})", false},
      {"fractional index",
       R"({"type":"content_block_delta","index":0.5,"delta":{"type":"text_delta","text":"f"}})",
       false},
      {"exponent index",
       R"({"type":"content_block_delta","index":1e2,"delta":{"type":"text_delta","text":"f"}})",
       false},
      {"leading zero index",
       R"({"type":"content_block_delta","index":01,"delta":{"type":"text_delta","text":"f"}})",
       false},
      {"huge index",
       R"({"type":"content_block_delta","index":123456789012345678901234,"delta":{"type":"text_delta","text":"h"}})",
       false},
      {"text not a string",
       R"({"type":"content_block_delta","delta":{"type":"text_delta","text":5}})", false},
      {"trailing garbage", delta_event(R"("t")") + "x", false},
      {"missing brace", delta_event(R"("t")").substr(0, delta_event(R"("t")").size() - 1), false},
      {"unterminated text", R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"abc)",
       false},
      {"byte order mark first", "\xEF\xBB\xBF" + delta_event(R"("bom")"), false},
  };
  // Shapes learnt from earlier events of a stream, which the case must not be misread by.
  const std::string primers[] = {
      delta_event(R"("earlier")"),
      R"({"delta":{"text":"earlier","type":"text_delta"},"index":3,"type":"content_block_delta"})",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Applied want = by_full_parse(c.data);
    // Compares the outcome alone; which path produced it is checked separately by `direct`.
    EXPECT_EQ(by_stream_data(c.data), want);
    std::optional<std::string> direct = read_text_delta(c.data);
    EXPECT_EQ(direct.has_value(), c.direct);
    // Empty text is left out here, but its effect on the sink was already compared above.
    if (direct && !direct->empty()) {
      EXPECT_EQ(std::vector<std::string>{*direct}, want.texts);
    }
    for (const auto& primer : primers) {
      TextDeltaShape shape;
      // Must succeed, or the shape would have learnt nothing and the check after it would prove
      // little.
      ASSERT_TRUE(read_text_delta(primer, &shape));
      // A shape learnt from one member order meets cases with another order, extra members or
      // broken text; a wrong guess has to fall back rather than change the result.
      EXPECT_EQ(by_stream_data(c.data, &shape), want) << "after " << primer;
    }
    // The case's own shape, used on the case again.
    TextDeltaShape own;
    // The first call may fill `own` and the second starts with whatever it left there, so both the
    // learning and the reuse are compared with the reference.
    EXPECT_EQ(by_stream_data(c.data, &own), want);
    EXPECT_EQ(by_stream_data(c.data, &own), want) << "with its own shape";
  }
}

TEST(StreamData, TextsAreTheSameHoweverTheStreamIsCut) {
  // Events of each kind the reader meets, with a multi-byte character and an invalid byte
  // that a cut may fall inside.
  const std::string stream =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"m\"}}\n\n"
      "event: content_block_delta\r\ndata: " +
      delta_event("\"caf\xC3\xA9 \\\"\\u20ac\\\"\"") +
      "\r\n\r\n"
      "data: " + delta_event("\"x\xE2\x82\xAC" "y\xE2\x82" "z\"") + "\n\n" +
      ": a comment\n\n"
      "data: {\"type\":\"content_block_delta\",\n"
      "data: \"delta\":{\"type\":\"text_delta\",\"text\":\"two lines\"}}\n\n"
      "data: " + delta_event("\"\\ud83d\\ude00\"") + "\n\n"
      "data: {\"type\":\"message_stop\"}\n\n"
      "data: " + delta_event("\"unfinished\"");

  // The reference: the whole stream at once, each event parsed in full.
  std::vector<std::string> want;
  {
    // Ends up holding the unfinished last event, which therefore adds no text to `want`.
    std::string buffer;
    ApiStreamState state;
    ProgressSink sink = [&](ModelProgress p) { want.push_back(std::get<TextPiece>(p).text); };
    for (const auto& event : split_sse_events(buffer, stream)) {
      EXPECT_FALSE(apply_stream_event(state, event, sink));
    }
    // The four texts come from the event with "\r\n" line ends, the one with a broken sequence,
    // the one spread over two data lines and the surrogate pair. Stopping here on a mismatch also
    // keeps `want[1]` in range.
    ASSERT_EQ(want.size(), 4u);
    // The two bytes E2 82 before "z" are one truncated sequence, so they become one replacement
    // character, not two.
    EXPECT_EQ(want[1], "x\xE2\x82\xAC" "y\xEF\xBF\xBDz");
  }

  // Reader, shape and state are new for each run but shared by all of its events, so a shape
  // learnt from one event is tried on those that follow.
  auto run = [&](const std::vector<std::string_view>& pieces) {
    SseReader reader;
    TextDeltaShape shape;
    ApiStreamState state;
    std::vector<std::string> got;
    ProgressSink sink = [&](ModelProgress p) { got.push_back(std::get<TextPiece>(p).text); };
    for (std::string_view piece : pieces) {
      // Each piece lives only for its turn, as a network read's buffer does.
      std::string copy(piece);
      reader.feed(copy);
      // Draining until none is left is required before `copy` dies: the reader may be cutting
      // events inside `copy`, and only the call that returns none moves the unfinished tail into
      // its own buffer.
      while (auto data = reader.next_raw()) {
        // The data arrives undecoded, so replacing the broken sequence is up to
        // `apply_stream_data`.
        EXPECT_FALSE(apply_stream_data(state, *data, sink, &shape));
      }
    }
    EXPECT_TRUE(state.stopped);
    // However the stream was cut, the tail must be whole and start exactly after the last
    // separator.
    EXPECT_EQ(reader.pending(), "data: " + delta_event("\"unfinished\""));
    return got;
  };
  // Both ends are included, so the first or the second piece is empty once; the other cuts also
  // fall inside separators, escapes and multi-byte characters.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::string_view s(stream);
    EXPECT_EQ(run({s.substr(0, cut), s.substr(cut)}), want);
  }
  // One byte per piece makes each separator and multi-byte character arrive split. The views point
  // into `stream`, which outlives the run.
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    bytes.push_back(std::string_view(stream).substr(i, 1));
  }
  EXPECT_EQ(run(bytes), want);
}

TEST(StreamData, DecodedDataFromTheReader) {
  SseReader reader;
  // A string literal lives for the whole program, so the reader may cut it in place across the
  // calls below.
  reader.feed("data: \"a\xFF\"\n\ndata: [1,\ndata: 2]\r\n\r\nevent: x\n\n");
  auto first = reader.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "\"a\xEF\xBF\xBD\"");
  auto second = reader.next();
  ASSERT_TRUE(second);
  // The data lines are joined with "\n", and the "\r" that begins the separator is not part of the
  // data.
  EXPECT_EQ(*second, "[1,\n2]");
  // The last event is complete but has no data line, so it is consumed without being handed out
  // and nothing stays pending.
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(reader.pending(), "");
}

TEST(TextUtil, Utf8ChecksOverLongRuns) {
  struct Case {
    const char* name;
    std::string text;
    std::string lossy;
  };
  // 37 is four blocks of eight plus five, so the ASCII scan ends in its byte-by-byte loop; a bad
  // byte placed after the run lies inside the fifth block.
  const std::string ascii(37, 'a');
  // One replacement stands for the longest prefix of a valid sequence. E2 82 is such a prefix and
  // gives one, but ED may not be followed by A0, so ED A0 80 breaks into three single bytes and
  // gives three.
  const Case cases[] = {
      {"ascii only", ascii, ascii},
      {"valid after a long ascii run", ascii + "\xC3\xA9" + ascii, ascii + "\xC3\xA9" + ascii},
      {"bad byte after a long ascii run", ascii + "\xFF" + ascii,
       ascii + "\xEF\xBF\xBD" + ascii},
      {"truncated sequence at the end", ascii + "\xE2\x82", ascii + "\xEF\xBF\xBD"},
      {"two broken sequences", "\xE2\x82" "b\xF0\x9F" "c", "\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"},
      {"surrogate bytes", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.text), c.lossy);
    // Lossy decoding leaves a text unchanged exactly when it is valid, so the expected flag
    // follows from the two strings.
    EXPECT_EQ(is_valid_utf8(c.text), c.text == c.lossy);
  }
}

}  // namespace
}  // namespace wendro::daemon::backends
