// The JSON reader and writer every record goes through.
//
// Written by hand because the records need exact behaviour that no packaged library gives:
// keys matched byte for byte, records readable from an object or from a positional array,
// undeclared keys skipped or refused per record, and failure texts with their position
// ("missing field `token` at line 1 column 13"). The reader is a pull parser over the input
// bytes: records are filled straight from the text, with no tree in between.
//
// A record type T becomes readable and writable by specialising json::Fields<T>:
//
//   template <> struct json::Fields<Login> {
//     static constexpr std::string_view name = "Login";
//     static constexpr auto list = std::tuple{json::req("token", &Login::token),
//                                             json::req("username", &Login::username)};
//   };
//
// Defaults are the member initialisers of T: a reader starts from a value-initialised T.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace vesko::json {

// Nesting of arrays and objects allowed while reading records and values: 127 levels read,
// the 128th fails with "recursion limit exceeded".
inline constexpr int kMaxDepth = 128;

// A failed read: the message without its position, and where it was found (from 1).
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  // "{message} at line {line} column {column}"
  std::string text() const;
};

template <class T, class = void>
struct Codec;
class Value;

// Pull reader over one JSON text. Every failure throws json::Error; parse<T>() catches it.
// Positions follow one rule: a failure found after consuming a token is reported at the
// last byte consumed; a failure found by looking at the next byte is reported at that byte.
class Reader {
 public:
  enum class Tok { end, null, boolean, number, string, array, object, invalid };

  explicit Reader(std::string_view text);

  // Skips whitespace and tells the kind of the next value without consuming it.
  Tok peek();

  // Scalars: each consumes one value of its kind, or fails with
  // "invalid type: {found}, expected {expected}" after consuming the scalar it found
  // (containers are not consumed). Integers refuse a fraction or an exponent; a whole number
  // out of the target's range fails with "invalid value: integer `{n}`, expected {expected}".
  // "-0" reads as 0 for the integer readers.
  bool read_bool();           // expected "a boolean"
  std::int64_t read_i64();    // "i64"
  std::int32_t read_i32();    // "i32"
  std::uint64_t read_u64();   // "u64"
  std::uint32_t read_u32();   // "u32"
  double read_f64();          // "f64"; integers are converted
  float read_f32();           // "f32"; too large for a float: "number out of range"
  std::string read_string();  // "a string"
  // Reads a string into `scratch` only when it holds escapes; the view is valid until the
  // next read.
  std::string_view read_string_view(std::string& scratch);
  // Consumes a null when one comes next.
  bool read_null();
  // Skips one well-formed value of any kind and depth (iteratively, no recursion limit).
  void skip_value();

  // Fails because the next value is not what `expected` names ("a sequence", "struct Login").
  [[noreturn]] void invalid_type(std::string_view expected);

  // Arrays: begin_array fails with invalid_type(expected) unless '[' comes, checks the depth
  // and consumes the bracket; next_element handles commas and returns false at ']' without
  // consuming it; end_array consumes ']' (a value after the last expected one fails with
  // "trailing characters", a comma before ']' with "trailing comma").
  void begin_array(std::string_view expected);
  bool next_element();
  void end_array();

  // Objects, the same way; next_key reads the key (not the colon) into `key`, which points
  // into the input or into `scratch`. value() consumes the colon before the key's value.
  void begin_object(std::string_view expected);
  bool next_key(std::string_view& key, std::string& scratch);
  void value();
  void end_object();

  // Whole-body check after the top value: only whitespace may follow ("trailing characters").
  void finish();

  [[noreturn]] void fail(std::string message) const;          // at the last byte consumed
  [[noreturn]] void fail_at_peek(std::string message) const;  // at the next byte

 private:
  friend struct Codec<Value>;

  // One number as written: a whole number without a sign, a negative whole number, or any
  // other (also a whole number too large for 64 bits, and "-0").
  struct Number {
    enum Kind { unsigned_int, negative_int, floating } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
    bool negative_zero = false;  // "-0": a float for its sign, 0 for the integer readers
  };

  void skip_ws();
  void expect_ident(std::string_view rest);
  Number scan_number(std::size_t* begin, bool want_double);
  template <class I>
  I read_integer(const char* expected);
  double to_double(std::size_t begin, std::size_t end);
  std::string_view scan_string(std::string& scratch);
  void skip_string();
  template <bool kDecode>
  std::string_view scan_string_as(std::string* scratch);
  void read_hex_escape(std::string& out);
  unsigned hex4();
  std::string found_text();
  void enter(std::string_view expected, char open);
  void leave();
  [[noreturn]] void fail_at(std::size_t index, std::string message) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = kMaxDepth;
  bool first_ = true;                  // no element or key read yet in the innermost container
  std::uint64_t outer_first_[2] = {};  // first_ of each enclosing container, by level
};

// Compact writer; with pretty set, the two-space layout of settings.json (one key or element
// per line, ": " after keys, "[]" and "{}" for empty containers, no final newline).
class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void null();
  void boolean(bool v);
  void i64(std::int64_t v);
  void u64(std::uint64_t v);
  // Shortest text that reads back as the same double, ".0" added when whole, exponent form
  // like "1e20" and "1e-7" for very large or small magnitudes; not finite as null.
  void f64(double v);
  void string(std::string_view v);
  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view k);
  void end_object();
  // An already-written JSON value, inserted as it stands.
  void raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  void quoted(std::string_view v);
  std::string out_;
  std::vector<bool> has_items_;  // one entry per open container
  bool pretty_;
  bool after_key_ = false;
};

// The shortest round-trip form of a double as Writer::f64 writes it (non-finite: "null").
std::string format_f64(double v);

// An untyped JSON value, for payloads that are not records. Objects keep their key order.
class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<std::pair<std::string, Value>>;
  using Data = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string,
                            Array, Object>;

  Value() : data_(nullptr) {}
  Value(std::nullptr_t) : data_(nullptr) {}
  Value(bool v) : data_(v) {}
  Value(int v) : data_(static_cast<std::int64_t>(v)) {}
  Value(std::int64_t v) : data_(v) {}
  Value(std::uint64_t v) : data_(v) {}
  Value(double v) : data_(v) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(std::string_view v) : data_(std::string(v)) {}
  Value(Array v) : data_(std::move(v)) {}
  Value(Object v) : data_(std::move(v)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data_); }
  bool is_bool() const { return std::holds_alternative<bool>(data_); }
  bool is_number() const;
  bool is_string() const { return std::holds_alternative<std::string>(data_); }
  bool is_array() const { return std::holds_alternative<Array>(data_); }
  bool is_object() const { return std::holds_alternative<Object>(data_); }

  const Data& data() const { return data_; }
  Data& data() { return data_; }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  std::optional<bool> as_bool() const;
  std::optional<double> as_f64() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;

  // Member of an object by exact key, or nullptr.
  const Value* find(std::string_view key) const;
  // Sets a member of an object (appended when new); turns a non-object into an object.
  Value& set(std::string key, Value v);

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  Data data_;
};

// ---------------------------------------------------------------------------------------
// Codecs: Codec<T>::read(Reader&, T&) and Codec<T>::write(Writer&, const T&).

enum class Unknown { skip, refuse };

template <class T>
struct Fields;  // specialised per record: name, list, and optionally `unknown`

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  bool required;
  bool (*omit)(const M&) = nullptr;  // writer leaves the key out when this says so

  constexpr Field omit_if(bool (*pred)(const M&)) const {
    Field f = *this;
    f.omit = pred;
    return f;
  }
};

// A key that must be present.
template <class T, class M>
constexpr Field<T, M> req(std::string_view key, M T::*member) {
  return {key, member, true};
}
// A key that may be absent: the member keeps its initialiser. For std::optional members a
// null reads as "not given"; for other members a null fails as that kind's reader says.
template <class T, class M>
constexpr Field<T, M> opt(std::string_view key, M T::*member) {
  return {key, member, false};
}

// Common writer omissions.
template <class M>
constexpr bool is_empty(const M& v) {
  return v.empty();
}
template <class M>
constexpr bool is_unset(const std::optional<M>& v) {
  return !v.has_value();
}

namespace detail {

template <class T>
concept HasFields = requires {
  Fields<T>::list;
};

template <class T>
constexpr Unknown unknown_rule() {
  if constexpr (requires { Fields<T>::unknown; }) {
    return Fields<T>::unknown;
  } else {
    return Unknown::skip;
  }
}

// "unknown field `x`, expected `a`", "... expected `a` or `b`", "... expected one of `a`, `b`"
std::string unknown_field_message(std::string_view key, const std::string_view* keys,
                                  std::size_t count);
// "invalid length {n}, expected struct {name} with {count} element(s)"
std::string invalid_length_message(std::size_t n, std::string_view name, std::size_t count);

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::decay_t<decltype(Fields<T>::list)>>;
}

template <class T>
std::string struct_expected() {
  std::string s = "struct ";
  s += Fields<T>::name;
  return s;
}

template <class T>
void read_record(Reader& r, T& out) {
  constexpr auto& list = Fields<T>::list;
  constexpr std::size_t n = field_count<T>();
  static const std::string expected = struct_expected<T>();
  if (r.peek() == Reader::Tok::array) {
    r.begin_array(expected);
    std::size_t index = 0;
    bool done = false;
    auto one = [&](const auto& f) {
      if (done) return;
      if (r.next_element()) {
        Codec<std::decay_t<decltype(out.*(f.member))>>::read(r, out.*(f.member));
        ++index;
      } else {
        done = true;
      }
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, list);
    // Keys still to come keep their defaults, unless one of them is required.
    std::size_t first_missing_required = n;
    if (done) {
      std::size_t i = 0;
      auto check = [&](const auto& f) {
        if (i >= index && f.required && first_missing_required == n) first_missing_required = i;
        ++i;
      };
      std::apply([&](const auto&... f) { (check(f), ...); }, list);
    }
    r.end_array();
    if (first_missing_required != n)
      r.fail(invalid_length_message(first_missing_required, Fields<T>::name, n));
    return;
  }
  r.begin_object(expected);
  bool seen[n > 0 ? n : 1] = {};
  std::string scratch;
  std::string_view key;
  while (r.next_key(key, scratch)) {
    std::size_t i = 0;
    bool matched = false;
    auto try_field = [&](const auto& f) {
      if (!matched && f.key == key) {
        matched = true;
        if (seen[i]) r.fail("duplicate field `" + std::string(key) + "`");
        seen[i] = true;
        r.value();
        Codec<std::decay_t<decltype(out.*(f.member))>>::read(r, out.*(f.member));
      }
      if (!matched) ++i;
    };
    std::apply([&](const auto&... f) { (try_field(f), ...); }, list);
    if (!matched) {
      if constexpr (unknown_rule<T>() == Unknown::refuse) {
        std::string_view keys[n > 0 ? n : 1];
        std::size_t k = 0;
        std::apply([&](const auto&... f) { ((keys[k++] = f.key), ...); }, list);
        r.fail(unknown_field_message(key, keys, n));
      }
      r.value();
      r.skip_value();
    }
  }
  r.end_object();
  std::size_t i = 0;
  const std::string_view* missing = nullptr;
  auto check = [&](const auto& f) {
    if (!missing && f.required && !seen[i]) missing = &f.key;
    ++i;
  };
  std::apply([&](const auto&... f) { (check(f), ...); }, list);
  if (missing) r.fail("missing field `" + std::string(*missing) + "`");
}

template <class T>
void write_record(Writer& w, const T& v) {
  w.begin_object();
  auto one = [&](const auto& f) {
    const auto& m = v.*(f.member);
    if (f.omit && f.omit(m)) return;
    w.key(f.key);
    Codec<std::decay_t<decltype(m)>>::write(w, m);
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, Fields<T>::list);
  w.end_object();
}

}  // namespace detail

template <class T>
struct Codec<T, std::enable_if_t<detail::HasFields<T>>> {
  static void read(Reader& r, T& v) { detail::read_record(r, v); }
  static void write(Writer& w, const T& v) { detail::write_record(w, v); }
};

namespace detail {

// A scalar read by one Reader call and written by one Writer call.
template <class T, auto kRead, auto kWrite>
struct Scalar {
  static void read(Reader& r, T& v) { v = (r.*kRead)(); }
  static void write(Writer& w, const T& v) { (w.*kWrite)(v); }
};

}  // namespace detail

template <>
struct Codec<bool> : detail::Scalar<bool, &Reader::read_bool, &Writer::boolean> {};
template <>
struct Codec<std::int64_t> : detail::Scalar<std::int64_t, &Reader::read_i64, &Writer::i64> {};
template <>
struct Codec<std::int32_t> : detail::Scalar<std::int32_t, &Reader::read_i32, &Writer::i64> {};
template <>
struct Codec<std::uint64_t> : detail::Scalar<std::uint64_t, &Reader::read_u64, &Writer::u64> {};
template <>
struct Codec<std::uint32_t> : detail::Scalar<std::uint32_t, &Reader::read_u32, &Writer::u64> {};
template <>
struct Codec<double> : detail::Scalar<double, &Reader::read_f64, &Writer::f64> {};
template <>
struct Codec<float> {
  static void read(Reader& r, float& v) { v = r.read_f32(); }
  // Written through the shortest float text, so 0.1f is written "0.1", not 0.10000000149...
  static void write(Writer& w, float v);
};
template <>
struct Codec<std::string> : detail::Scalar<std::string, &Reader::read_string, &Writer::string> {};
template <class U>
struct Codec<std::optional<U>> {
  static void read(Reader& r, std::optional<U>& v) {
    if (r.read_null()) {
      v.reset();
      return;
    }
    U u{};
    Codec<U>::read(r, u);
    v = std::move(u);
  }
  static void write(Writer& w, const std::optional<U>& v) {
    if (v)
      Codec<U>::write(w, *v);
    else
      w.null();
  }
};
template <class U>
struct Codec<std::vector<U>> {
  static void read(Reader& r, std::vector<U>& v) {
    v.clear();
    r.begin_array("a sequence");
    while (r.next_element()) {
      U u{};
      Codec<U>::read(r, u);
      v.push_back(std::move(u));
    }
    r.end_array();
  }
  static void write(Writer& w, const std::vector<U>& v) {
    w.begin_array();
    for (const auto& u : v) Codec<U>::write(w, u);
    w.end_array();
  }
};
template <>
struct Codec<Value> {
  static void read(Reader& r, Value& v);
  static void write(Writer& w, const Value& v);
};

// Reads one whole body as T, keeping the parts of the error apart.
template <class T>
Result<T, Error> parse_detailed(std::string_view text) {
  try {
    Reader r(text);
    T v{};
    Codec<T>::read(r, v);
    r.finish();
    return v;
  } catch (const Error& e) {
    return err(e);
  }
}

// The same with the error as Error::text(): the message and its position.
template <class T>
Result<T> parse(std::string_view text) {
  auto r = parse_detailed<T>(text);
  if (!r) return err(r.error().text());
  return std::move(*r);
}

template <class T>
std::string write(const T& v) {
  Writer w;
  Codec<T>::write(w, v);
  return w.take();
}

template <class T>
std::string write_pretty(const T& v) {
  Writer w(true);
  Codec<T>::write(w, v);
  return w.take();
}

}  // namespace vesko::json
