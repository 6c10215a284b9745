#pragma once

// Reading records from JSON, declared once per record.
//
// A record type declares its fields once, in declared order, by specialising `RecordTraits`:
//
//   struct FetchParams {
//     std::string url;
//     std::string method = "GET";                  // the default is the member's initialiser
//     std::map<std::string, std::string> headers;
//     std::optional<std::string> body;
//   };
//   template <> struct wendro::proto::json_read::RecordTraits<FetchParams> {
//     static constexpr std::string_view kName = "FetchParams";
//     static constexpr auto kFields = std::tuple{
//         required("url", &FetchParams::url),
//         defaulted("method", &FetchParams::method),
//         defaulted("headers", &FetchParams::headers),
//         defaulted("body", &FetchParams::body)};
//   };
//
// and is then read with `read_text<FetchParams>(text)` or `read_value<FetchParams>(value)`.
//
// Presence of a field:
//   required(name, member)   must be there, in an object and in the array form;
//   optional(name, member)   a std::optional member: absent or null gives none; the array form
//                            must still hold the element (null is fine);
//   defaulted(name, member)  absent keeps the member's initialiser, and the array form may leave
//                            it off at its end. On a std::optional member null gives none; on any
//                            other member null is refused like any value of the wrong type.
//   flatten(member)          a nested record read from the members no field names (the record
//                            then refuses the array form).
//
// Rules, the same from a text and from a value: an object is read member by member in the
// order met; a key no field names is skipped without a look at its value; the first value that
// doesn't fit ends the read with its fault; then the first missing required field in declared
// order gives "missing field `x`". An array holds the fields in declared order: ending before a
// field that may not be left off gives "invalid length {i}, expected struct {Name} with {k}
// elements"; elements left over give the source's extra-elements fault. Any other value gives
// "invalid type: {found}, expected struct {Name}". From a text, a field given twice in one
// object gives "duplicate field `x`", every fault ends with " at line L column C", nesting deeper
// than 127 gives "recursion limit exceeded" and anything after the value "trailing characters".
//
// Field types understood: std::string, bool, std::uint64_t ("u64"), std::uint32_t ("u32"),
// std::int32_t ("i32"), std::int64_t ("i64"), double ("f64", integers converted),
// nlohmann::json (any value), std::optional<T>, std::vector<T> ("a sequence"),
// std::map<std::string, T> ("a map"), std::pair<A, B> ("a tuple of size 2"), other records,
// and enumerations that specialise `EnumTraits` (read from a name, or from an object whose one
// member is named after it and holds null).

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "proto/json_source.hpp"

namespace wendro::proto::json_read {

/// Specialise for a record: `kName` ("FetchParams") and `kFields` (a tuple of field specs).
template <class R>
struct RecordTraits;

/// Specialise for an enumeration: `kName` and `kNames`, an array of {name, value} pairs in
/// declared order.
template <class E>
struct EnumTraits;

enum class Presence { kRequired, kOptional, kDefaulted };

template <class R, class M>
struct FieldSpec {
  std::string_view name;
  M R::*member;
  Presence presence;
};

template <class R, class M>
struct FlattenSpec {
  M R::*member;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class R, class M>
constexpr FieldSpec<R, M> required(std::string_view name, M R::*member) {
  return {name, member, Presence::kRequired};
}
template <class R, class M>
constexpr FieldSpec<R, M> optional(std::string_view name, M R::*member) {
  static_assert(IsOptional<M>::value, "an optional field is a std::optional member");
  return {name, member, Presence::kOptional};
}
template <class R, class M>
constexpr FieldSpec<R, M> defaulted(std::string_view name, M R::*member) {
  return {name, member, Presence::kDefaulted};
}
template <class R, class M>
constexpr FlattenSpec<R, M> flatten(M R::*member) {
  return {member};
}

template <class T>
concept Record = requires {
  RecordTraits<T>::kName;
  RecordTraits<T>::kFields;
};
template <class T>
concept Enumeration = std::is_enum_v<T> && requires { EnumTraits<T>::kNames; };

/// "struct Name with k elements" ("element" when k is 1).
std::string record_description(std::string_view name, std::size_t count);
/// "invalid type: {found}, expected {expected}"
std::string invalid_type(const Head& head, std::string_view expected);

template <class T>
struct Reader;

template <class T>
base::Status read_into(Source& source, Head head, T& out) {
  return Reader<T>::read(source, std::move(head), out);
}

namespace detail {

template <class F, std::size_t... I>
constexpr void for_each_index(std::index_sequence<I...>, F&& f) {
  (f(std::integral_constant<std::size_t, I>{}), ...);
}

template <class T>
struct IsFlatten : std::false_type {};
template <class R, class M>
struct IsFlatten<FlattenSpec<R, M>> : std::true_type {};

template <class Tuple>
constexpr bool has_flatten() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (IsFlatten<std::tuple_element_t<I, Tuple>>::value || ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class T, const char* kExpected>
struct IntegerReader {
  static base::Status read(Source& source, Head head, T& out) {
    using Limits = std::numeric_limits<T>;
    switch (head.kind) {
      case Head::Kind::kUnsigned:
        if (head.unsigned_value > static_cast<std::uint64_t>(Limits::max())) break;
        out = static_cast<T>(head.unsigned_value);
        return {};
      case Head::Kind::kSigned:
        if constexpr (std::is_signed_v<T>) {
          if (head.signed_value >= static_cast<std::int64_t>(Limits::min())) {
            out = static_cast<T>(head.signed_value);
            return {};
          }
        }
        break;
      default:
        return source.fault(invalid_type(head, kExpected));
    }
    return source.fault("invalid value: " + describe(head) + ", expected " + kExpected);
  }
};

inline constexpr char kU64[] = "u64";
inline constexpr char kU32[] = "u32";
inline constexpr char kI32[] = "i32";
inline constexpr char kI64[] = "i64";

}  // namespace detail

template <>
struct Reader<std::string> {
  static base::Status read(Source& source, Head head, std::string& out) {
    if (head.kind != Head::Kind::kString) return source.fault(invalid_type(head, "a string"));
    out = std::move(head.string);
    return {};
  }
};

template <>
struct Reader<bool> {
  static base::Status read(Source& source, Head head, bool& out) {
    if (head.kind != Head::Kind::kBool) return source.fault(invalid_type(head, "a boolean"));
    out = head.boolean;
    return {};
  }
};

template <>
struct Reader<std::uint64_t> : detail::IntegerReader<std::uint64_t, detail::kU64> {};
template <>
struct Reader<std::uint32_t> : detail::IntegerReader<std::uint32_t, detail::kU32> {};
template <>
struct Reader<std::int32_t> : detail::IntegerReader<std::int32_t, detail::kI32> {};
template <>
struct Reader<std::int64_t> : detail::IntegerReader<std::int64_t, detail::kI64> {};

template <>
struct Reader<double> {
  static base::Status read(Source& source, Head head, double& out) {
    switch (head.kind) {
      case Head::Kind::kUnsigned: out = static_cast<double>(head.unsigned_value); return {};
      case Head::Kind::kSigned: out = static_cast<double>(head.signed_value); return {};
      case Head::Kind::kFloat: out = head.float_value; return {};
      default: return source.fault(invalid_type(head, "f64"));
    }
  }
};

template <>
struct Reader<nlohmann::json> {
  static base::Status read(Source& source, Head head, nlohmann::json& out) {
    WENDRO_TRY_ASSIGN(out, source.take(std::move(head)));
    return {};
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static base::Status read(Source& source, Head head, std::optional<T>& out) {
    if (head.kind == Head::Kind::kNull) {
      out.reset();
      return {};
    }
    T value{};
    WENDRO_TRY(read_into(source, std::move(head), value));
    out = std::move(value);
    return {};
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static base::Status read(Source& source, Head head, std::vector<T>& out) {
    if (head.kind != Head::Kind::kArray) return source.fault(invalid_type(head, "a sequence"));
    out.clear();
    for (;;) {
      WENDRO_TRY_ASSIGN(bool more, source.next_element());
      if (!more) return {};
      WENDRO_TRY_ASSIGN(Head element, source.next());
      T value{};
      WENDRO_TRY(read_into(source, std::move(element), value));
      out.push_back(std::move(value));
    }
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  static base::Status read(Source& source, Head head, std::map<std::string, T>& out) {
    if (head.kind != Head::Kind::kObject) return source.fault(invalid_type(head, "a map"));
    out.clear();
    for (;;) {
      WENDRO_TRY_ASSIGN(std::optional<std::string> key, source.next_key());
      if (!key) return {};
      WENDRO_TRY_ASSIGN(Head member, source.next());
      T value{};
      WENDRO_TRY(read_into(source, std::move(member), value));
      out.insert_or_assign(std::move(*key), std::move(value));
    }
  }
};

template <class A, class B>
struct Reader<std::pair<A, B>> {
  static base::Status read(Source& source, Head head, std::pair<A, B>& out) {
    constexpr std::string_view kExpected = "a tuple of size 2";
    if (head.kind != Head::Kind::kArray) return source.fault(invalid_type(head, kExpected));
    for (std::size_t i = 0; i < 2; ++i) {
      WENDRO_TRY_ASSIGN(bool more, source.next_element());
      if (!more) {
        return source.fault("invalid length " + std::to_string(i) + ", expected " +
                            std::string(kExpected));
      }
      WENDRO_TRY_ASSIGN(Head element, source.next());
      if (i == 0) {
        WENDRO_TRY(read_into(source, std::move(element), out.first));
      } else {
        WENDRO_TRY(read_into(source, std::move(element), out.second));
      }
    }
    WENDRO_TRY_ASSIGN(bool extra, source.next_element());
    if (extra) return source.extra_elements();
    return {};
  }
};

template <Enumeration E>
struct Reader<E> {
  static base::Status read(Source& source, Head head, E& out) {
    if (head.kind == Head::Kind::kString) return by_name(source, head.string, out);
    if (head.kind != Head::Kind::kObject) {
      return source.fault(invalid_type(head, "string or map"));
    }
    const std::string kSingleKey = "invalid value: map, expected map with a single key";
    WENDRO_TRY_ASSIGN(std::optional<std::string> key, source.next_key());
    if (!key) return source.fault(kSingleKey);
    if (source.sees_duplicates()) {
      // A text is read as it streams: the name first, then its value, then the end.
      WENDRO_TRY(by_name(source, *key, out));
      WENDRO_TRY_ASSIGN(Head value, source.next());
      if (value.kind != Head::Kind::kNull) {
        return source.fault(invalid_type(value, "unit variant"));
      }
      WENDRO_TRY_ASSIGN(std::optional<std::string> another, source.next_key());
      if (another) return source.fault(kSingleKey);
      return {};
    }
    // A parsed value shows its size first: a second member is refused before the name is
    // looked up.
    WENDRO_TRY_ASSIGN(Head value, source.next());
    WENDRO_TRY(source.skip(value));
    WENDRO_TRY_ASSIGN(std::optional<std::string> another, source.next_key());
    if (another) return source.fault(kSingleKey);
    WENDRO_TRY(by_name(source, *key, out));
    if (value.kind != Head::Kind::kNull) return source.fault(invalid_type(value, "unit variant"));
    return {};
  }

 private:
  static base::Status by_name(Source& source, std::string_view name, E& out) {
    for (const auto& [known, value] : EnumTraits<E>::kNames) {
      if (known == name) {
        out = value;
        return {};
      }
    }
    std::string text = "unknown variant `" + std::string(name) + "`, expected one of ";
    bool first = true;
    for (const auto& entry : EnumTraits<E>::kNames) {
      if (!first) text += ", ";
      first = false;
      text += "`" + std::string(entry.first) + "`";
    }
    return source.fault(std::move(text));
  }
};

template <class R>
base::Result<R> read_value(const nlohmann::json& value);

template <Record R>
struct Reader<R> {
  static base::Status read(Source& source, Head head, R& out) {
    using Fields = std::remove_cvref_t<decltype(RecordTraits<R>::kFields)>;
    constexpr std::size_t kCount = std::tuple_size_v<Fields>;
    constexpr bool kFlatten = detail::has_flatten<Fields>();
    constexpr auto kIndexes = std::make_index_sequence<kCount>{};
    const auto& fields = RecordTraits<R>::kFields;
    const std::string_view name = RecordTraits<R>::kName;

    if (head.kind == Head::Kind::kObject) {
      std::array<bool, kCount> seen{};
      nlohmann::json rest = nlohmann::json::object();
      for (;;) {
        WENDRO_TRY_ASSIGN(std::optional<std::string> key, source.next_key());
        if (!key) break;
        bool matched = false;
        base::Status status;
        detail::for_each_index(kIndexes, [&](auto index) {
          constexpr std::size_t I = decltype(index)::value;
          const auto& field = std::get<I>(fields);
          if constexpr (!detail::IsFlatten<std::remove_cvref_t<decltype(field)>>::value) {
            if (matched || field.name != *key) return;
            matched = true;
            if (seen[I] && source.sees_duplicates()) {
              status = source.fault("duplicate field `" + *key + "`");
              return;
            }
            seen[I] = true;
            auto member = source.next();
            if (!member) {
              status = std::move(member).error();
              return;
            }
            status = read_into(source, std::move(member).value(), out.*(field.member));
          }
        });
        WENDRO_TRY(std::move(status));
        if (matched) continue;
        WENDRO_TRY_ASSIGN(Head member, source.next());
        if constexpr (kFlatten) {
          WENDRO_TRY_ASSIGN(rest[*key], source.take(std::move(member)));
        } else {
          WENDRO_TRY(source.skip(member));
        }
      }
      std::optional<std::string_view> missing;
      detail::for_each_index(kIndexes, [&](auto index) {
        constexpr std::size_t I = decltype(index)::value;
        const auto& field = std::get<I>(fields);
        if constexpr (!detail::IsFlatten<std::remove_cvref_t<decltype(field)>>::value) {
          if (!missing && !seen[I] && field.presence == Presence::kRequired) missing = field.name;
        }
      });
      if (missing) return source.fault("missing field `" + std::string(*missing) + "`");
      if constexpr (kFlatten) {
        base::Status status;
        detail::for_each_index(kIndexes, [&](auto index) {
          const auto& field = std::get<decltype(index)::value>(fields);
          if constexpr (detail::IsFlatten<std::remove_cvref_t<decltype(field)>>::value) {
            using Nested = std::remove_cvref_t<decltype(out.*(field.member))>;
            if (!status) return;
            auto nested = read_value<Nested>(rest);
            if (!nested) {
              status = source.fault(nested.error().message());
              return;
            }
            out.*(field.member) = std::move(nested).value();
          }
        });
        WENDRO_TRY(std::move(status));
      }
      return {};
    }

    if (head.kind == Head::Kind::kArray && !kFlatten) {
      bool ended = false;
      std::optional<std::size_t> missing;
      base::Status status;
      detail::for_each_index(kIndexes, [&](auto index) {
        constexpr std::size_t I = decltype(index)::value;
        const auto& field = std::get<I>(fields);
        if constexpr (!detail::IsFlatten<std::remove_cvref_t<decltype(field)>>::value) {
          if (!status || missing) return;
          if (!ended) {
            auto more = source.next_element();
            if (!more) {
              status = std::move(more).error();
              return;
            }
            ended = !more.value();
          }
          if (ended) {
            if (field.presence != Presence::kDefaulted) missing = I;
            return;
          }
          auto element = source.next();
          if (!element) {
            status = std::move(element).error();
            return;
          }
          status = read_into(source, std::move(element).value(), out.*(field.member));
        }
      });
      WENDRO_TRY(std::move(status));
      if (missing) {
        return source.fault("invalid length " + std::to_string(*missing) + ", expected " +
                            record_description(name, kCount));
      }
      if (!ended) {
        WENDRO_TRY_ASSIGN(bool extra, source.next_element());
        if (extra) return source.extra_elements();
      }
      return {};
    }

    return source.fault(invalid_type(head, "struct " + std::string(name)));
  }
};

/// Reads a T from one JSON text (the faults carry their position).
template <class T>
base::Result<T> read_text(std::string_view text) {
  TextSource source(text);
  WENDRO_TRY_ASSIGN(Head head, source.next());
  T out{};
  WENDRO_TRY(read_into(source, std::move(head), out));
  WENDRO_TRY(source.finish());
  return out;
}

/// Reads a T from a JSON value already parsed (the faults carry no position).
template <class T>
base::Result<T> read_value(const nlohmann::json& value) {
  ValueSource source(value);
  WENDRO_TRY_ASSIGN(Head head, source.next());
  T out{};
  WENDRO_TRY(read_into(source, std::move(head), out));
  return out;
}

}  // namespace wendro::proto::json_read
