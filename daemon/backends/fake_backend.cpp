/*
 * Answers model requests with canned text chosen from the words of the prompt, so the rest of the
 * daemon can run without a model. The whole reply is built first and then streamed to the sink in
 * pieces, with a pause after each and a look at the cancel token before each. A prompt that quotes
 * current files gets edits to those files, picked by marker words in its request; any other prompt
 * gets a template app with its id and name filled in. Nothing is remembered between calls.
 */
#include "daemon/backends/fake_backend.hpp"

#include <cstdlib>
#include <limits>
#include <vector>

#include "daemon/backends/fake_templates.hpp"
#include "daemon/backends/text_util.hpp"

namespace wendro::daemon::backends {
namespace {

// Creation replies go out in smaller pieces, and only their pause can be changed through the
// environment.
constexpr std::size_t kCreationPiece = 48;
constexpr std::size_t kChangePiece = 64;
constexpr std::chrono::milliseconds kChangeDelay{8};

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The 8 is the length of the opening tag. Without that tag the id is "app"; without the closing
// one, everything after the opening tag is taken.
std::string app_id_from_prompt(std::string_view prompt) {
  std::size_t open = prompt.find("<app_id>");
  if (open == std::string_view::npos) return "app";
  std::string_view rest = prompt.substr(open + 8);
  return std::string(trim(rest.substr(0, rest.find("</app_id>"))));
}

// Runs from the first request tag to the next opening one or the end of the prompt. The tag's
// attributes stay in the result, which is how change_reply can see the kind; markers in later
// requests are ignored.
std::string request_part(std::string_view prompt) {
  std::size_t first = prompt.find("<request");
  if (first == std::string_view::npos) return {};
  std::string_view rest = prompt.substr(first + 8);
  return std::string(rest.substr(0, rest.find("<request")));
}

// Puts a line break on either side of the content, the same framing current_file_from_prompt takes
// off the blocks it reads.
std::string file_block(std::string_view path, std::string_view content) {
  std::string out = "<wendro-file path=\"";
  out += path;
  out += "\">\n";
  out += content;
  out += "\n</wendro-file>\n";
  return out;
}

std::string note_block(std::string_view note) {
  return "<wendro-note>" + std::string(note) + "</wendro-note>\n";
}

// The views point into `text`, which must outlive them. A final line break adds no empty line:
// "a\n\nb\n" gives "a", "" and "b". A carriage return is dropped only in front of a line break.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The first marker that matches wins, so the order of the checks matters. A file the prompt
// doesn't quote is treated as empty.
std::string change_reply(std::string_view prompt) {
  std::string request = request_part(prompt);
  std::string page = current_file_from_prompt(prompt, "src/index.html").value_or("");
  auto has = [&](std::string_view marker) { return request.find(marker) != std::string::npos; };
  auto page_change = [&](std::string_view snippet, std::string_view note) {
    return file_block("src/index.html", insert_before_body(page, snippet)) + note_block(note);
  };
  // Comes first so that a repair request that still mentions a marker such as BREAK is repaired,
  // not broken again.
  if (has("kind=\"repair\"")) {
    return file_block("src/index.html", strip_fake_error_lines(page)) +
           note_block("Fake repair: removed the failing script");
  }
  // Must precede the BREAK check, since BREAK is also found inside BREAK_SHELL.
  if (has("BREAK_SHELL")) {
    return page_change(
        "<script>if (window.__wendroShell) throw new Error(\"fake broken mutation (shell "
        "only)\");</script>",
        "Fake change that breaks the real shell");
  }
  if (has("BREAK")) {
    return page_change("<script>throw new Error(\"fake broken mutation\");</script>",
                       "Fake change that breaks on load");
  }
  if (has("BADURL")) {
    return page_change("<script src=\"https://example.com/fake-remote.js\"></script>",
                       "Fake change that loads from the internet");
  }
  // The page only refers to the script, so both files have to be in the same reply.
  if (has("MARKDOWN")) {
    return file_block("src/index.html",
                      insert_before_body(page, "<script src=\"markdown-preview.js\"></script>")) +
           file_block("src/markdown-preview.js", kFakeMarkdownScript) +
           note_block("Fake change: Markdown preview");
  }
  if (has("CLIPBOARD")) {
    std::string manifest = current_file_from_prompt(prompt, "manifest.toml").value_or("");
    return file_block("manifest.toml", manifest_with_clipboard(manifest)) +
           note_block("Fake change that asks for the clipboard");
  }
  if (has("CHECKLIST")) {
    return file_block("src/index.html",
                      insert_before_body(page, "<script src=\"checklist.js\"></script>")) +
           file_block("src/checklist.js", kFakeChecklistScript) +
           file_block("tests/smoke.json", kFakeChecklistSmoke) +
           note_block("Fake change: a checklist");
  }
  if (has("RUNTIME")) {
    return page_change(
        "<script>setTimeout(() => { throw new Error(\"fake runtime error\"); }, 3000);</script>",
        "Fake change that fails 3 seconds after opening");
  }
  // No marker matched: the frame is appended to the existing styles, because the reply carries the
  // complete file and not a difference.
  std::string styles = current_file_from_prompt(prompt, "src/style.css").value_or("");
  styles +=
      "\n/* fake improve */\n"
      "body {\n"
      "  outline: 6px solid var(--wendro-accent, var(--shell-accent, #8b6cff));\n"
      "  outline-offset: -6px;\n"
      "}\n";
  return file_block("src/style.css", styles) + note_block("Fake improve: an accent frame");
}

}  // namespace

// The path must match exactly. A block that is absent or never closed gives nullopt, which differs
// from a block with empty content.
std::optional<std::string> current_file_from_prompt(std::string_view prompt,
                                                    std::string_view path) {
  std::string open = "<wendro-current path=\"" + std::string(path) + "\">\n";
  std::size_t start = prompt.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  std::size_t end = prompt.find("\n</wendro-current>", start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(prompt.substr(start, end - start));
}

// Takes the last closing body tag, as an earlier one may be text inside a script. Without one, the
// snippet goes on a line of its own at the end.
std::string insert_before_body(std::string_view html, std::string_view snippet) {
  std::size_t at = html.rfind("</body>");
  std::string out;
  if (at == std::string_view::npos) {
    out.append(html);
    out += '\n';
    out.append(snippet);
    out += '\n';
    return out;
  }
  out.append(html.substr(0, at));
  out.append(snippet);
  out += '\n';
  out.append(html.substr(at));
  return out;
}

// Undoes the breaking changes by dropping whole lines that hold their error texts. The result has
// plain line breaks and none at the end.
std::string strip_fake_error_lines(std::string_view text) {
  std::string out;
  // A flag is needed because the first kept line may be empty, so an empty `out` wouldn't tell
  // whether a separator is due.
  bool first = true;
  for (std::string_view line : split_lines(text)) {
    if (line.find("fake broken mutation") != std::string_view::npos ||
        line.find("fake runtime error") != std::string_view::npos) {
      continue;
    }
    if (!first) out += '\n';
    out.append(line);
    first = false;
  }
  return out;
}

std::string app_name_from_id(std::string_view id) {
  std::string out;
  bool first = true;
  for (;;) {
    std::size_t dash = id.find('-');
    std::string piece(id.substr(0, dash));
    if (!piece.empty() && piece[0] >= 'a' && piece[0] <= 'z') {
      piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
    }
    if (!first) out += ' ';
    out += piece;
    first = false;
    if (dash == std::string_view::npos) break;
    id.remove_prefix(dash + 1);
  }
  return out;
}

std::string manifest_with_clipboard(std::string_view manifest) {
  std::string out(manifest);
  // The usual spelling is switched in place, which leaves the rest of the text byte for byte as it
  // was.
  if (out.find("clipboard = false") != std::string::npos) {
    replace_all(out, "clipboard = false", "clipboard = true");
    return out;
  }
  // A second [permissions] table would make the manifest invalid TOML, so an existing table
  // gets the key (or its other spelling of the key replaced) in place.
  std::vector<std::string_view> lines = split_lines(manifest);
  // The line count serves as "no such table".
  std::size_t header = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trim(lines[i]) == "[permissions]") {
      header = i;
      break;
    }
  }
  if (header == lines.size()) return out + "\n[permissions]\nclipboard = true\n";
  std::vector<std::string> result(lines.begin(), lines.end());
  bool set = false;
  for (std::size_t i = header + 1; i < lines.size(); ++i) {
    std::string_view t = trim(lines[i]);
    // The next table header ends the search; a clipboard key further down belongs to another
    // table.
    if (!t.empty() && t.front() == '[') break;
    if (t.substr(0, 9) == "clipboard") {
      // The equals sign must follow, so a longer key that merely begins with "clipboard" is left
      // alone.
      std::string_view after = trim(t.substr(9));
      if (!after.empty() && after.front() == '=') {
        result[i] = "clipboard = true";
        set = true;
        break;
      }
    }
  }
  // Directly below the header the key is sure to be in this table: "[permissions]" followed by
  // "net = true" gets the new line between the two.
  if (!set) result.insert(result.begin() + static_cast<long>(header) + 1, "clipboard = true");
  std::string joined;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (i) joined += '\n';
    joined += result[i];
  }
  // split_lines doesn't show whether the text ended in a line break, so that is restored here.
  if (!manifest.empty() && manifest.back() == '\n') joined += '\n';
  return joined;
}

// "25" and "+25" give 25 ms and "0" gives no pause; unset, empty, "-5" and "1.5" fall back to 12
// ms.
std::chrono::milliseconds fake_creation_delay() {
  constexpr std::chrono::milliseconds kDefault{12};
  const char* raw = std::getenv("WENDRO_FAKE_DELAY_MS");
  if (raw == nullptr) return kDefault;
  std::string_view v(raw);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return kDefault;
  std::uint64_t ms = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return kDefault;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap round silently.
    if (ms > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return kDefault;
    ms = ms * 10 + digit;
  }
  // A pause beyond what a duration can hold is as good as forever; cap it so it stays valid.
  constexpr std::uint64_t kCap = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  // The cap is 9,223,372,036,854 ms, the most that still fits in 64 signed bits as nanoseconds.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kCap)));
}

// A quoted current file is what marks a change. The flag returned with the text sets the pace in
// fake_backend.
FakeReply fake_reply(std::string_view user_message) {
  if (user_message.find("<wendro-current") != std::string_view::npos) {
    return {change_reply(user_message), true};
  }
  std::string id = app_id_from_prompt(user_message);
  std::string text(id.find("nettest") != std::string::npos ? kFakeNetTestReply : kFakeEditorReply);
  replace_all(text, "{ID}", id);
  replace_all(text, "{NAME}", app_name_from_id(id));
  return {std::move(text), false};
}

RoundOutcome fake_backend(const ModelRequest& request, std::uint64_t /*job_id*/,
                          const ProgressSink& sink, const CancelToken& cancel) {
  FakeReply reply = fake_reply(request.user);
  std::size_t piece = reply.change ? kChangePiece : kCreationPiece;
  std::chrono::milliseconds delay = reply.change ? kChangeDelay : fake_creation_delay();
  std::size_t at = 0;
  while (at < reply.text.size()) {
    // Checked before each piece, so nothing more is sent once a cancel is seen. A cancel after the
    // last piece no longer alters the result.
    if (cancel.cancelled()) return ModelError::cancelled();
    // The end must lie beyond `at`, or the loop would make no progress.
    std::size_t end = next_piece_end(reply.text, at, piece);
    if (sink) sink(TextPiece{reply.text.substr(at, end - at)});
    at = end;
    if (delay.count() > 0) cancel.wait_for(delay);
  }
  // Only the stop reason is filled in; the text itself has already gone out through the sink.
  ModelReply done;
  done.stop_reason = "end_turn";
  return done;
}

}  // namespace wendro::daemon::backends
