/*
 * Pins down how JSON params become records and the exact fault text when they don't. Failing
 * inputs run through fault_of, which strips the common prefix and lets one table cover several
 * record types; successful reads are checked field by field in the later tests. Objects and arrays
 * are both tried, since arrays fill fields by position, in the order the record's traits list
 * them. The tests share no state.
 */
#include "proto/params.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace wendro::proto {
namespace {

using nlohmann::json;

// Reads `params` (JSON text; empty: absent, which is null) as R and gives the fault text after
// "invalid params: ", or the empty text when it reads.
template <class R>
std::string fault_of(const std::string& params) {
  // Empty text is handled apart because json::parse throws on it; null stands for params that were
  // not sent.
  auto record = read_params<R>(params.empty() ? json(nullptr) : json::parse(params));
  if (record) return "";
  // EXPECT and not ASSERT, since the ASSERT macros return without a value and can't be used in a
  // function that returns a string.
  EXPECT_EQ(record.error().code, kInvalidParams);
  EXPECT_FALSE(record.error().data);
  const std::string prefix = "invalid params: ";
  EXPECT_TRUE(record.error().message.starts_with(prefix)) << record.error().message;
  return record.error().message.substr(prefix.size());
}

// One row of the fault table. The std::function hides which record is read, so rows for different
// records fit in one array; an empty fault means that the read must succeed.
struct FaultCase {
  const char* name;
  std::function<std::string(const std::string&)> read;
  std::string params;
  std::string fault;
};

TEST(ReadParams, Faults) {
  // Each name holds a pointer to one instance of fault_of, which keeps the rows short.
  const auto launch = fault_of<LaunchParams>;
  const auto generate = fault_of<GenerateParams>;
  const auto job = fault_of<JobParams>;
  const auto decide = fault_of<DecideParams>;
  const auto fetch = fault_of<FetchParams>;
  const auto mutate = fault_of<MutateParams>;
  const auto rollback = fault_of<RollbackParams>;
  const auto app_ref = fault_of<AppRef>;
  const auto output = fault_of<OutputConfig>;
  // The common tail of the unknown variant faults, whether the kind comes as a string or as the
  // key of a map.
  const std::string kKinds =
      "expected one of `create`, `improve`, `redesign`, `change`, `repair`";
  // Some faults depend on how the JSON library holds values. 18446744073709551615 still fits 64
  // unsigned bits, but one more is parsed as a floating point number, so the fault names that
  // type. Object keys are kept sorted, so "method" is reported before "url". An array that is too
  // short reports the position of the first required field it lacks: ["notes"] gives the id, the
  // token takes its default, and kind at position 2 is missing, hence "invalid length 2". Null is
  // refused for a defaulted field whose type can't be empty, such as text.
  const FaultCase cases[] = {
      {"absent", launch, "", "invalid type: null, expected struct LaunchParams"},
      {"empty object", launch, "{}", "missing field `id`"},
      {"id a number", launch, R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {"extra key skipped", launch, R"({"id":"notes","extra":[1,2]})", ""},
      {"a string", launch, R"("notes")", "invalid type: string \"notes\", expected struct LaunchParams"},
      {"a boolean", launch, "true", "invalid type: boolean `true`, expected struct LaunchParams"},
      {"array too long", launch, R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
      {"empty array", generate, "[]", "invalid length 0, expected struct GenerateParams with 1 element"},
      {"negative job id", job, R"({"id":-1})", "invalid value: integer `-1`, expected u64"},
      {"fraction job id", job, R"({"id":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"1.0 job id", job, R"({"id":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {"digits as text", job, R"({"id":"3"})", "invalid type: string \"3\", expected u64"},
      {"largest job id", job, R"({"id":18446744073709551615})", ""},
      {"job id beyond 64 bits", job, R"({"id":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"missing allow", decide, R"({"id":3})", "missing field `allow`"},
      {"bad member before a missing one", decide, R"({"allow":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"decide array short", decide, "[1]", "invalid length 1, expected struct DecideParams with 2 elements"},
      {"unknown kind", mutate, R"({"kind":"Change"})", "unknown variant `Change`, " + kKinds},
      {"missing kind", mutate, R"({"text":"x"})", "missing field `kind`"},
      {"kind a number", mutate, R"({"kind":3})", "invalid type: integer `3`, expected string or map"},
      {"kind an empty map", mutate, R"({"kind":{}})", "invalid value: map, expected map with a single key"},
      {"kind a map of two", mutate, R"({"kind":{"change":null,"x":null}})",
       "invalid value: map, expected map with a single key"},
      {"kind a map of two unknown", mutate, R"({"kind":{"a":null,"b":null}})",
       "invalid value: map, expected map with a single key"},
      {"kind a map with a value", mutate, R"({"kind":{"change":1}})",
       "invalid type: integer `1`, expected unit variant"},
      {"kind a map of an unknown name", mutate, R"({"kind":{"Change":null}})",
       "unknown variant `Change`, " + kKinds},
      {"short window", mutate, R"({"kind":"change","window":[800]})",
       "invalid length 1, expected a tuple of size 2"},
      {"long window", mutate, R"({"kind":"change","window":[1,2,3]})",
       "invalid length 3, expected fewer elements in array"},
      {"window a map", mutate, R"({"kind":"change","window":{}})",
       "invalid type: map, expected a tuple of size 2"},
      {"window beyond 32 bits", mutate, R"({"kind":"change","window":[2147483648,1]})",
       "invalid value: integer `2147483648`, expected i32"},
      {"null text", mutate, R"({"kind":"change","text":null})", "invalid type: null, expected a string"},
      {"mutate array of one", mutate, R"(["notes"])",
       "invalid length 2, expected struct MutateParams with 5 elements"},
      {"mutate array too long", mutate, R"([null,null,"change","t",null,1])",
       "invalid length 6, expected fewer elements in array"},
      {"null headers", fetch, R"({"url":"u","headers":null})", "invalid type: null, expected a map"},
      {"header value a number", fetch, R"({"url":"u","headers":{"a":1}})",
       "invalid type: integer `1`, expected a string"},
      {"first bad member by key order", fetch, R"({"url":1,"method":2})",
       "invalid type: integer `2`, expected a string"},
      {"null method", fetch, R"({"url":"u","method":null})", "invalid type: null, expected a string"},
      {"rollback without commit", rollback, R"({"id":"notes"})", "missing field `commit`"},
      {"rollback as an array", rollback, R"(["c"])", "invalid type: sequence, expected struct RollbackParams"},
      {"rollback bad id", rollback, R"({"id":5,"commit":"c"})", "invalid type: integer `5`, expected a string"},
      {"app ref bad token", app_ref, R"({"token":[]})", "invalid type: sequence, expected a string"},
      {"app ref array too long", app_ref, R"([null,null,null])",
       "invalid length 3, expected fewer elements in array"},
      {"output array short", output, R"(["HDMI-1",true,null,1])",
       "invalid length 4, expected struct OutputConfig with 5 elements"},
      {"mode width negative", output,
       R"({"name":"a","enabled":true,"scale":1,"transform":"normal","mode":{"width":-1,"height":1,"refresh":60}})",
       "invalid value: integer `-1`, expected u32"},
      {"mode width beyond 32 bits", output,
       R"({"name":"a","enabled":true,"scale":1,"transform":"normal","mode":[4294967296,1,60]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"mode missing refresh", output,
       R"({"name":"a","enabled":true,"scale":1,"transform":"normal","mode":{"width":1,"height":1}})",
       "missing field `refresh`"},
      {"scale as text", output, R"({"name":"a","enabled":true,"scale":"2","transform":"n"})",
       "invalid type: string \"2\", expected f64"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, as every row fails on the same line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(c.params), c.fault);
  }
}

TEST(ReadParams, FetchDefaults) {
  // The nested braces make an object with the single key "url", not an array, so the other fields
  // must come from their defaults.
  auto fetch = read_params<FetchParams>(json{{"url", "u"}});
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->url, "u");
  EXPECT_EQ(fetch->method, "GET");
  EXPECT_TRUE(fetch->headers.empty());
  EXPECT_FALSE(fetch->body);

  // The method keeps its lower case, as reading doesn't normalize it, and a null body reads the
  // same as an absent one.
  fetch = read_params<FetchParams>(
      json{{"url", "u"}, {"method", "post"}, {"headers", {{"b", "2"}, {"a", "1"}}}, {"body", nullptr}});
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->method, "post");
  EXPECT_EQ(fetch->headers, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_FALSE(fetch->body);

  // By position: url, method, headers, body.
  fetch = read_params<FetchParams>(json::parse(R"(["u","PUT",{"x":"y"},"data"])"));
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->method, "PUT");
  EXPECT_EQ(fetch->body, "data");

  // A short array is fine when the fields left over have defaults. GET also shows that nothing of
  // the earlier PUT record remains.
  fetch = read_params<FetchParams>(json::parse(R"(["u"])"));
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->method, "GET");
}

TEST(ReadParams, MutateForms) {
  // One accepted form of the params with every field expected from it, so a default that goes
  // wrong shows up as well as a misread value.
  struct Case {
    const char* name;
    const char* params;
    std::optional<std::string> id;
    std::optional<std::string> token;
    JobKind kind;
    std::string text;
    std::optional<std::pair<std::int32_t, std::int32_t>> window;
  };
  // Array rows follow the order id, token, kind, text, window. ["notes",null,"improve"] therefore
  // stops after kind and leaves text empty and window unset. The window row with -1 shows that the
  // sizes are signed and that reading sets no lower bound of zero.
  const Case cases[] = {
      {"token only", R"({"kind":"repair","id":null,"token":"t"})", std::nullopt, "t",
       JobKind::kRepair, "", std::nullopt},
      {"kind as a map", R"({"kind":{"change":null},"text":"bigger"})", std::nullopt, std::nullopt,
       JobKind::kChange, "bigger", std::nullopt},
      {"every kind name: create", R"({"kind":"create"})", std::nullopt, std::nullopt,
       JobKind::kCreate, "", std::nullopt},
      {"every kind name: redesign", R"({"kind":"redesign"})", std::nullopt, std::nullopt,
       JobKind::kRedesign, "", std::nullopt},
      {"window pair", R"({"kind":"improve","window":[-1,600],"id":"notes"})", "notes",
       std::nullopt, JobKind::kImprove, "", std::pair{-1, 600}},
      {"null window", R"({"kind":"improve","window":null})", std::nullopt, std::nullopt,
       JobKind::kImprove, "", std::nullopt},
      {"array with null token", R"(["notes",null,"improve"])", "notes", std::nullopt,
       JobKind::kImprove, "", std::nullopt},
      {"full array", R"([null,"t","change","x",[800,600]])", std::nullopt, "t", JobKind::kChange,
       "x", std::pair{800, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mutate = read_params<MutateParams>(json::parse(c.params));
    // Ends the whole test on a failed read, because the checks below use the record; later rows
    // are then not run.
    ASSERT_TRUE(mutate) << mutate.error().message;
    EXPECT_EQ(mutate->id, c.id);
    EXPECT_EQ(mutate->token, c.token);
    EXPECT_EQ(mutate->kind, c.kind);
    EXPECT_EQ(mutate->text, c.text);
    EXPECT_EQ(mutate->window, c.window);
  }
  // The name given back is the same spelling that the params accept for this kind.
  EXPECT_EQ(job_kind_name(JobKind::kRedesign), "redesign");
}

TEST(ReadParams, RecordsThatRead) {
  // The token sits beside the commit in one flat object, yet lands in the nested app record.
  auto rollback = read_params<RollbackParams>(json{{"token", "t"}, {"commit", "c"}});
  ASSERT_TRUE(rollback) << rollback.error().message;
  EXPECT_FALSE(rollback->app.id);
  EXPECT_EQ(rollback->app.token, "t");
  EXPECT_EQ(rollback->commit, "c");

  // Both AppRef fields have defaults, so even an empty array reads; a record with a required field
  // refuses it.
  auto app_ref = read_params<AppRef>(json::array());
  ASSERT_TRUE(app_ref);
  EXPECT_FALSE(app_ref->id);
  EXPECT_FALSE(app_ref->token);
  // One element fills the id and leaves the token unset.
  app_ref = read_params<AppRef>(json::array({"notes"}));
  ASSERT_TRUE(app_ref);
  EXPECT_EQ(app_ref->id, "notes");

  // Position decides the field here: 7 is the id and true is the allow flag.
  auto decide = read_params<DecideParams>(json::array({7, true}));
  ASSERT_TRUE(decide);
  EXPECT_EQ(decide->id, 7u);
  EXPECT_TRUE(decide->allow);

  // Scale is given as the integer 2 and must widen to a double, while a null mode must read as no
  // mode.
  auto output = read_params<OutputConfig>(
      json{{"name", "eDP-1"}, {"enabled", true}, {"mode", nullptr}, {"scale", 2}, {"transform", "normal"}});
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_FALSE(output->mode);
  EXPECT_EQ(output->scale, 2.0);

  // Arrays may nest: the third element is itself a mode by position, width 1920, height 1080,
  // refresh 59.94. The transform "90" is text and stays a string.
  output = read_params<OutputConfig>(json::parse(R"(["HDMI-1",false,[1920,1080,59.94],1.5,"90"])"));
  ASSERT_TRUE(output) << output.error().message;
  ASSERT_TRUE(output->mode);
  EXPECT_EQ(output->mode->width, 1920u);
  EXPECT_EQ(output->mode->height, 1080u);
  EXPECT_EQ(output->mode->refresh, 59.94);
  EXPECT_EQ(output->transform, "90");
}

// Reading must not take strings out of the caller's JSON. The copy is made before the read, so the
// final comparison would show a moved id or a dropped extra key.
TEST(ReadParams, LeavesTheRequestParamsAlone) {
  const json params = {{"id", "notes"}, {"extra", 1}};
  const json copy = params;
  auto launch = read_params<LaunchParams>(params);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->id, "notes");
  EXPECT_EQ(params, copy);
}

}  // namespace
}  // namespace wendro::proto
