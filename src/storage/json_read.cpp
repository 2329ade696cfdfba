/*
 * Turns JSON text into a value tree and converts single JSON values to C++ types. Text goes
 * through parse_record_text, which drives nlohmann's SAX parser with TextReader as the handler;
 * the tree grows event by event, and the first refused event ends the parse with an empty optional
 * and no reason. The read functions take one value each and, on a mismatch, return a message that
 * quotes the offending value, leaving the output argument as it was.
 */
#include "storage/json_read.h"

#include <cmath>
#include <limits>

#include "storage/json_write.h"

namespace records {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_double(value.get<double>()) + "`";
    case Json::value_t::string: {
      std::string out = "string ";
      append_string(out, value.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Binary values end up here; they cannot come from JSON text, since TextReader refuses them.
    default:
      return "bytes";
  }
}

// For the number 3 where text is wanted this gives: invalid type: integer `3`, expected a string.
std::string wrong_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string wrong_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

std::string wrong_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

Status read_string(const Json& v, std::string& out) {
  if (!v.is_string()) return fail(wrong_type(v, "a string"));
  out = v.get_ref<const std::string&>();
  return {};
}

// Null counts as a valid value and clears `out`, so a value already held there does not survive.
Status read_optional_string(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return fail(wrong_type(v, "a string"));
  out = v.get_ref<const std::string&>();
  return {};
}

Status read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return fail(wrong_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

// An unsigned integer up to `max`; a negative or larger integer is a wrong value, anything else a wrong type.
Status read_unsigned(const Json& v, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  if (v.type() == Json::value_t::number_unsigned) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n > max) return fail(wrong_value(v, expected));
    out = n;
    return {};
  }
  // The parser stores non-negative integers as unsigned, so parsed text gets here with negatives;
  // values built in code from signed integers may be positive too. The sign test must precede the
  // cast, which would turn -1 into a huge number.
  if (v.type() == Json::value_t::number_integer) {
    std::int64_t n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return fail(wrong_value(v, expected));
    out = static_cast<std::uint64_t>(n);
    return {};
  }
  return fail(wrong_type(v, expected));
}

// Integers are accepted too and converted, so those beyond 2^53 may be rounded.
Status read_double(const Json& v, double& out) {
  if (!v.is_number()) return fail(wrong_type(v, "f64"));
  out = v.get<double>();
  return {};
}

Status read_strings(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return fail(wrong_type(v, "a sequence"));
  // Collected aside so that a bad item halfway through leaves `out` untouched.
  std::vector<std::string> items;
  items.reserve(v.size());
  for (const Json& item : v) {
    if (!item.is_string()) return fail(wrong_type(item, "a string"));
    items.push_back(item.get_ref<const std::string&>());
  }
  out = std::move(items);
  return {};
}


namespace {

// Builds the value of a file's text, refusing what a parsed value can no longer show: a repeated key
// that the record knows (the parser would silently keep the last one) and nesting deeper than 127.
class TextReader {
 public:
  static constexpr std::size_t max_depth = 127;

  // `known` tells the record's own keys; with none, every key of the record's object counts as known.
  explicit TextReader(bool (*known)(std::string_view)) : known_(known) {}

  bool parse(std::string_view text) {
    // The parser would skip a byte-order mark by itself, so it has to be refused beforehand.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return false;  // not JSON whitespace
    try {
      return Json::sax_parse(text.begin(), text.end(), this, Json::input_format_t::json, true, false) && done_;
    } catch (const std::exception&) {
      return false;
    }
  }
  const Json& value() const { return root_; }

  // The SAX interface.
  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(v); }
  bool string(std::string& v) { return put(std::move(v)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    Level& level = stack_.back();
    // A repeat is refused in a strict object or for a known key of the record; elsewhere the later
    // value overwrites the earlier one.
    if (level.value->contains(name) && (level.strict_keys || (level.record && (!known_ || known_(name))))) {
      return false;
    }
    level.key_known = level.record && (!known_ || known_(name));
    // Inserts the key with null at once; the value's event follows and fills the slot.
    slot_ = &(*level.value)[name];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Level {
    // Points into the tree under root_. It stays valid because a container gains no further
    // elements while a child of it is open.
    Json* value;
    bool record;       // the record's own object or array
    bool strict_keys;  // a field's own object (an Eol): any repeated key is refused
    bool key_known = false;
  };

  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      done_ = true;
      return &root_;
    }
    Json* top = stack_.back().value;
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  template <class V>
  bool put(V&& v) {
    place(Json(std::forward<V>(v)));
    return true;
  }
  bool open(Json&& empty) {
    if (stack_.size() + 1 > max_depth) return false;
    // True for a direct child of the record: an element of a root array, or the value of a known
    // key. With `a` known, {"a":{"x":1,"x":2}} is refused, but {"a":[{"x":1,"x":2}]} passes, as
    // the inner object opens at stack size 2.
    bool field_value = stack_.size() == 1 && (stack_.back().value->is_array() || stack_.back().key_known);
    // Must be read before the move below, which leaves `empty` null.
    bool is_object = empty.is_object();
    Json* v = place(std::move(empty));
    // place() marks a root as complete, but a container is complete only once it closes.
    done_ = false;
    stack_.push_back({v, stack_.empty(), field_value && is_object});
    return true;
  }
  bool close() {
    stack_.pop_back();
    done_ = stack_.empty();
    return true;
  }

  bool (*known_)(std::string_view);
  Json root_;
  // Target for the next value in an object, set by key() and used by place() before a nested key
  // can change it.
  Json* slot_ = nullptr;
  std::vector<Level> stack_;
  bool done_ = false;
};

}  // namespace

// A null `known` makes every key of the root object count as known. The result is a copy, as the
// reader's tree ends with this call.
std::optional<Json> parse_record_text(std::string_view text, bool (*known)(std::string_view)) {
  TextReader reader(known);
  if (!reader.parse(text)) return std::nullopt;
  return reader.value();
}

}  // namespace records
