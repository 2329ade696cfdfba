/*
 * Parses JSON into compact nodes whose strings are views into the document's own text, and builds
 * or copies such nodes by hand. The parser walks the text once by recursive descent, unescaping
 * strings in place and gathering children on shared stacks. As each array or object closes, its
 * children move into one contiguous run from the document's block allocator. Nodes hold bare
 * pointers, so they are valid only while the document owning their blocks and the text behind
 * their strings are alive.
 */
#include "render/textmate/json_doc.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <unordered_map>

namespace render::textmate {

// A linear scan in stored order, so the first of two equal keys wins. A value that is not an
// object gives null just as a missing key does, which lets callers skip a kind check.
const Json* Json::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const JsonMember* m = members_; m != members_ + size_; ++m)
    if (m->key == key) return &m->value;
  return nullptr;
}

// Keeps only the pointer and length; the characters must outlive the node.
Json Json::string(std::string_view s) {
  Json j;
  j.kind_ = Kind::string;
  j.string_ = s.data();
  j.size_ = static_cast<uint32_t>(s.size());
  return j;
}

Json Json::array(const Json* elements, size_t n) {
  Json j;
  j.kind_ = Kind::array;
  j.elements_ = elements;
  j.size_ = static_cast<uint32_t>(n);
  return j;
}

Json Json::object(const JsonMember* members, size_t n) {
  Json j;
  j.kind_ = Kind::object;
  j.members_ = members;
  j.size_ = static_cast<uint32_t>(n);
  return j;
}

JsonDocument::~JsonDocument() = default;

// Bump allocation: memory is handed out from the newest block and released only with the document.
// Earlier blocks never move, so pointers already handed out stay valid when a new block is added.
void* JsonDocument::allocate(size_t bytes) {
  // Rounds up to the strictest standard alignment so the next node starts aligned too; with an
  // alignment of 16, a request for 20 bytes takes 32.
  bytes = (bytes + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  if (bytes > left_) {
    // A request above 64 KiB gets a block of exactly its own size. Whatever was left in the
    // previous block is given up.
    size_t size = std::max<size_t>(bytes, 64 * 1024);
    blocks_.emplace_back(new char[size]);  // aligned for any node
    next_ = blocks_.back().get();
    left_ = size;
  }
  void* out = next_;
  next_ += bytes;
  left_ -= bytes;
  return out;
}

// State of one parse. A method that returns false leaves the position, depth and stacks wherever
// they were, so a failure ends the whole parse and nothing backtracks.
struct JsonParser {
  JsonDocument& doc;
  char* p;
  char* end;
  // Nodes of the arrays and objects being read, moved into the document when each one closes.
  std::vector<Json> elements;
  std::vector<JsonMember> members;
  int depth = 0;

  // Bounds the recursion so that deeply nested input fails instead of exhausting the call stack:
  // 512 open containers are accepted, a 513th is refused.
  static constexpr int kMaxDepth = 512;

  void skip_space() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }

  static int hex(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  }

  // Checks the remaining length before reading, and does not advance p; the caller does. "0041"
  // gives 65.
  bool hex4(const char* at, unsigned& v) {
    if (end - at < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = hex(at[k]);
      if (d < 0) return false;
      v = v * 16 + d;
    }
    return true;
  }

  // A string, p just after its opening quote; unescaped over its own text, which is never shorter.
  bool string(std::string_view& out) {
    char* start = p;
    char* w = p;
    while (p < end) {
      // Unsigned, because UTF-8 bytes from 0x80 up could be negative as plain char and would then
      // fail the control character test below.
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        out = std::string_view(start, w - start);
        ++p;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        *w++ = *p++;
        continue;
      }
      if (end - p < 2) return false;
      char e = p[1];
      p += 2;
      switch (e) {
        case '"': *w++ = '"'; break;
        case '\\': *w++ = '\\'; break;
        case '/': *w++ = '/'; break;
        case 'b': *w++ = '\b'; break;
        case 'f': *w++ = '\f'; break;
        case 'n': *w++ = '\n'; break;
        case 'r': *w++ = '\r'; break;
        case 't': *w++ = '\t'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(p, cp)) return false;
          p += 4;
          // A low surrogate is valid only as the second half of a pair, which the next branch
          // consumes whole.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, low) || low < 0xDC00 || low > 0xDFFF)
              return false;
            p += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          // At most as many bytes as the escape took ("\uXXXX" is six).
          if (cp < 0x80) {
            *w++ = static_cast<char>(cp);
          } else if (cp < 0x800) {
            *w++ = static_cast<char>(0xC0 | (cp >> 6));
            *w++ = static_cast<char>(0x80 | (cp & 0x3F));
          } else if (cp < 0x10000) {
            *w++ = static_cast<char>(0xE0 | (cp >> 12));
            *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            *w++ = static_cast<char>(0xF0 | (cp >> 18));
            *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  // Checks the JSON grammar by hand, since strtod alone would also take forms such as hex or
  // "inf". After a leading 0 the integer part ends, so "01" leaves the 1 unread and the caller
  // rejects it.
  bool number(Json& out) {
    char* start = p;
    if (p < end && *p == '-') ++p;
    if (p >= end) return false;
    if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      while (p < end && *p >= '0' && *p <= '9') ++p;
    } else {
      return false;
    }
    if (p < end && *p == '.') {
      ++p;
      if (p >= end || *p < '0' || *p > '9') return false;
      while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p >= end || *p < '0' || *p > '9') return false;
      while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    out.kind_ = Json::Kind::number;
    // Copied first because strtod needs a terminated string and must not read past the number.
    out.number_ = std::strtod(std::string(start, p).c_str(), nullptr);
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
    p += word.size();
    return true;
  }

  // One key given twice: the first place, the last value.
  static void merge_duplicates(std::vector<JsonMember>& list, size_t from) {
    // Looks only at the members of the object now closing; those before `from` belong to enclosing
    // objects still being read.
    size_t n = list.size() - from;
    if (n < 2) return;
    std::unordered_map<std::string_view, size_t> first;
    first.reserve(n);
    size_t kept = from;
    bool any = false;
    for (size_t i = from; i < list.size(); ++i) {
      auto [it, fresh] = first.emplace(list[i].key, kept);
      if (fresh) {
        // Compacts in place; kept never passes i, so no unread member is overwritten. For a:1,
        // b:2, a:3 the third member writes 3 into slot 0, leaving a:3, b:2.
        list[kept++] = list[i];
      } else {
        list[it->second].value = list[i].value;
        any = true;
      }
    }
    if (any) list.resize(kept);
  }

  bool value(Json& out) {
    skip_space();
    if (p >= end) return false;
    char c = *p;
    if (c == '"') {
      ++p;
      std::string_view s;
      if (!string(s)) return false;
      out = Json::string(s);
      return true;
    }
    if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return false;
      ++p;
      bool ok = c == '{' ? object(out) : array(out);
      --depth;
      return ok;
    }
    if (c == 't' || c == 'f') {
      if (!literal(c == 't' ? "true" : "false")) return false;
      out.kind_ = Json::Kind::boolean;
      out.boolean_ = c == 't';
      return true;
    }
    if (c == 'n') {
      if (!literal("null")) return false;
      out = Json();
      return true;
    }
    return number(out);
  }

  bool array(Json& out) {
    // An index, not a pointer, as nested arrays push onto the same vector and may reallocate it.
    // Each nested array cuts the vector back to its own start before its finished node is pushed
    // here.
    size_t from = elements.size();
    skip_space();
    if (p < end && *p == ']') {
      ++p;
    } else {
      for (;;) {
        // Read into a local because parsing a nested array can move the vector's storage.
        Json v;
        if (!value(v)) return false;
        elements.push_back(v);
        skip_space();
        if (p >= end) return false;
        if (*p == ',') {
          ++p;
          continue;
        }
        if (*p != ']') return false;
        ++p;
        break;
      }
    }
    size_t n = elements.size() - from;
    Json* stored = n ? static_cast<Json*>(doc.allocate(n * sizeof(Json))) : nullptr;
    for (size_t i = 0; i < n; ++i) new (stored + i) Json(elements[from + i]);
    elements.resize(from);
    out = Json::array(stored, n);
    return true;
  }

  bool object(Json& out) {
    size_t from = members.size();
    skip_space();
    if (p < end && *p == '}') {
      ++p;
    } else {
      for (;;) {
        // Runs again after each comma, where a key must follow, so a trailing comma is an error.
        skip_space();
        if (p >= end || *p != '"') return false;
        ++p;
        JsonMember m;
        if (!string(m.key)) return false;
        skip_space();
        if (p >= end || *p != ':') return false;
        ++p;
        if (!value(m.value)) return false;
        members.push_back(m);
        skip_space();
        if (p >= end) return false;
        if (*p == ',') {
          ++p;
          continue;
        }
        if (*p != '}') return false;
        ++p;
        break;
      }
    }
    merge_duplicates(members, from);
    size_t n = members.size() - from;
    JsonMember* stored = n ? static_cast<JsonMember*>(doc.allocate(n * sizeof(JsonMember))) : nullptr;
    for (size_t i = 0; i < n; ++i) new (stored + i) JsonMember(members[from + i]);
    members.resize(from);
    out = Json::object(stored, n);
    return true;
  }
};

// Returns null for malformed or empty text and for anything but whitespace after the first value.
std::unique_ptr<JsonDocument> JsonDocument::parse(std::string text) {
  std::unique_ptr<JsonDocument> doc(new JsonDocument);
  doc->text_ = std::move(text);
  // The pointers are taken after the move into the document, since string nodes will point into
  // text_ and it must not change its storage afterwards.
  JsonParser parser{*doc, doc->text_.data(), doc->text_.data() + doc->text_.size(), {}, {}};
  if (!parser.value(doc->root_)) return nullptr;
  parser.skip_space();
  if (parser.p != parser.end) return nullptr;
  return doc;
}

// Copies the array and object nodes recursively into this document's blocks. Keys and string
// values still point at the source's characters, so the source text must outlive the copy.
Json JsonDocument::deep(const Json& value) {
  if (value.is_array()) {
    Json* elements = value.size() ? static_cast<Json*>(allocate(value.size() * sizeof(Json))) : nullptr;
    size_t i = 0;
    for (const Json& v : value) new (elements + i++) Json(deep(v));
    return Json::array(elements, value.size());
  }
  if (value.is_object()) {
    JsonMember* members = value.size() ? static_cast<JsonMember*>(allocate(value.size() * sizeof(JsonMember))) : nullptr;
    size_t i = 0;
    for (const JsonMember* m = value.members_begin(); m != value.members_end(); ++m)
      new (members + i++) JsonMember{m->key, deep(m->value)};
    return Json::object(members, value.size());
  }
  return value;
}

// The top node goes into a block as well, so the returned reference lasts as long as the document.
const Json& JsonDocument::copy(const Json& value) {
  Json copied = deep(value);
  Json* out = static_cast<Json*>(allocate(sizeof(Json)));
  new (out) Json(copied);
  return *out;
}

std::unique_ptr<JsonDocument> JsonDocument::make() { return std::unique_ptr<JsonDocument>(new JsonDocument); }

// A shallow build: the members are copied, but what their values point to is shared. Duplicate
// keys are kept, and a lookup finds the first.
const Json& JsonDocument::make_object(const std::vector<JsonMember>& list) {
  JsonMember* members = list.empty() ? nullptr : static_cast<JsonMember*>(allocate(list.size() * sizeof(JsonMember)));
  for (size_t i = 0; i < list.size(); ++i) new (members + i) JsonMember(list[i]);
  Json* out = static_cast<Json*>(allocate(sizeof(Json)));
  new (out) Json(Json::object(members, list.size()));
  return *out;
}

}  // namespace render::textmate
