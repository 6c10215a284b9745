#pragma once

#include <string_view>

namespace wendro::daemon::backends {

/// The canned creation replies, with "{ID}" and "{NAME}" to fill in.
extern const std::string_view kFakeEditorReply;
extern const std::string_view kFakeNetTestReply;
/// The script that the Markdown change adds to the editor.
extern const std::string_view kFakeMarkdownScript;
/// The script and the smoke test that the checklist change adds.
extern const std::string_view kFakeChecklistScript;
extern const std::string_view kFakeChecklistSmoke;

}  // namespace wendro::daemon::backends
