/*
 * Builds the AppContext and its content security policy text. build_context stores a policy
 * without script hashes. policy_for later returns that stored text or runs policy_text again with
 * the hashes of the HTML page asked for.
 */
#include "app/context.h"
#include "texts.h"

namespace app {

std::string policy_text(const PageTable& table, const std::vector<std::string>& extra_script_sources) {
  std::string out;
  // Entries are read in pairs: default-src, 'self', img-src, data: become "default-src 'self';
  // img-src data:". An unpaired last entry is skipped.
  for (std::size_t i = 0; i + 1 < table.policy_count; i += 2) {
    if (!out.empty()) out += "; ";
    out += table.policy[i];
    out += ' ';
    out += table.policy[i + 1];
    if (table.policy[i] == "script-src") {
      for (const auto& source : extra_script_sources) out += ' ' + source;
    }
  }
  return out;
}

std::string AppContext::policy_for(std::string_view key) const {
  bool html = key.size() >= 5 && key.substr(key.size() - 5) == ".html";
  if (!html || !config.modify_served_policy) return config.policy;
  return policy_text(*files.table, files.csp_hashes(key));
}

AppContext build_context(PageFiles files) {
  AppContext context;
  context.files = files;
  context.config.policy = policy_text(*files.table, {});
  context.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                 "icons/icon.png"};
  if (files.table->icon_rgba && files.table->icon_size > 0) {
    auto size = static_cast<std::size_t>(files.table->icon_size);
    // Four bytes per pixel: a size of 32 copies 32 * 32 * 4 = 4096 bytes.
    context.icon_rgba.assign(files.table->icon_rgba, files.table->icon_rgba + size * size * 4);
    context.icon_size = files.table->icon_size;
  }
  context.package = {"Vellumetra", {0, 1, 0}, "Vellumetra developers", std::string(texts::package_description)};
  context.shell_commands = {"set_title", "set_theme", "is_fullscreen", "start_dragging", "toggle_maximize"};
  return context;
}

}  // namespace app
