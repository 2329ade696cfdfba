// Every command's argument readers over arbitrary JSON: each read either gives the value the arguments hold
// or rejects the call with the invalid-args text of its command and key; a record that reads writes back to
// JSON that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "storage/records.h"
#include "judge.h"
#include "json.h"


namespace {

// Parses the fuzzer's bytes as JSON and runs the result through each row of a table that pairs a
// command's argument with the kind of reader it needs. For each row the key is first looked up
// independently of the readers, and that lookup decides whether success, a missing-key error or a
// malformed-value error is right. Values that read are then compared with the JSON itself, with a
// second direct read, or with their own written form. The table is run twice: over the parsed
// value as the whole argument object, then with that value placed under the row's key.
enum class Reader { string, optional_string, boolean, eol, draft, settings, request };

// One row is one argument, so a command with several has several rows: save_file has four. Both
// strings go into the expected error text, so they must be spelled as the readers spell them.
struct Arg {
  const char* command;
  const char* key;
  Reader reader;
};

// The arguments each command reads, as the command bodies read them.
constexpr Arg command_args[] = {
    {"save_settings", "settings", Reader::settings}, {"set_dirty", "dirty", Reader::boolean},
    {"update_draft", "draft", Reader::draft},        {"discard_draft", "id", Reader::string},
    {"open_file", "path", Reader::string},           {"read_file", "path", Reader::string},
    {"save_file", "path", Reader::string},           {"save_file", "text", Reader::string},
    {"save_file", "eol", Reader::eol},               {"save_file", "bom", Reader::boolean},
    {"forget_recent", "path", Reader::string},       {"open_dialog", "dir", Reader::optional_string},
    {"save_dialog", "name", Reader::string},         {"save_dialog", "dir", Reader::optional_string},
    {"save_dialog", "export", Reader::boolean},      {"pick_image", "dir", Reader::optional_string},
    {"export_html", "path", Reader::string},         {"export_html", "text", Reader::string},
    {"export_html", "title", Reader::string},        {"export_html", "dir", Reader::optional_string},
    {"render", "req", Reader::request},              {"list_folder", "dir", Reader::string},
    {"open_external", "target", Reader::string},
};

// The argument's value as the readers must find it: the arguments are an object holding the key.
const Json* held(const Json& args, std::string_view key) {
  // An array, number or null holds no keys, so each argument counts as missing from it. A key
  // whose value is null still gives a non-null pointer: present, not missing.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// The empty reason leaves only the part of the text that names command and key, so the prefix test
// holds whatever reason follows.
template <class T>
void check_error(const commands::ArgResult<T>& result, const Arg& arg, const Json* value) {
  if (result) return;
  std::string prefix = commands::invalid_args(arg.command, arg.key, "");
  fuzz::check(result.error().starts_with(prefix), "an argument error without its invalid-args text", result.error());
  std::string missing = commands::invalid_args(arg.command, arg.key, commands::missing_key_reason(arg.command, arg.key));
  // Compared as two booleans, so it fails both ways: a missing-key text for a key that is there,
  // or another text for one that is not.
  fuzz::check((result.error() == missing) == (value == nullptr), "missing and malformed arguments confused",
              result.error());
}

// Compares records rather than JSON text, so key order or spacing in the written form cannot fail
// it.
template <class Record>
void check_round_trip(const Record& record, std::string_view what) {
  std::string written = record.to_json();
  Json value = Json::parse(written, nullptr, false);
  fuzz::check(!value.is_discarded(), what, written);
  auto again = Record::from_json(value);
  fuzz::check(again && *again == record, what, written);
}

void read(const Json& args, const Arg& arg) {
  const Json* value = held(args, arg.key);
  switch (arg.reader) {
    case Reader::string: {
      auto r = commands::read_string_arg(arg.command, args, arg.key);
      check_error(r, arg, value);
      fuzz::check(r.ok() == (value && value->is_string()), "a string argument read wrongly");
      // The check above has already aborted if the read succeeded without a string, so value can
      // be dereferenced here.
      if (r) fuzz::check(*r == value->get_ref<const std::string&>(), "a string argument changed");
      break;
    }
    case Reader::optional_string: {
      auto r = commands::read_optional_string_arg(arg.command, args, arg.key);
      check_error(r, arg, value);
      // An absent key and an explicit null both read as no value: {"dir": null} must succeed
      // empty, {"dir": 5} must fail.
      bool none = !value || value->is_null();
      fuzz::check(r.ok() == (none || value->is_string()), "an optional string argument read wrongly");
      if (r) fuzz::check(none ? !r->has_value() : **r == value->get_ref<const std::string&>(),
                         "an optional string argument changed");
      break;
    }
    case Reader::boolean: {
      auto r = commands::read_bool_arg(arg.command, args, arg.key);
      check_error(r, arg, value);
      fuzz::check(r.ok() == (value && value->is_boolean()), "a boolean argument read wrongly");
      if (r) fuzz::check(*r == value->get<bool>(), "a boolean argument changed");
      break;
    }
    case Reader::eol: {
      auto r = commands::read_eol_arg(arg.command, args, arg.key);
      check_error(r, arg, value);
      if (r) {
        auto direct = records::eol_from_json(*value);
        fuzz::check(direct && *direct == *r, "a line-ending argument read differently from its value");
      }
      break;
    }
    case Reader::draft: {
      // This reader, like those for settings and requests, is given no key, so the row's key has
      // to be the one it looks up itself.
      auto r = commands::read_draft_arg(args, arg.command);
      check_error(r, arg, value);
      if (r) check_round_trip(*r, "a draft argument does not write back as itself");
      break;
    }
    case Reader::settings: {
      auto r = commands::read_settings_arg(args, arg.command);
      check_error(r, arg, value);
      if (r) check_round_trip(*r, "a settings argument does not write back as itself");
      break;
    }
    case Reader::request: {
      auto r = commands::read_request_arg(args, arg.command);
      check_error(r, arg, value);
      if (r) {
        auto direct = RenderRequest::from_json(*value);
        fuzz::check(direct && *direct == *r, "a render request read differently from its value");
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json args = Json::parse(data, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  // For the input true, no row finds its key in this pass; the next pass gives set_dirty {"dirty":
  // true}, which must read as true.
  for (const Arg& arg : command_args) read(args, arg);
  // A record handed over directly, as the readers of a parsed value take it.
  for (const Arg& arg : command_args) read(Json{{arg.key, args}}, arg);
  return 0;
}
