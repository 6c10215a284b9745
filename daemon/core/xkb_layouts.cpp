#include "daemon/core/xkb_layouts.hpp"

#include "base/file_io.hpp"

namespace wendro::daemon::core {
namespace {

// The rules files are machine-written XML of one shape: a <layout> holds its own <name> in its
// first <configItem>, then a <variantList> whose every <variant> holds one <name>. Models and
// options have names too, outside any <layout>. A scan of the tags is all that shape needs.
struct Scan {
  explicit Scan(std::set<std::string>& into) : out(into) {}
  std::set<std::string>& out;
  bool in_layout = false;
  bool in_variant = false;
  std::string layout;    // the name of the layout being read, once seen
  bool variant_named = false;

  void tag(std::string_view name, bool closing) {
    if (name == "layout") {
      in_layout = !closing;
      layout.clear();
    } else if (name == "variant") {
      in_variant = !closing;
      variant_named = false;
    }
  }

  void name(const std::string& text) {
    if (!in_layout || text.empty()) return;
    if (!in_variant) {
      if (layout.empty()) {
        layout = text;
        out.insert(text);
      }
    } else if (!variant_named && !layout.empty()) {
      variant_named = true;
      out.insert(layout + "(" + text + ")");
    }
  }
};

void scan_rules(std::string_view xml, std::set<std::string>& out) {
  Scan scan(out);
  size_t at = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    size_t end = xml.find('>', at);
    if (end == std::string_view::npos) return;
    std::string_view inside = xml.substr(at + 1, end - at - 1);
    at = end + 1;
    bool closing = !inside.empty() && inside.front() == '/';
    if (closing) inside.remove_prefix(1);
    std::string_view tag_name = inside.substr(0, inside.find_first_of(" \t\r\n/"));
    if (tag_name == "name" && !closing && !inside.ends_with("/")) {
      size_t close = xml.find("</name>", at);
      if (close == std::string_view::npos) return;
      std::string_view text = xml.substr(at, close - at);
      size_t first = text.find_first_not_of(" \t\r\n");
      size_t last = text.find_last_not_of(" \t\r\n");
      scan.name(first == std::string_view::npos ? std::string()
                                                : std::string(text.substr(first, last - first + 1)));
      at = close + 7;
    } else {
      scan.tag(tag_name, closing);
    }
  }
}

}  // namespace

std::optional<std::set<std::string>> read_xkb_layouts(const std::string& rules_dir) {
  std::set<std::string> layouts;
  for (const char* file : {"/evdev.xml", "/evdev.extras.xml"}) {
    auto text = base::read_file(rules_dir + file);
    if (text) scan_rules(*text, layouts);
  }
  // No file, or files that name no layout at all: no list to hold a choice against.
  if (layouts.empty()) return std::nullopt;
  return layouts;
}

bool xkb_layout_known(const std::string& rules_dir, std::string_view layout) {
  auto layouts = read_xkb_layouts(rules_dir);
  return !layouts || layouts->contains(std::string(layout));
}

}  // namespace wendro::daemon::core
