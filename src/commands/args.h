// Reading a command's arguments from the JSON object the window shell hands over. The first argument that
// is missing or malformed rejects the call with the invalid-args text before the command does any work.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "storage/doc.h"
#include "storage/recovery.h"
#include "commands/page_records.h"
#include "result.h"
#include "storage/settings.h"
#include "json.h"

namespace commands {

template <class T>
using ArgResult = Result<T, std::string>;  // the error is the whole invalid-args text

// "invalid args `key` for command `command`: reason"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);
// "command X missing required key K": the arguments are not an object or lack the key.
std::string missing_key_reason(std::string_view command, std::string_view key);
// The call carried raw bytes where JSON was expected.
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// Simple arguments.
ArgResult<std::string> read_string_arg(std::string_view command, const Json& args, std::string_view key);
// The same check, answering the string where it stands in `args` (a document's text is not copied).
ArgResult<const std::string*> read_string_arg_in_place(std::string_view command, const Json& args,
                                                        std::string_view key);
ArgResult<bool> read_bool_arg(std::string_view command, const Json& args, std::string_view key);
// None when the key is absent, its value is null, or the arguments are not an object.
ArgResult<std::optional<std::string>> read_optional_string_arg(std::string_view command, const Json& args,
                                                               std::string_view key);
ArgResult<Eol> read_eol_arg(std::string_view command, const Json& args, std::string_view key);

// Record arguments: `draft` of update_draft, `settings` of save_settings, `req` of render.
ArgResult<Draft> read_draft_arg(const Json& args, std::string_view command = "update_draft");
ArgResult<Settings> read_settings_arg(const Json& args, std::string_view command = "save_settings");
ArgResult<RenderRequest> read_request_arg(const Json& args, std::string_view command = "render");

}  // namespace commands
