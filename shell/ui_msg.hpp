#pragma once

// The messages a shell page posts to the shell, and which surface may post which.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wendro::shell {

/// One page message. `kind` is the tag; the other members hold what that tag carries:
/// `text` the `message`, app `id`, `request`, `panel` or `action`; `number` the job, request or
/// window id; `flag` `accept` or `allow`; `commit` the rollback commit; `arg` the system
/// action's argument (null when absent).
struct UiMsg {
  enum class Kind {
    kReady, kPageError, kLauncherToggle, kLauncherClose, kLaunch, kToplevelClick, kRun,
    kJobCancel, kJobDecide, kPermissionDecide, kSafeShow, kSafeHide, kSafeLeave, kSafeReset,
    kSafeRollback, kSystemOpen, kSystemClose, kSystemDo,
  };
  Kind kind = Kind::kReady;
  std::string type;  ///< the tag as sent
  std::string text;
  std::uint64_t number = 0;
  bool flag = false;
  std::string commit;
  nlohmann::json arg;
};

/// Reads one message: a JSON object with a known `type` and every member its tag needs, of the
/// right type, none given twice. None for anything else.
std::optional<UiMsg> parse_ui_msg(std::string_view text);

/// Whether the surface named `sender` may post messages of this tag.
bool may_send(UiMsg::Kind kind, std::string_view sender);

}  // namespace wendro::shell
