#include "storage/records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <immintrin.h>

#include <nlohmann/json.hpp>
#include "json.h"


namespace records {
namespace {

constexpr std::uint64_t byte_ones = 0x0101010101010101ull;
constexpr std::uint64_t high_bits = 0x8080808080808080ull;

// High bit set in the bytes that need an escape (and possibly in later ones): the lowest marked byte is exact.
std::uint64_t escape_mask(std::uint64_t w) {
  std::uint64_t control = (w - byte_ones * 0x20) & ~w & high_bits;
  std::uint64_t q = w ^ (byte_ones * '"');
  std::uint64_t b = w ^ (byte_ones * '\\');
  return control | ((q - byte_ones) & ~q & high_bits) | ((b - byte_ones) & ~b & high_bits);
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Writes the escape of c (one of the bytes needs_escape names) at w; answers the end of what was written.
char* put_escape(char* w, unsigned char c) {
  char letter = 0;
  switch (c) {
    case '"': letter = '"'; break;
    case '\\': letter = '\\'; break;
    case '\b': letter = 'b'; break;
    case '\t': letter = 't'; break;
    case '\n': letter = 'n'; break;
    case '\f': letter = 'f'; break;
    case '\r': letter = 'r'; break;
    default: {
      static constexpr char hex[] = "0123456789abcdef";
      const char seq[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      return std::copy_n(seq, 6, w);
    }
  }
  *w++ = '\\';
  *w++ = letter;
  return w;
}

void append_escape(std::string& out, unsigned char c) {
  char seq[6];
  out.append(seq, static_cast<std::size_t>(put_escape(seq, c) - seq));
}

}  // namespace

void append_string_portable(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* s = text.data();
  const std::size_t n = text.size();
  std::size_t start = 0, i = 0;
  for (;;) {
    // Runs without escapes are found a word at a time and copied in one piece.
    bool hit = false;
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (std::uint64_t m = escape_mask(w)) {
        i += static_cast<std::size_t>(__builtin_ctzll(m)) / 8;
        hit = true;
        break;
      }
      i += 8;
    }
    if (!hit) {
      while (i < n && !needs_escape(static_cast<unsigned char>(s[i]))) ++i;
      if (i == n) break;
    }
    out.append(s + start, i - start);
    append_escape(out, static_cast<unsigned char>(s[i]));
    start = ++i;
  }
  out.append(s + start, n - start);
  out.push_back('"');
}

namespace {

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return yes;
}

#define VLMT_AVX2 __attribute__((target("avx2,popcnt")))

VLMT_AVX2 __m256i escaped_bytes(__m256i v) {
  const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
  return _mm256_or_si256(control, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
}

// How many bytes the escapes of [p, end) add: one for a two-character escape, five for a \u00XX one.
VLMT_AVX2 std::size_t escape_growth(const char* p, const char* end) {
  std::size_t extra = 0;
  for (; end - p >= 32; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const unsigned any = static_cast<unsigned>(_mm256_movemask_epi8(escaped_bytes(v)));
    if (any == 0) continue;
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
    __m256i short_form = _mm256_setzero_si256();
    for (char c : {'\b', '\t', '\n', '\f', '\r'}) {
      short_form = _mm256_or_si256(short_form, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)));
    }
    const unsigned long_form = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(short_form, control)));
    extra += static_cast<std::size_t>(__builtin_popcount(any)) + 4 * static_cast<std::size_t>(__builtin_popcount(long_form));
  }
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (!needs_escape(c)) continue;
    extra += (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') ? 1 : 5;
  }
  return extra;
}

// Writes [p, end) escaped to w, 32 bytes a round: a whole chunk is stored and kept up to its first byte that
// needs an escape. `w` needs 32 bytes of slack.
VLMT_AVX2 char* write_escaped(const char* p, const char* end, char* w) {
  while (p < end) {
    unsigned k;
    if (end - p >= 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), v);
      const unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(escaped_bytes(v)));
      if (m == 0) {
        p += 32;
        w += 32;
        continue;
      }
      k = static_cast<unsigned>(__builtin_ctz(m));
    } else {
      for (k = 0; p + k < end && !needs_escape(static_cast<unsigned char>(p[k])); ++k) w[k] = p[k];
      if (p + k == end) return w + k;
    }
    p += k;
    w = put_escape(w + k, static_cast<unsigned char>(*p++));
  }
  return w;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  if (!has_avx2()) return append_string_portable(out, text);
  out.push_back('"');
  // Block by block: the exact room a block needs is counted and cleared while the block is in the cache.
  constexpr std::size_t block_size = 16 * 1024;
  for (std::size_t at = 0; at < text.size(); at += block_size) {
    const char* p = text.data() + at;
    const char* end = p + std::min(block_size, text.size() - at);
    std::size_t at_out = out.size();
    out.resize(at_out + static_cast<std::size_t>(end - p) + escape_growth(p, end) + 32);
    char* w = write_escaped(p, end, out.data() + at_out);
    out.resize(static_cast<std::size_t>(w - out.data()));
  }
  out.push_back('"');
}

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  // The shortest digits come from the scientific form; they are then laid out without an exponent, so
  // 1e20 reads 100000000000000000000.0 and 1e-7 reads 0.0000001, whatever their size.
  char buffer[64];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  std::string text;
  if (sci.front() == '-') {
    text.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits(sci.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point after the first digit
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int count = static_cast<int>(digits.size());
  if (exponent < 0) {
    text.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  } else if (exponent + 1 >= count) {
    text.append(digits).append(static_cast<std::size_t>(exponent + 1 - count), '0').append(".0");
  } else {
    text.append(digits, 0, static_cast<std::size_t>(exponent + 1)).push_back('.');
    text.append(digits, static_cast<std::size_t>(exponent + 1));
  }
  return text;
}

// ---- Writer ----

void Writer::newline() {
  if (!indented_) return;
  out_.push_back('\n');
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ > 0) {
    if (!first_) out_.push_back(',');
    newline();
  }
  first_ = false;
}

void Writer::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  ++depth_;
  first_ = true;
}

void Writer::close(char bracket) {
  --depth_;
  if (!first_) newline();
  out_.push_back(bracket);
  first_ = false;
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
  if (!first_) out_.push_back(',');
  newline();
  first_ = false;
  append_string(out_, name);
  out_.append(indented_ ? ": " : ":");
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
}

void Writer::optional_string(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

void Writer::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void Writer::number(double value) {
  if (!std::isfinite(value)) return null();
  before_value();
  out_.append(format_double(value));
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
}

// ---- reasons ----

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
    default:
      return "bytes";
  }
}

std::string wrong_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string wrong_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

namespace {

using Reason = std::optional<std::string>;  // none: the field read

std::string unknown_variant(std::string_view name) {
  return "unknown variant `" + std::string(name) + "`, expected `lf` or `crlf`";
}

std::string wrong_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

Reason read_string(const Json& v, std::string& out) {
  if (!v.is_string()) return wrong_type(v, "a string");
  out = v.get_ref<const std::string&>();
  return {};
}

Reason read_optional_string(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return wrong_type(v, "a string");
  out = v.get_ref<const std::string&>();
  return {};
}

Reason read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return wrong_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}

// An unsigned integer up to `max`; a negative or larger integer is a wrong value, anything else a wrong type.
Reason read_unsigned(const Json& v, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  if (v.type() == Json::value_t::number_unsigned) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n > max) return wrong_value(v, expected);
    out = n;
    return {};
  }
  if (v.type() == Json::value_t::number_integer) {
    std::int64_t n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return wrong_value(v, expected);
    out = static_cast<std::uint64_t>(n);
    return {};
  }
  return wrong_type(v, expected);
}

Reason read_double(const Json& v, double& out) {
  if (!v.is_number()) return wrong_type(v, "f64");
  out = v.get<double>();
  return {};
}

Reason read_strings(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return wrong_type(v, "a sequence");
  std::vector<std::string> items;
  items.reserve(v.size());
  for (const Json& item : v) {
    if (!item.is_string()) return wrong_type(item, "a string");
    items.push_back(item.get_ref<const std::string&>());
  }
  out = std::move(items);
  return {};
}

Reason read_eol(const Json& v, Eol& out) {
  auto eol = eol_from_json(v);
  if (!eol) return std::move(eol).error();
  out = *eol;
  return {};
}

// How one record maps to JSON: its keys in field order, which are required, and the reader of each field.
struct DraftForm {
  using Record = Draft;
  static constexpr std::array<std::string_view, 6> keys = {"path", "text", "eol", "bom", "diskHash", "savedAt"};
  static constexpr std::array<bool, 6> required = {false, true, true, true, false, true};
  static constexpr bool short_array_ok = false;
  static constexpr std::string_view name = "struct Draft";
  static constexpr std::string_view full_array = "struct Draft with 6 elements";
  static Record initial() { return {}; }
  static Reason read(Record& r, std::size_t field, const Json& v) {
    switch (field) {
      case 0: return read_optional_string(v, r.path);
      case 1: return read_string(v, r.text);
      case 2: return read_eol(v, r.eol);
      case 3: return read_bool(v, r.bom);
      case 4: return read_optional_string(v, r.diskHash);
      default: return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64", r.savedAt);
    }
  }
};

struct SettingsForm {
  using Record = Settings;
  static constexpr std::array<std::string_view, 9> keys = {"theme", "mode",         "sidebar",    "sidebarTab", "split",
                                                           "fontSize", "remoteImages", "syncScroll", "recent"};
  static constexpr std::array<bool, 9> required = {};
  static constexpr bool short_array_ok = true;
  static constexpr std::string_view name = "struct Settings";
  static constexpr std::string_view full_array = "";
  static Record initial() { return Settings::defaults(); }
  static Reason read(Record& r, std::size_t field, const Json& v) {
    switch (field) {
      case 0: return read_string(v, r.theme);
      case 1: return read_string(v, r.mode);
      case 2: return read_bool(v, r.sidebar);
      case 3: return read_string(v, r.sidebarTab);
      case 4: return read_double(v, r.split);
      case 5: {
        std::uint64_t size = 0;
        Reason reason = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32", size);
        if (!reason) r.fontSize = static_cast<std::uint32_t>(size);
        return reason;
      }
      case 6: return read_bool(v, r.remoteImages);
      case 7: return read_bool(v, r.syncScroll);
      default: return read_strings(v, r.recent);
    }
  }
};

struct RenderRequestForm {
  using Record = RenderRequest;
  static constexpr std::array<std::string_view, 3> keys = {"text", "dir", "remoteImages"};
  static constexpr std::array<bool, 3> required = {true, false, true};
  static constexpr bool short_array_ok = false;
  static constexpr std::string_view name = "struct RenderRequest";
  static constexpr std::string_view full_array = "struct RenderRequest with 3 elements";
  static Record initial() { return {}; }
  static Reason read(Record& r, std::size_t field, const Json& v) {
    switch (field) {
      case 0: return read_string(v, r.text);
      case 1: return read_optional_string(v, r.dir);
      default: return read_bool(v, r.remoteImages);
    }
  }
};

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
      if (Reason reason = Form::read(record, *field, item)) return fail(std::move(*reason));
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
      if (Reason reason = Form::read(record, i, v[i])) return fail(std::move(*reason));
    }
    if (v.size() > n) return fail(wrong_length(v.size(), "fewer elements in array"));
    return record;
  }
  return fail(wrong_type(v, Form::name));
}

// Builds the value of a file's text, refusing what a parsed value can no longer show: a repeated key
// that the record knows (the parser would silently keep the last one) and nesting deeper than 127.
class TextReader {
 public:
  static constexpr std::size_t max_depth = 127;

  // `known` tells the record's own keys; with none, every key of the record's object counts as known.
  explicit TextReader(bool (*known)(std::string_view)) : known_(known) {}

  bool parse(std::string_view text) {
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
    if (level.value->contains(name) && (level.strict_keys || (level.record && (!known_ || known_(name))))) {
      return false;
    }
    level.key_known = level.record && (!known_ || known_(name));
    slot_ = &(*level.value)[name];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Level {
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
    bool field_value = stack_.size() == 1 && (stack_.back().value->is_array() || stack_.back().key_known);
    bool is_object = empty.is_object();
    Json* v = place(std::move(empty));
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
  Json* slot_ = nullptr;
  std::vector<Level> stack_;
  bool done_ = false;
};

template <class Form>
bool known_key(std::string_view key) {
  return field_of<Form>(key).has_value();
}

template <class Form>
Result<typename Form::Record, std::string> read_record_text(std::string_view text) {
  TextReader reader(&known_key<Form>);
  if (!reader.parse(text)) return fail(std::string("unreadable JSON text"));
  return read_record<Form>(reader.value());
}

void write_draft(Writer& w, const Draft& d) {
  w.begin_object();
  w.key("path");
  w.optional_string(d.path);
  w.key("text");
  w.string(d.text);
  w.key("eol");
  w.string(eol_to_json(d.eol));
  w.key("bom");
  w.boolean(d.bom);
  w.key("diskHash");
  w.optional_string(d.diskHash);
  w.key("savedAt");
  w.unsigned_integer(d.savedAt);
  w.end_object();
}

void write_settings(Writer& w, const Settings& s) {
  w.begin_object();
  w.key("theme");
  w.string(s.theme);
  w.key("mode");
  w.string(s.mode);
  w.key("sidebar");
  w.boolean(s.sidebar);
  w.key("sidebarTab");
  w.string(s.sidebarTab);
  w.key("split");
  w.number(s.split);
  w.key("fontSize");
  w.unsigned_integer(s.fontSize);
  w.key("remoteImages");
  w.boolean(s.remoteImages);
  w.key("syncScroll");
  w.boolean(s.syncScroll);
  w.key("recent");
  w.begin_array();
  for (const std::string& path : s.recent) w.string(path);
  w.end_array();
  w.end_object();
}

void write_offered(Writer& w, const OfferedDraft& o) {
  w.begin_object();
  w.key("id");
  w.string(o.id);
  w.key("draft");
  write_draft(w, o.draft);
  w.key("diskChanged");
  w.boolean(o.diskChanged);
  w.end_object();
}

void write_folder_entry(Writer& w, const FolderEntry& e) {
  w.begin_object();
  w.key("name");
  w.string(e.name);
  w.key("path");
  w.string(e.path);
  w.end_object();
}

// A buffer with room for the record's long texts, so a whole document is copied in once.
std::string buffer_for(std::size_t text_bytes) {
  std::string out;
  out.reserve(128 + text_bytes + text_bytes / 16);
  return out;
}

}  // namespace

std::string_view eol_to_json(Eol eol) { return eol == Eol::crlf ? "crlf" : "lf"; }

Result<Eol, std::string> eol_from_json(const Json& v) {
  auto named = [](std::string_view name) -> Result<Eol, std::string> {
    if (name == "lf") return Eol::lf;
    if (name == "crlf") return Eol::crlf;
    return fail(unknown_variant(name));
  };
  if (v.is_string()) return named(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return fail(wrong_value(v, "map with a single key"));
    auto entry = v.items().begin();
    auto eol = named(entry.key());
    if (!eol) return eol;
    if (!entry.value().is_null()) return fail(wrong_type(entry.value(), "unit"));
    return eol;
  }
  return fail(wrong_type(v, "string or map"));
}

Result<Eol, std::string> eol_from_json_text(std::string_view text) {
  TextReader reader(nullptr);
  if (!reader.parse(text)) return fail(std::string("unreadable JSON text"));
  return eol_from_json(reader.value());
}

}  // namespace records

using namespace records;

std::string Draft::to_json() const {
  std::string out = buffer_for(text.size());
  Writer w(out);
  write_draft(w, *this);
  return out;
}

Result<Draft, std::string> Draft::from_json(const Json& value) { return read_record<DraftForm>(value); }
Result<Draft, std::string> Draft::from_json_text(std::string_view text) { return read_record_text<DraftForm>(text); }

std::string Settings::to_json() const {
  std::string out;
  out.reserve(128);
  Writer w(out);
  write_settings(w, *this);
  return out;
}

std::string Settings::to_json_indented() const {
  std::string out;
  out.reserve(128);
  Writer w(out, true);
  write_settings(w, *this);
  return out;
}

Result<Settings, std::string> Settings::from_json(const Json& value) { return read_record<SettingsForm>(value); }
Result<Settings, std::string> Settings::from_json_text(std::string_view text) {
  return read_record_text<SettingsForm>(text);
}

Result<RenderRequest, std::string> RenderRequest::from_json(const Json& value) {
  return read_record<RenderRequestForm>(value);
}

std::string OpenResult::to_json() const {
  std::string out = buffer_for(text.size() + path.size() + dir.size());
  Writer w(out);
  w.begin_object();
  w.key("path");
  w.string(path);
  w.key("name");
  w.string(name);
  w.key("dir");
  w.string(dir);
  w.key("text");
  w.string(text);
  w.key("eol");
  w.string(eol_to_json(eol));
  w.key("mixed");
  w.boolean(mixed);
  w.key("bom");
  w.boolean(bom);
  w.key("hash");
  w.string(hash);
  w.end_object();
  return out;
}

std::string SaveResult::to_json() const {
  std::string out = buffer_for(path.size() + dir.size());
  Writer w(out);
  w.begin_object();
  w.key("path");
  w.string(path);
  w.key("name");
  w.string(name);
  w.key("dir");
  w.string(dir);
  w.key("hash");
  w.string(hash);
  w.end_object();
  return out;
}

std::string FolderEntry::to_json() const {
  std::string out = buffer_for(path.size());
  Writer w(out);
  write_folder_entry(w, *this);
  return out;
}

std::string FolderEntry::list_to_json(const std::vector<FolderEntry>& entries) {
  std::string out;
  out.reserve(128);
  Writer w(out);
  w.begin_array();
  for (const FolderEntry& e : entries) write_folder_entry(w, e);
  w.end_array();
  return out;
}

std::string OfferedDraft::to_json() const {
  std::string out = buffer_for(draft.text.size());
  Writer w(out);
  write_offered(w, *this);
  return out;
}

std::string StartupResult::to_json() const {
  std::size_t texts = 0;
  for (const OfferedDraft& o : recovery) texts += o.draft.text.size();
  std::string out = buffer_for(texts);
  Writer w(out);
  w.begin_object();
  w.key("settings");
  write_settings(w, settings);
  w.key("recovery");
  w.begin_array();
  for (const OfferedDraft& o : recovery) write_offered(w, o);
  w.end_array();
  w.key("platform");
  w.string(platform);
  w.end_object();
  return out;
}
