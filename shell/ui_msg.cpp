/*
 * Turns the JSON text a page posts into a UiMsg and decides which surface may post it. The text is
 * read twice: first for its type alone, which is looked up in a table, then as the record that
 * fits that tag, so members are checked by the reader and not by hand. Permission is a separate
 * question answered from the same table. Parsing doesn't look at the sender, so a caller has to
 * ask may_send as well.
 */
#include "shell/ui_msg.hpp"

#include <array>

#include "proto/record_reader.hpp"

namespace wendro::shell {
namespace {

// Each tag's members as a record; every record also names `type`, so a second `type` is
// caught like any other member given twice.
struct Tagged { std::string type; };
struct WithU32 { std::string type; std::uint32_t id = 0; };
struct WithU64 { std::string type; std::uint64_t id = 0; };
struct WithRollback { std::string type; std::string id; std::string commit; };
// The argument may be any JSON value, as each system action has its own kind.
struct WithAction { std::string type; std::string action; nlohmann::json arg; };

}  // namespace
}  // namespace wendro::shell

namespace wendro::proto::json_read {
using wendro::shell::Tagged;
using wendro::shell::WithAction;
using wendro::shell::WithRollback;
using wendro::shell::WithU32;
using wendro::shell::WithU64;
// The macro relies on an alias R for the record, so each trait that uses it must declare R first.
#define WENDRO_TAG_FIELD required("type", &R::type)
template <> struct RecordTraits<Tagged> {
  using R = Tagged;
  static constexpr std::string_view kName = "UiMsg";
  static constexpr auto kFields = std::tuple{WENDRO_TAG_FIELD};
};
// The member name of a text varies by tag; one record per name keeps the reader exact.
template <const char* Name> struct TextRecord { std::string type; std::string text; };
template <const char* Name> struct RecordTraits<TextRecord<Name>> {
  using R = TextRecord<Name>;
  static constexpr std::string_view kName = "UiMsg";
  // Name is both the JSON member looked for and part of the type, so TextRecord<kId> and
  // TextRecord<kRequest> are separate records although their members are the same.
  static constexpr auto kFields = std::tuple{WENDRO_TAG_FIELD, required(Name, &R::text)};
};
template <> struct RecordTraits<WithU32> {
  using R = WithU32;
  static constexpr std::string_view kName = "UiMsg";
  static constexpr auto kFields = std::tuple{WENDRO_TAG_FIELD, required("id", &R::id)};
};
template <> struct RecordTraits<WithU64> {
  using R = WithU64;
  static constexpr std::string_view kName = "UiMsg";
  static constexpr auto kFields = std::tuple{WENDRO_TAG_FIELD, required("id", &R::id)};
};
template <const char* Name> struct DecisionRecord { std::string type; std::uint64_t id = 0; bool flag = false; };
template <const char* Name> struct RecordTraits<DecisionRecord<Name>> {
  using R = DecisionRecord<Name>;
  static constexpr std::string_view kName = "UiMsg";
  static constexpr auto kFields =
      std::tuple{WENDRO_TAG_FIELD, required("id", &R::id), required(Name, &R::flag)};
};
template <> struct RecordTraits<WithRollback> {
  using R = WithRollback;
  static constexpr std::string_view kName = "UiMsg";
  static constexpr auto kFields =
      std::tuple{WENDRO_TAG_FIELD, required("id", &R::id), required("commit", &R::commit)};
};
template <> struct RecordTraits<WithAction> {
  using R = WithAction;
  static constexpr std::string_view kName = "UiMsg";
  // A missing arg is accepted and stays null, while a missing action makes the whole read fail.
  static constexpr auto kFields =
      std::tuple{WENDRO_TAG_FIELD, required("action", &R::action), defaulted("arg", &R::arg)};
};
#undef WENDRO_TAG_FIELD
}  // namespace wendro::proto::json_read

namespace wendro::shell {
namespace {

using proto::json_read::DecisionRecord;
using proto::json_read::read_text;
using proto::json_read::TextRecord;

// These are named arrays because a string literal can't be a template argument; a pointer to an
// object with static storage can.
constexpr char kMessage[] = "message";
constexpr char kId[] = "id";
constexpr char kRequest[] = "request";
constexpr char kPanel[] = "panel";
constexpr char kAccept[] = "accept";
constexpr char kAllow[] = "allow";

struct TagRow {
  std::string_view type;
  UiMsg::Kind kind;
  std::array<std::string_view, 3> senders;  // all empty: every surface
};

using K = UiMsg::Kind;
// The size must match the rows. Too many rows don't compile, but too few leave zeroed ones at the
// end, and their empty type would match a message whose type is "" and make it kReady. Each kind
// has one row, which may_send relies on.
const std::array<TagRow, 18> kTags = {{
    {"ready", K::kReady, {}},
    {"__error", K::kPageError, {}},
    {"launcher.toggle", K::kLauncherToggle, {"panel", "desktop"}},
    {"launcher.close", K::kLauncherClose, {"launcher"}},
    {"launch", K::kLaunch, {"launcher"}},
    {"toplevel.click", K::kToplevelClick, {"panel"}},
    {"run", K::kRun, {"launcher"}},
    {"job.cancel", K::kJobCancel, {"panel"}},
    {"job.decide", K::kJobDecide, {"panel"}},
    {"permission.decide", K::kPermissionDecide, {"prompt"}},
    {"safe.show", K::kSafeShow, {"safe", "panel"}},
    {"safe.hide", K::kSafeHide, {"safe"}},
    {"safe.leave", K::kSafeLeave, {"safe"}},
    {"safe.reset", K::kSafeReset, {"safe"}},
    {"safe.rollback", K::kSafeRollback, {"safe"}},
    {"system.open", K::kSystemOpen, {"panel", "system", "desktop"}},
    {"system.close", K::kSystemClose, {"system"}},
    {"system.do", K::kSystemDo, {"system"}},
}};

template <const char* Name>
std::optional<UiMsg> text_message(std::string_view text, UiMsg msg) {
  // The msg passed in already holds kind and type, so only the text is filled in here. A missing
  // or mistyped member gives none, never a half-filled message.
  auto read = read_text<TextRecord<Name>>(text);
  if (!read) return std::nullopt;
  msg.text = std::move(read->text);
  return msg;
}

template <const char* Name>
std::optional<UiMsg> decision_message(std::string_view text, UiMsg msg) {
  auto read = read_text<DecisionRecord<Name>>(text);
  if (!read) return std::nullopt;
  msg.number = read->id;
  msg.flag = read->flag;
  return msg;
}

}  // namespace

std::optional<UiMsg> parse_ui_msg(std::string_view text) {
  // The record reader also takes a record's array form; a message is an object only.
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  // Empty or blank text finds no start, and that is tested first so that text[start] stays in
  // range.
  if (start == std::string_view::npos || text[start] != '{') return std::nullopt;
  // This first read asks for the type alone and lets other members pass; the second read below
  // demands them.
  auto tagged = read_text<Tagged>(text);
  if (!tagged) return std::nullopt;
  const TagRow* row = nullptr;
  for (const TagRow& candidate : kTags) {
    if (candidate.type == tagged->type) row = &candidate;
  }
  // An unknown tag ends here, before any of its other members matter.
  if (!row) return std::nullopt;
  UiMsg msg;
  msg.kind = row->kind;
  msg.type = tagged->type;
  switch (row->kind) {
    case K::kPageError: return text_message<kMessage>(text, std::move(msg));
    case K::kLaunch: return text_message<kId>(text, std::move(msg));
    case K::kRun: return text_message<kRequest>(text, std::move(msg));
    case K::kSystemOpen: return text_message<kPanel>(text, std::move(msg));
    case K::kToplevelClick: {
      auto read = read_text<WithU32>(text);
      if (!read) return std::nullopt;
      // The id is read as 32 bits and widened, so window ids and 64-bit job ids share one field.
      msg.number = read->id;
      return msg;
    }
    case K::kJobCancel: {
      auto read = read_text<WithU64>(text);
      if (!read) return std::nullopt;
      msg.number = read->id;
      return msg;
    }
    case K::kJobDecide: return decision_message<kAccept>(text, std::move(msg));
    case K::kPermissionDecide: return decision_message<kAllow>(text, std::move(msg));
    case K::kSafeRollback: {
      auto read = read_text<WithRollback>(text);
      if (!read) return std::nullopt;
      // This id is a string, so it goes into text and not into number as a job's id does.
      msg.text = std::move(read->id);
      msg.commit = std::move(read->commit);
      return msg;
    }
    case K::kSystemDo: {
      auto read = read_text<WithAction>(text);
      if (!read) return std::nullopt;
      msg.text = std::move(read->action);
      msg.arg = std::move(read->arg);
      return msg;
    }
    // A new tag that carries members needs its own case above. Without one it would land here and
    // be returned with those members silently dropped, and the default also keeps compilers from
    // warning about the unhandled kind.
    default:
      // Tags without members: the object has been read whole already.
      return msg;
  }
}

bool may_send(UiMsg::Kind kind, std::string_view sender) {
  for (const TagRow& row : kTags) {
    if (row.kind != kind) continue;
    // An empty first slot opens the tag to every sender, whatever its name, so a restricted row
    // must fill its slots from the front.
    if (row.senders[0].empty()) return true;
    for (std::string_view allowed : row.senders) {
      // Unused slots are empty and must not match. For "safe.hide" the slots are "safe", "" and
      // "", so without the first test a sender with an empty name would be let through.
      if (!allowed.empty() && allowed == sender) return true;
    }
    return false;
  }
  // A kind without a row is refused.
  return false;
}

}  // namespace wendro::shell
