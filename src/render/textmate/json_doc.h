// A read-only JSON document for grammars: parsed in one pass into nodes that live in the document,
// strings unescaped in place in the document's own copy of the text. A general-purpose JSON library
// builds a map and a string per member and reads the grammars of a first use at about 20 MB/s,
// most of that use's time for the large grammars; this reads them an order of magnitude faster.
//
// Members of an object keep the order of the text; a key given twice keeps its first place and its
// last value, as JavaScript's JSON.parse does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace render::textmate {

struct JsonMember;

class Json {
 public:
  enum class Kind : uint8_t { null, boolean, number, string, array, object };

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_boolean() const { return kind_ == Kind::boolean; }
  bool is_number() const { return kind_ == Kind::number; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }

  bool boolean() const { return boolean_; }
  double number() const { return number_; }
  std::string_view str() const { return {string_, size_}; }

  // Arrays: the elements; objects: the members. Empty for anything else.
  const Json* begin() const { return is_array() ? elements_ : nullptr; }
  const Json* end() const { return is_array() ? elements_ + size_ : nullptr; }
  const JsonMember* members_begin() const { return is_object() ? members_ : nullptr; }
  const JsonMember* members_end() const;
  size_t size() const { return is_array() || is_object() ? size_ : 0; }

  // The value of an object's member; null when there is none or this is not an object.
  const Json* find(std::string_view key) const;

  static Json string(std::string_view s);
  static Json array(const Json* elements, size_t n);
  static Json object(const JsonMember* members, size_t n);

 private:
  friend class JsonDocument;
  friend struct JsonParser;
  Kind kind_ = Kind::null;
  bool boolean_ = false;
  uint32_t size_ = 0;
  union {
    double number_ = 0;
    const char* string_;
    const Json* elements_;
    const JsonMember* members_;
  };
};

struct JsonMember {
  std::string_view key;
  Json value;
};

inline const JsonMember* Json::members_end() const { return is_object() ? members_ + size_ : nullptr; }

class JsonDocument {
 public:
  // The document of `text`; null when it is not one JSON value (with white space around it).
  static std::unique_ptr<JsonDocument> parse(std::string text);
  // An empty document, to hold values made with `copy` and `make_object`.
  static std::unique_ptr<JsonDocument> make();

  const Json& root() const { return root_; }
  // A deep copy of `value` whose nodes live in this document (its strings are shared).
  const Json& copy(const Json& value);
  // An object of this document's own with the given members.
  const Json& make_object(const std::vector<JsonMember>& members);

  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;
  ~JsonDocument();

 private:
  friend struct JsonParser;
  JsonDocument() = default;
  void* allocate(size_t bytes);
  Json deep(const Json& value);

  std::string text_;
  Json root_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t left_ = 0;
  char* next_ = nullptr;
};

}  // namespace render::textmate
