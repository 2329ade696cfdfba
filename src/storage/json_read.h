// Reading JSON into records: the reasons a value is refused (worded as the page and the tests expect them),
// the readers of single fields, and the generic record reader driven by a record's form: its keys in field
// order, which are required, and the reader of each field. A record is read from a parsed value (command
// arguments) or from a file's text, which is stricter: a repeated known key or nesting deeper than 127 fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json.h"
#include "result.h"

namespace records {

// How a failing value is described in the reasons: null, boolean `true`, integer `5`, floating point `1.5`,
// string "x", sequence, map.
std::string describe(const Json& value);
std::string wrong_type(const Json& value, std::string_view expected);
std::string wrong_value(const Json& value, std::string_view expected);
std::string wrong_length(std::size_t n, std::string_view expected);

// Field readers: each stores the value in `out` or fails with the reason it cannot.
Status read_string(const Json& v, std::string& out);
Status read_optional_string(const Json& v, std::optional<std::string>& out);
Status read_bool(const Json& v, bool& out);
Status read_unsigned(const Json& v, std::uint64_t max, std::string_view expected, std::uint64_t& out);
Status read_double(const Json& v, double& out);
Status read_strings(const Json& v, std::vector<std::string>& out);

// A file's text as a value; none when it is not JSON, begins with a byte-order mark, repeats a key that
// `known` accepts (with no `known`, any key of the record's object) or nests deeper than 127.
std::optional<Json> parse_record_text(std::string_view text, bool (*known)(std::string_view));

template <class Form>
std::optional<std::size_t> field_of(std::string_view key) {
  for (std::size_t i = 0; i < Form::keys.size(); ++i) {
    if (Form::keys[i] == key) return i;
  }
  return std::nullopt;
}

// The value form: an object read entry by entry in key order, or an array of the fields in field order.
template <class Form>
Result<typename Form::Record, std::string> read_record(const Json& v) {
  typename Form::Record record = Form::initial();
  constexpr std::size_t n = Form::keys.size();
  if (v.is_object()) {
    std::array<bool, n> seen{};
    for (const auto& [key, item] : v.items()) {
      auto field = field_of<Form>(key);
      if (!field) continue;
      if (Status read = Form::read(record, *field, item); !read) return fail(std::move(read).error());
      seen[*field] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (Form::required[i] && !seen[i]) return fail("missing field `" + std::string(Form::keys[i]) + "`");
    }
    return record;
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i == v.size()) {
        if (Form::short_array_ok) break;
        return fail(wrong_length(i, Form::full_array));
      }
      if (Status read = Form::read(record, i, v[i]); !read) return fail(std::move(read).error());
    }
    if (v.size() > n) return fail(wrong_length(v.size(), "fewer elements in array"));
    return record;
  }
  return fail(wrong_type(v, Form::name));
}

template <class Form>
bool known_key(std::string_view key) {
  return field_of<Form>(key).has_value();
}

template <class Form>
Result<typename Form::Record, std::string> read_record_text(std::string_view text) {
  std::optional<Json> value = parse_record_text(text, &known_key<Form>);
  if (!value) return fail(std::string("unreadable JSON text"));
  return read_record<Form>(*value);
}

}  // namespace records
