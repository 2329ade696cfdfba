/*
 * Looks up one argument by key and either converts it or builds the complete rejection text.
 * Required arguments go through read_arg, which tells a missing key from a value its reader
 * refuses and wraps both reasons with invalid_args; the functions built on it differ in the
 * conversion they pass. The optional string takes a path of its own, because there absence is a
 * valid answer.
 */
#include "commands/args.h"

#include <nlohmann/json.hpp>
#include "json.h"
#include "storage/records.h"


namespace commands {
namespace {

// The argument's value, or none when the arguments are not an object or lack the key.
const Json* find_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // The pointer refers into args, so it is valid no longer than args is.
  return it == args.end() ? nullptr : &*it;
}

// The reader returns a Result whose error is the bare reason; the command and key are added here.
// A key holding null counts as present, so the reader sees the null and decides.
template <class T, class Read>
ArgResult<T> read_arg(std::string_view command, const Json& args, std::string_view key, Read read) {
  const Json* value = find_arg(args, key);
  if (!value) return fail(invalid_args(command, key, missing_key_reason(command, key)));
  Result<T, std::string> result = read(*value);
  if (!result) return fail(invalid_args(command, key, result.error()));
  return std::move(result).value();
}

}  // namespace

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return text;
}

ArgResult<std::string> read_string_arg(std::string_view command, const Json& args, std::string_view key) {
  return read_arg<std::string>(command, args, key, [](const Json& v) -> Result<std::string, std::string> {
    if (!v.is_string()) return fail(records::wrong_type(v, "a string"));
    return v.get<std::string>();
  });
}

// The pointer leads into args itself: it dangles once args is destroyed or that value is replaced,
// so the caller must keep args alive and unchanged while using it.
ArgResult<const std::string*> read_string_arg_in_place(std::string_view command, const Json& args,
                                                        std::string_view key) {
  return read_arg<const std::string*>(command, args, key, [](const Json& v) -> Result<const std::string*, std::string> {
    if (!v.is_string()) return fail(records::wrong_type(v, "a string"));
    // get_ref throws on a type mismatch, which the check above rules out.
    return &v.get_ref<const std::string&>();
  });
}

ArgResult<bool> read_bool_arg(std::string_view command, const Json& args, std::string_view key) {
  return read_arg<bool>(command, args, key, [](const Json& v) -> Result<bool, std::string> {
    if (!v.is_boolean()) return fail(records::wrong_type(v, "a boolean"));
    return v.get<bool>();
  });
}

ArgResult<std::optional<std::string>> read_optional_string_arg(std::string_view command, const Json& args,
                                                               std::string_view key) {
  const Json* value = find_arg(args, key);
  // A missing key and an explicit null both give none; any other value that is not a string is
  // still an error, so 5 is rejected rather than ignored.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(invalid_args(command, key, records::wrong_type(*value, "a string")));
  return std::optional<std::string>(value->get<std::string>());
}

ArgResult<Eol> read_eol_arg(std::string_view command, const Json& args, std::string_view key) {
  return read_arg<Eol>(command, args, key, [](const Json& v) { return records::eol_from_json(v); });
}

// The key is fixed here, while command serves only the error texts.
ArgResult<Draft> read_draft_arg(const Json& args, std::string_view command) {
  return read_arg<Draft>(command, args, "draft", [](const Json& v) { return Draft::from_json(v); });
}

ArgResult<Settings> read_settings_arg(const Json& args, std::string_view command) {
  return read_arg<Settings>(command, args, "settings", [](const Json& v) { return Settings::from_json(v); });
}

ArgResult<RenderRequest> read_request_arg(const Json& args, std::string_view command) {
  return read_arg<RenderRequest>(command, args, "req", [](const Json& v) { return RenderRequest::from_json(v); });
}

}  // namespace commands
