#pragma once

// Display layouts through `wlr-randr`: reading the outputs, checking and applying a wanted
// layout, the 15-second undo of a change that is not kept, and the kept layout in
// displays.json, applied again at start-up.

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "daemon/core/state.hpp"
#include "daemon/services/wlr_randr_listing.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/params.hpp"

namespace wendro::daemon::services {

inline constexpr int kRevertAfterSeconds = 15;

/// Runs `wlr-randr` from the search path; its standard output.
base::Result<std::string> run_wlr_randr(const std::vector<std::string>& args);
/// The connected outputs.
base::Result<std::vector<OutputInfo>> read_outputs();
/// The `wlr-randr` arguments that bring the outputs to the wanted layout.
base::Result<std::vector<std::string>> check_layout(const std::vector<proto::OutputConfig>& wanted,
                                                    const std::vector<OutputInfo>& outputs);

proto::RpcResult list_displays(const core::StatePtr& state);
proto::RpcResult apply_layout(const core::StatePtr& state, const nlohmann::json& params);
proto::RpcResult keep_layout(const core::StatePtr& state);
proto::RpcResult revert_layout(const core::StatePtr& state);

/// The record's JSON as the display methods and displays.json write it.
nlohmann::ordered_json output_config_value(const proto::OutputConfig& config);
nlohmann::json output_info_value(const OutputInfo& info);
/// The text of displays.json for a layout.
std::string saved_layout_text(const std::vector<proto::OutputConfig>& outputs);
/// displays.json's layout, or the reader's fault.
base::Result<std::vector<proto::OutputConfig>> parse_saved_layout(std::string_view text);

/// The start-up restore of displays.json; only logs.
void restore_layout_at_start(const core::StatePtr& state);

/// Tests shorten the wait before an unkept change is undone.
void set_revert_delay(std::chrono::milliseconds delay);

}  // namespace wendro::daemon::services
