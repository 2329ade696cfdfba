// Readers of simple command arguments, standing in until the records module with the full readers is merged;
// same texts, same rules. Delete this file then.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/result.h"

namespace commands {

// Gives the type and, for scalars, the content, to follow "invalid type: ": the value 5 becomes
// integer `5`. Arrays and objects are named without their contents.
inline std::string describe_json(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<long long>()) + "`";
    // Separate from the signed case, because values above the long long maximum would not fit
    // there.
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<unsigned long long>()) + "`";
    case nlohmann::json::value_t::number_float: {
      double d = v.get<double>();
      char buf[64];
      // Finds the fewest digits that read back as the same double; 17 significant digits are
      // enough for any finite one. For 0.25, one digit gives 0.2, which differs, and two give
      // 0.25.
      for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) break;
      }
      std::string text = buf;
      // A whole number can come out bare, 2.0 as 2, so .0 is added to tell it from an integer;
      // 1e+20 has an e and stays as it is.
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    // dump adds the quotes and escapes.
    case nlohmann::json::value_t::string: return "string " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array: return "sequence";
    default: return "map";
  }
}

inline std::string invalid_args(std::string_view command, std::string_view key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

inline const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

// The order here is args, command, key. The last two have the same type, so swapping them compiles
// and looks up the wrong key.
inline shell::Result<std::string> read_string_arg(const nlohmann::json& args, std::string_view command,
                                                  std::string_view key) {
  const nlohmann::json* v = find_arg(args, key);
  if (!v) {
    return shell::fail(invalid_args(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  if (!v->is_string()) return shell::fail(invalid_args(command, key, "invalid type: " + describe_json(*v) + ", expected a string"));
  return v->get<std::string>();
}

// Nothing is converted: 1 under key on of command x fails with invalid args `on` for command `x`:
// invalid type: integer `1`, expected a boolean.
inline shell::Result<bool> read_bool_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  const nlohmann::json* v = find_arg(args, key);
  if (!v) {
    return shell::fail(invalid_args(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  if (!v->is_boolean()) return shell::fail(invalid_args(command, key, "invalid type: " + describe_json(*v) + ", expected a boolean"));
  return v->get<bool>();
}

}  // namespace commands
