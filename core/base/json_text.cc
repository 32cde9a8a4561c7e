/*
 * Turns JSON text into Value trees and writes such trees back as text without added whitespace.
 * parse drives a Scanner whose one cursor, index_, moves forward only: scan_value looks at the
 * next byte, picks the scalar or container routine and calls itself for nested values. Failures
 * are placed from the cursor, so whether a byte is consumed before or after a check decides the
 * reported column. The first failure ends the scan and may leave a partly built output. Containers
 * follow a fixed order of calls: enter, eat the bracket, next_member or next_element until false,
 * leave, then end_object or end_list.
 */
#include "core/base/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/base/decimal.h"
#include "core/base/field_errors.h"
#include "core/base/utf8.h"

namespace thandrosil::json {

std::string Failure::to_string() const {
  if (!placed()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// ---------------------------------------------------------------------------
// Value

Value Value::boolean(bool b) {
  // The emplace index selects the alternative of data_, here and in the factories below, so the
  // numbers 1 to 7 have to stay in step with the order in which data_ declares its alternatives.
  // Selecting by index also rules out an implicit conversion between bool, the integers and
  // double.
  Value v;
  v.data_.emplace<1>(b);
  return v;
}
Value Value::unsigned_integer(std::uint64_t u) {
  Value v;
  v.data_.emplace<2>(u);
  return v;
}
Value Value::signed_integer(std::int64_t i) {
  Value v;
  v.data_.emplace<3>(i);
  return v;
}
Value Value::floating(double f) {
  Value v;
  v.data_.emplace<4>(f);
  return v;
}
Value Value::string(std::string s) {
  Value v;
  v.data_.emplace<5>(std::move(s));
  return v;
}
Value Value::array(Array items) {
  Value v;
  v.data_.emplace<6>(std::move(items));
  return v;
}
Value Value::object(Object members) {
  Value v;
  v.data_.emplace<7>(std::move(members));
  return v;
}
// Carries over the kind that scan_number chose, so 1 stays Unsigned, -1 Signed and 1.0 Float even
// where the numeric values would agree.
Value Value::number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return unsigned_integer(n.u);
    case Number::Kind::Signed:
      return signed_integer(n.i);
    case Number::Kind::Float:
      break;
  }
  return floating(n.f);
}

// The kind takes part in the comparison: an Unsigned 1 and a Float 1.0 are not equal.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

// ---------------------------------------------------------------------------
// Scanner: positions

Scanner::Place Scanner::place_of(std::size_t i) const {
  std::string_view before = text_.substr(0, i);
  std::size_t last_lf = before.rfind('\n');
  std::size_t start_of_line = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < start_of_line; ++k) {
    if (before[k] == '\n') ++line;
  }
  return {line, i - start_of_line};
}

// Points at the byte consumed last, since index_ is already one past it. Use it after a byte was
// taken and found wrong.
Failure Scanner::error(std::string_view message) const {
  Place p = place_of(index_);
  return Failure{std::string(message), p.line, p.column};
}

// Points at the byte that was looked at but not consumed. The clamp keeps the place within the
// text when the cursor is at its end, where this gives the same place as error.
Failure Scanner::peek_error(std::string_view message) const {
  Place p = place_of(std::min(text_.size(), index_ + 1));
  return Failure{std::string(message), p.line, p.column};
}

// A place set deeper down is kept; only a failure that has none gets the cursor's.
Failure Scanner::place(Failure failure) const {
  if (failure.placed()) return failure;
  Place p = place_of(index_);
  failure.line = p.line;
  failure.column = p.column;
  return failure;
}

// Returns the next significant byte without consuming it, or -1 at the end. The cast to unsigned
// char keeps bytes from 0x80 up positive, so none of them can be mistaken for -1.
int Scanner::skip_whitespace() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Scanner: scalars

Scanned<> Scanner::scan_ident(std::string_view rest) {
  // The caller has consumed the first letter already, so "null" arrives here as "ull". The wrong
  // byte is consumed before the comparison, which puts the error on that byte.
  for (char expected : rest) {
    if (index_ >= text_.size()) return tl::unexpected(error(text::kEofInValue));
    char got = text_[index_++];
    if (got != expected) return tl::unexpected(error(text::kExpectedIdent));
  }
  return {};
}

namespace {

// Bytes that end a run of plain string content.
constexpr std::array<bool, 256> make_string_stops() {
  // Shared by scan_string and write_string: what must be escaped on writing is exactly what
  // interrupts a plain run on reading. Bytes from 0x80 up are not stops and pass through in both
  // directions.
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}
constexpr std::array<bool, 256> kStringStops = make_string_stops();

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Scanned<std::uint16_t> Scanner::hex_escape() {
  // A cut-off escape moves the cursor to the end, so the failure is reported there and not at the
  // escape.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return tl::unexpected(error(text::kEofInString));
  }
  int value = 0;
  bool ok = true;
  // All four digits are taken before a bad one is reported, so the error is placed at the fourth
  // byte whichever was wrong. "00e9" gives 14 * 16 + 9 = 233.
  for (int k = 0; k < 4; ++k) {
    int d = hex_digit(text_[index_ + k]);
    if (d < 0) ok = false;
    value = value * 16 + (d < 0 ? 0 : d);
  }
  index_ += 4;
  if (!ok) return tl::unexpected(error(text::kInvalidEscape));
  return static_cast<std::uint16_t>(value);
}

Scanned<> Scanner::unicode_escape(std::string& out) {
  auto first = hex_escape();
  if (!first) return tl::unexpected(first.error());
  std::uint32_t n = *first;
  // A trailing surrogate cannot come first; values outside the whole surrogate range are complete
  // code points and are appended as they are.
  if (n >= 0xDC00 && n <= 0xDFFF) return tl::unexpected(error(text::kLoneSurrogate));
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (index_ >= text_.size()) return tl::unexpected(error(text::kEofInString));
    bool match = text_[index_] == expected;
    ++index_;
    if (!match) return tl::unexpected(error(text::kEndOfHexEscape));
  }
  auto second = hex_escape();
  if (!second) return tl::unexpected(second.error());
  std::uint32_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return tl::unexpected(error(text::kLoneSurrogate));
  // Each half carries ten bits. D83D and DE00 give 0x3D << 10 = 0xF400, joined with 0x200 to
  // 0xF600, and adding 0x10000 yields 0x1F600.
  append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

Scanned<> Scanner::scan_string(std::string& out) {
  // Expects the opening quote to be consumed already. Plain runs are copied whole from start, and
  // only escapes are appended piece by piece; after an escape, start moves past it so that its
  // source text is not copied.
  out.clear();
  std::size_t start = index_;
  bool non_ascii = false;
  const std::size_t size = text_.size();
  const char* data = text_.data();
  while (true) {
    while (index_ < size && !kStringStops[static_cast<unsigned char>(data[index_])]) {
      non_ascii |= static_cast<unsigned char>(data[index_]) >= 0x80;
      ++index_;
    }
    if (index_ == size) return tl::unexpected(error(text::kEofInString));
    char c = data[index_];
    if (c == '"') {
      out.append(data + start, index_ - start);
      ++index_;
      // UTF-8 is checked once over the finished string, and only if a raw byte of 0x80 or more was
      // met, so ASCII strings skip the pass. The closing quote is consumed first, so the failure
      // is placed there and not at the bad byte.
      if (non_ascii && !is_valid_utf8(out)) return tl::unexpected(error(text::kInvalidCodePoint));
      return {};
    }
    if (c == '\\') {
      out.append(data + start, index_ - start);
      ++index_;
      if (index_ >= size) return tl::unexpected(error(text::kEofInString));
      char e = data[index_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto u = unicode_escape(out);
          if (!u) return u;
          break;
        }
        default:
          return tl::unexpected(error(text::kInvalidEscape));
      }
      start = index_;
      continue;
    }
    // Consuming the control byte makes the error point at it. A raw line feed is therefore
    // reported at column 0 of the following line.
    ++index_;
    return tl::unexpected(error(text::kControlCharacter));
  }
}

// The value of the number text [start, index_), which was checked already.
Scanned<double> Scanner::float_from_text(std::size_t start, bool positive) {
  // The text starts after any minus sign, which the caller has consumed; the sign is applied to
  // the result at the end, so "-0.0" keeps its negative zero.
  const char* first = text_.data() + start;
  const char* last = text_.data() + index_;
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Out of range either way: tell overflow (an error) from underflow (zero)
    // by the decimal magnitude of the first significant digit.
    long long magnitude = 0;
    bool seen_point = false;
    bool found = false;
    long long integer_digits = 0;
    long long leading_fraction_zeros = 0;
    const char* p = first;
    for (; p < last && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        seen_point = true;
        continue;
      }
      if (!found && *p != '0') found = true;
      if (!seen_point) {
        if (found) ++integer_digits;
      } else if (!found) {
        ++leading_fraction_zeros;
      }
    }
    // Reads the number as 0.d times a power of ten and takes that power. "1e400" has one integer
    // digit, and 1 + 400 > 0 means overflow; "0.001e-400" has two leading fraction zeros, and -2 -
    // 400 < 0 means underflow, which becomes zero.
    magnitude = integer_digits > 0 ? integer_digits : -leading_fraction_zeros;
    long long exponent = 0;
    if (p < last) {
      ++p;
      bool negative = false;
      if (p < last && (*p == '+' || *p == '-')) negative = *p++ == '-';
      for (; p < last; ++p) {
        // The exponent stops growing once it reaches 100000000000, so a long run of exponent
        // digits cannot overflow it. The remaining digits are still stepped over.
        if (exponent < 100000000000LL) exponent = exponent * 10 + (*p - '0');
      }
      if (negative) exponent = -exponent;
    }
    if (found && magnitude + exponent > 0) return tl::unexpected(error(text::kNumberOutOfRange));
    value = 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return tl::unexpected(error(text::kInvalidNumber));
  }
  if (std::isinf(value)) return tl::unexpected(error(text::kNumberOutOfRange));
  return positive ? value : -value;
}

Scanned<Number> Scanner::scan_number(bool positive) {
  // Expects a minus sign to be consumed already, with positive set to false for it. The text is
  // checked digit by digit and start is kept, because a float is converted from the whole text
  // again and not from significand.
  const std::size_t start = index_;
  if (index_ >= text_.size()) return tl::unexpected(error(text::kEofInValue));
  char c = text_[index_++];
  std::uint64_t significand = 0;
  bool is_float = false;
  auto at_digit = [&] { return index_ < text_.size() && text_[index_] >= '0' && text_[index_] <= '9'; };
  if (c == '0') {
    // A zero cannot be followed by another digit: "01" fails with the error on the "1", which is
    // not consumed.
    if (at_digit()) return tl::unexpected(peek_error(text::kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (at_digit()) {
      auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
      // Tests before multiplying, since the product could wrap. With the limit
      // 18446744073709551615, the prefix 1844674407370955161 still takes a final 5, while a final
      // 6 makes the number a float.
      if (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10)) {
        // Beyond the u64 range: the number is a float, whatever follows.
        is_float = true;
        while (at_digit()) ++index_;
        break;
      }
      ++index_;
      significand = significand * 10 + digit;
    }
  } else {
    return tl::unexpected(error(text::kInvalidNumber));
  }

  int next = peek();
  if (next == '.') {
    is_float = true;
    ++index_;
    if (!at_digit()) {
      return tl::unexpected(peek() >= 0 ? peek_error(text::kInvalidNumber) : peek_error(text::kEofInValue));
    }
    while (at_digit()) ++index_;
    next = peek();
  }
  if (next == 'e' || next == 'E') {
    is_float = true;
    ++index_;
    int s = peek();
    if (s == '+' || s == '-') ++index_;
    // The exponent needs at least one digit after its optional sign. The first one is consumed
    // before it is judged, hence error here, where the fraction above peeks and uses peek_error;
    // both point at the offending byte.
    if (index_ >= text_.size()) return tl::unexpected(error(text::kEofInValue));
    char d = text_[index_++];
    if (d < '0' || d > '9') return tl::unexpected(error(text::kInvalidNumber));
    while (at_digit()) ++index_;
  }

  Number n;
  if (is_float) {
    auto f = float_from_text(start, positive);
    if (!f) return tl::unexpected(f.error());
    n.kind = Number::Kind::Float;
    n.f = *f;
  } else if (positive) {
    n.kind = Number::Kind::Unsigned;
    n.u = significand;
  } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
    // -0 and integers below the i64 range are floats.
    n.kind = Number::Kind::Float;
    n.f = -static_cast<double>(significand);
  } else {
    n.kind = Number::Kind::Signed;
    // Negates in unsigned arithmetic, because 2^63 has no positive i64 counterpart to negate. 5
    // becomes 2^64 - 5, which converts to -5.
    n.i = static_cast<std::int64_t>(~significand + 1);
  }
  return n;
}

Failure Scanner::invalid_type_of_next(std::string_view expected) {
  // A scalar is consumed so that the type error lands after it and can quote its value; a list or
  // object is only peeked at, so the error lands before its bracket. A malformed scalar returns
  // its own scan failure instead of the type error.
  int c = skip_whitespace();
  auto described = [&](const FoundValue& found) { return error(invalid_type_message(found, expected)); };
  switch (c) {
    case 'n':
      eat();
      if (auto r = scan_ident("ull"); !r) return r.error();
      return described(FoundValue::null());
    case 't':
    case 'f':
      eat();
      if (auto r = scan_ident(c == 't' ? "rue" : "alse"); !r) return r.error();
      return described(FoundValue::boolean(c == 't'));
    case '"': {
      eat();
      std::string text;
      if (auto r = scan_string(text); !r) return r.error();
      return described(FoundValue::text(text));
    }
    case '[':
      return described(FoundValue::sequence());
    case '{':
      return described(FoundValue::map());
    default:
      break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    if (c == '-') eat();
    auto n = scan_number(c != '-');
    if (!n) return n.error();
    switch (n->kind) {
      case Number::Kind::Unsigned:
        return described(FoundValue::unsigned_integer(n->u));
      case Number::Kind::Signed:
        return described(FoundValue::signed_integer(n->i));
      case Number::Kind::Float:
        return described(FoundValue::floating(n->f));
    }
  }
  // The end of the text also arrives here, which is why scan_list tests for it first to report
  // kEofInValue.
  return peek_error(text::kExpectedValue);
}

// ---------------------------------------------------------------------------
// Scanner: structure

Scanned<> Scanner::enter() {
  // Runs before the bracket is eaten, so the error points at the bracket that goes too deep. With
  // 3 remaining, two nested levels open and the third fails. Each success needs a matching leave,
  // or siblings would use up the depth as if they were nested.
  if (--remaining_depth_ == 0) return tl::unexpected(peek_error(text::kRecursionLimit));
  return {};
}

Scanned<bool> Scanner::next_member(bool& first) {
  // True leaves the cursor on the key's opening quote, which the caller must eat before
  // scan_string; false leaves the closing brace for end_object. The caller starts with first as
  // true and passes the same variable each round.
  int c = skip_whitespace();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (c >= 0) {
    if (!first) return tl::unexpected(peek_error(text::kExpectedCommaOrBrace));
    // A comma directly after the opening brace also takes this branch and then fails below as a
    // key that is not a string.
    first = false;
  } else {
    return tl::unexpected(peek_error(text::kEofInObject));
  }
  if (c == '"') return true;
  if (c == '}') return tl::unexpected(peek_error(text::kTrailingComma));
  if (c >= 0) return tl::unexpected(peek_error(text::kKeyMustBeString));
  return tl::unexpected(peek_error(text::kEofInValue));
}

Scanned<> Scanner::member_colon() {
  // Consumes only the colon; whitespace before the value is left to the value's own scan.
  int c = skip_whitespace();
  if (c == ':') {
    eat();
    return {};
  }
  if (c >= 0) return tl::unexpected(peek_error(text::kExpectedColon));
  return tl::unexpected(peek_error(text::kEofInObject));
}

Scanned<> Scanner::end_object() {
  // After next_member gave false the brace is next and this succeeds. The other branches answer a
  // caller that stops before the members run out.
  int c = skip_whitespace();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return tl::unexpected(peek_error(text::kTrailingComma));
  if (c >= 0) return tl::unexpected(peek_error(text::kTrailingCharacters));
  return tl::unexpected(peek_error(text::kEofInObject));
}

Scanned<bool> Scanner::next_element(bool& first) {
  // Works as next_member does, but true leaves the cursor on the element's first byte without
  // judging it. "[,1]" therefore passes here, and scan_value rejects the comma as no value.
  int c = skip_whitespace();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (c >= 0) {
    if (!first) return tl::unexpected(peek_error(text::kExpectedCommaOrBracket));
    first = false;
  } else {
    return tl::unexpected(peek_error(text::kEofInList));
  }
  if (c == ']') return tl::unexpected(peek_error(text::kTrailingComma));
  if (c < 0) return tl::unexpected(peek_error(text::kEofInValue));
  return true;
}

Scanned<> Scanner::end_list() {
  int c = skip_whitespace();
  if (c == ']') {
    eat();
    return {};
  }
  // Reached when a caller takes fewer elements than the list holds. After two values of "[1,2,3]"
  // the comma is eaten and the error falls on the 3; for "[1,2,]" the bracket after the comma
  // makes it a trailing comma.
  if (c == ',') {
    eat();
    if (skip_whitespace() == ']') return tl::unexpected(peek_error(text::kTrailingComma));
    return tl::unexpected(peek_error(text::kTrailingCharacters));
  }
  if (c >= 0) return tl::unexpected(peek_error(text::kTrailingCharacters));
  return tl::unexpected(peek_error(text::kEofInList));
}

Scanned<> Scanner::end() {
  // Only whitespace may follow the value, so "1 2" fails at the 2.
  if (skip_whitespace() >= 0) return tl::unexpected(peek_error(text::kTrailingCharacters));
  return {};
}

Scanned<> Scanner::scan_value(Value& out) {
  int c = skip_whitespace();
  switch (c) {
    case -1:
      return tl::unexpected(peek_error(text::kEofInValue));
    case 'n': {
      eat();
      if (auto r = scan_ident("ull"); !r) return r;
      out = Value::null();
      return {};
    }
    case 't':
    case 'f': {
      eat();
      if (auto r = scan_ident(c == 't' ? "rue" : "alse"); !r) return r;
      out = Value::boolean(c == 't');
      return {};
    }
    case '-': {
      eat();
      auto n = scan_number(false);
      if (!n) return tl::unexpected(n.error());
      out = Value::number(*n);
      return {};
    }
    case '"': {
      eat();
      // The string is created in out first and then filled in place, so the scanned text needs no
      // move afterwards.
      out = Value::string({});
      return scan_string(out.as_string());
    }
    case '[': {
      if (auto r = enter(); !r) return r;
      eat();
      out = Value::array({});
      Array& items = out.as_array();
      bool first = true;
      while (true) {
        auto more = next_element(first);
        if (!more) return tl::unexpected(more.error());
        if (!*more) break;
        items.emplace_back();
        // The element is appended before it is scanned, and the recursive call writes straight
        // into it. The reference stays valid because this list does not grow until that call
        // returns. Recursion is bounded by enter.
        if (auto r = scan_value(items.back()); !r) return r;
      }
      leave();
      return end_list();
    }
    case '{': {
      if (auto r = enter(); !r) return r;
      eat();
      out = Value::object({});
      Object& members = out.as_object();
      bool first = true;
      while (true) {
        auto more = next_member(first);
        if (!more) return tl::unexpected(more.error());
        if (!*more) break;
        eat();
        // Members are kept in text order and a repeated key is stored again, not merged or
        // refused; rejecting duplicates is left to whoever reads the object.
        members.emplace_back();
        if (auto r = scan_string(members.back().key); !r) return r;
        if (auto r = member_colon(); !r) return r;
        if (auto r = scan_value(members.back().value); !r) return r;
      }
      leave();
      return end_object();
    }
    default:
      break;
  }
  if (c >= '0' && c <= '9') {
    auto n = scan_number(true);
    if (!n) return tl::unexpected(n.error());
    out = Value::number(*n);
    return {};
  }
  return tl::unexpected(peek_error(text::kExpectedValue));
}

Scanned<Value> parse(std::string_view text) {
  Scanner scanner(text);
  // The value is scanned first and the rest of the text checked afterwards, so a fault inside the
  // value is reported ahead of trailing characters.
  Value value;
  if (auto r = scanner.scan_value(value); !r) return tl::unexpected(r.error());
  if (auto r = scanner.end(); !r) return tl::unexpected(r.error());
  return value;
}

// ---------------------------------------------------------------------------
// Writing

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Ordinary bytes only lengthen the current run; a stop byte flushes the run and is replaced by
    // its escape. The final append after the loop writes what follows the last stop.
    if (!kStringStops[c]) continue;
    out.append(text.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + start, text.size() - start);
  out += '"';
}

void write_float(std::string& out, double value) {
  // JSON has no form for infinity or NaN, so they become null and read back as Null, not as a
  // Float.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += float_text(value);
}

void write_unsigned(std::string& out, std::uint64_t value) { append_decimal(out, value); }

void write_signed(std::string& out, std::int64_t value) {
  // The longest i64 text, -9223372036854775808, has 20 characters, so the conversion fits the
  // buffer and r.ec needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_value(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      write_bool(out, value.as_bool());
      return;
    case Value::Kind::Unsigned:
      write_unsigned(out, value.as_unsigned());
      return;
    case Value::Kind::Signed:
      write_signed(out, value.as_signed());
      return;
    case Value::Kind::Float:
      write_float(out, value.as_float());
      return;
    case Value::Kind::String:
      write_string(out, value.as_string());
      return;
    case Value::Kind::Array:
      // Passes itself as the element writer, so nested values recurse. No depth limit applies on
      // writing: the stack used follows the nesting of the value.
      write_list(out, value.as_array(), write_value);
      return;
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      // Members are written in stored order, repeated keys included; call sort_members first where
      // key order matters.
      for (const Member& m : value.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, m.key);
        out += ':';
        write_value(out, m.value);
      }
      out += '}';
      return;
    }
  }
}

void sort_members(Value& value) {
  // Sorts at every depth, but list elements keep their positions, since their order carries
  // meaning.
  if (value.kind() == Value::Kind::Array) {
    for (Value& item : value.as_array()) sort_members(item);
  } else if (value.kind() == Value::Kind::Object) {
    Object& members = value.as_object();
    for (Member& member : members) sort_members(member.value);
    // Keys compare by bytes, so "Z" comes before "a". The stable sort keeps members with equal
    // keys in their earlier order, which makes the result repeatable even with duplicates.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  }
}

}  // namespace thandrosil::json
