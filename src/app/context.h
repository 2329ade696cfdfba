// Everything the program hands the shell about itself, built once at start from fixed values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/page_files.h"

namespace app {

struct HostConfig {
  std::string product_name = "Vellumetra";
  std::string version = "0.1.0";
  std::string identifier = "app.vellumetra";
  std::string page_folder = "ui";
  bool global_page_interface = true;
  bool freeze_prototype = false;
  bool modify_served_policy = true;  // served HTML pages get the script hashes
  std::string policy;                // the content security policy, directives in order
  std::vector<std::string> bundle_icons;
};

struct Version {
  int major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
};

struct AppContext {
  HostConfig config;
  PageFiles files;
  std::vector<unsigned char> icon_rgba;  // default window icon, icon_size x icon_size RGBA
  int icon_size = 0;
  PackageInfo package;
  // The page calls the shell directly, with no isolation frame. The shell knows no other pattern, so nothing
  // branches on it; it stays as part of the context's description of the host.
  std::string ipc_pattern = "plain";
  std::vector<std::string> shell_commands;  // the shell's own commands the page may call

  // The policy sent with a page file: HTML pages get the script hashes in "script-src".
  std::string policy_for(std::string_view key) const;
};

// The policy text of the table's (directive, sources) pairs, with `extra_script_sources` after "script-src"'s own.
std::string policy_text(const PageTable& table, const std::vector<std::string>& extra_script_sources);

AppContext build_context(PageFiles files);

}  // namespace app
