/*
 * Turns configuration text into a JSON value, or into a failure text with exact wording and place.
 * A parser pulls one token at a time from a lexer and keeps its own stacks in place of recursion,
 * so deep nesting in the text does not use up the call stack. The lexer reuses its buffers from
 * token to token, which makes the order of calls between the two matter. Past the nesting limit
 * the parser drops what it built but reads on to the end. A last step looks for a zero byte, which
 * the lexer takes for the end of the text.
 */
#include "core/config/config_json_reader.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/config/config_tree.h"

namespace thandrosil::config_text {

namespace {

// Uninitialized also tells syntax_failure that nothing particular was expected; LiteralOrValue is
// not produced by the lexer and serves as the expected part of a message.
enum class FormToken : std::uint8_t {
  Uninitialized,
  True,
  False,
  Null,
  String,
  Unsigned,
  Integer,
  Float,
  BeginArray,
  BeginObject,
  EndArray,
  EndObject,
  NameSeparator,
  ValueSeparator,
  ParseError,
  EndOfInput,
  LiteralOrValue,
};

std::string_view form_token_name(FormToken token) {
  switch (token) {
    case FormToken::Uninitialized: return "<uninitialized>";
    case FormToken::True: return "true literal";
    case FormToken::False: return "false literal";
    case FormToken::Null: return "null literal";
    case FormToken::String: return "string literal";
    case FormToken::Unsigned:
    case FormToken::Integer:
    case FormToken::Float: return "number literal";
    case FormToken::BeginArray: return "'['";
    case FormToken::BeginObject: return "'{'";
    case FormToken::EndArray: return "']'";
    case FormToken::EndObject: return "'}'";
    case FormToken::NameSeparator: return "':'";
    case FormToken::ValueSeparator: return "','";
    case FormToken::ParseError: return "<parse error>";
    case FormToken::EndOfInput: return "end of input";
    case FormToken::LiteralOrValue: return "'[', '{', or a literal";
  }
  return "unknown token";
}

// The names the control-character failure gives the bytes 0x00-0x1F, and how
// else they may be written.
constexpr std::string_view kControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT", "LF",  "VT",  "FF", "CR", "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"};

// byte indexes kControlNames, so it must lie in 0 to 31; 0x0A yields U+000A (LF) and the short
// escape with n as a second way to write it.
std::string control_character_message(int byte) {
  std::string out = fmt::format("invalid string: control character U+{:04X} ({}) must be escaped to \\u{:04X}", byte,
                                kControlNames[byte], byte);
  switch (byte) {
    case 0x08: return out + " or \\b";
    case 0x09: return out + " or \\t";
    case 0x0A: return out + " or \\n";
    case 0x0C: return out + " or \\f";
    case 0x0D: return out + " or \\r";
    default: return out;
  }
}

// Lies outside the 0 to 255 that get() makes of a real byte, so a 0xFF in the text is not taken
// for the end.
constexpr int kEndOfText = -1;

// Splits the text into tokens. Every failure text quotes the bytes read since
// the last string or number began ("last read"), and the place counts the
// bytes read, one put back after a number included; so the reading below
// keeps the exact sequence of reads and put-backs the wording depends on.
class FormLexer {
 public:
  explicit FormLexer(std::string_view text) : text_(text) {}

  FormToken scan() {
    // True for the first call alone: the probe for the mark puts an ordinary first byte back, and
    // a finished scan leaves at least one byte counted.
    if (total_ == 0 && !skip_byte_order_mark()) {
      message_ = "invalid BOM; must be 0xEF 0xBB 0xBF if given";
      return FormToken::ParseError;
    }
    do {
      get();
    } while (current_ == ' ' || current_ == '\t' || current_ == '\n' || current_ == '\r');
    switch (current_) {
      case '[': return FormToken::BeginArray;
      case ']': return FormToken::EndArray;
      case '{': return FormToken::BeginObject;
      case '}': return FormToken::EndObject;
      case ':': return FormToken::NameSeparator;
      case ',': return FormToken::ValueSeparator;
      case 't': return scan_literal("true", FormToken::True);
      case 'f': return scan_literal("false", FormToken::False);
      case 'n': return scan_literal("null", FormToken::Null);
      case '"': return scan_string();
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return scan_number();
      // A zero byte counts as the end here; read_config_json_text looks for one afterwards.
      case '\0':
      case kEndOfText: return FormToken::EndOfInput;
      default: message_ = "invalid literal"; return FormToken::ParseError;
    }
  }

  // "parse error at line {}, column {}" as the failures place it.
  std::string place() const { return fmt::format("at line {}, column {}", lines_ + 1, line_bytes_); }

  // The bytes read for the current token, control bytes as <U+00XX>.
  std::string token_text() const {
    std::string out;
    for (char c : token_) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x1F) {
        out += fmt::format("<U+{:04X}>", byte);
      } else {
        out += c;
      }
    }
    return out;
  }

  std::string_view message() const { return message_; }
  std::string& buffer() { return buffer_; }
  // This and the next two hold a fresh value only right after scan() returned the matching token
  // kind.
  std::uint64_t unsigned_value() const { return unsigned_; }
  std::int64_t integer_value() const { return integer_; }
  double float_value() const { return float_; }

 private:
  int get() {
    // Counted at the end of the text too, so the failure for a lone [ is placed at column 2.
    ++total_;
    ++line_bytes_;
    // The byte put back is still in current_; it is only counted and quoted again, while next_
    // stays where it is.
    if (put_back_) {
      put_back_ = false;
    } else {
      current_ = next_ < text_.size() ? static_cast<unsigned char>(text_[next_++]) : kEndOfText;
    }
    if (current_ != kEndOfText) token_.push_back(static_cast<char>(current_));
    if (current_ == '\n') {
      ++lines_;
      line_bytes_ = 0;
    }
    return current_;
  }

  void unget() {
    put_back_ = true;
    --total_;
    // Zero means the byte was a newline, so the line count steps back; reading the newline again
    // restores both counters.
    if (line_bytes_ == 0) {
      if (lines_ > 0) --lines_;
    } else {
      --line_bytes_;
    }
    if (current_ != kEndOfText) token_.pop_back();
  }

  void reset() {
    buffer_.clear();
    token_.clear();
    // The opening quote or the number's first character was read before the reset and must head
    // the quoted text.
    token_.push_back(static_cast<char>(current_));
  }

  void add(int c) { buffer_.push_back(static_cast<char>(c)); }

  bool skip_byte_order_mark() {
    if (get() == 0xEF) return get() == 0xBB && get() == 0xBF;
    unget();
    return true;
  }

  FormToken scan_literal(std::string_view literal, FormToken token) {
    // Starts at 1 because scan() matched the first byte. What follows the word is not checked:
    // truex gives True here, and the x fails as the next token.
    for (std::size_t i = 1; i < literal.size(); ++i) {
      if (get() != static_cast<unsigned char>(literal[i])) {
        message_ = "invalid literal";
        return FormToken::ParseError;
      }
    }
    return token;
  }

  // Four hex digits after "\u", or -1.
  int codepoint() {
    int value = 0;
    for (const int shift : {12, 8, 4, 0}) {
      get();
      if (current_ >= '0' && current_ <= '9') {
        value += (current_ - 0x30) << shift;
      } else if (current_ >= 'A' && current_ <= 'F') {
        // 0x37 is 'A' - 10 and 0x57 below is 'a' - 10, so the digits 00E9 sum to 14 × 16 + 9 =
        // 233.
        value += (current_ - 0x37) << shift;
      } else if (current_ >= 'a' && current_ <= 'f') {
        value += (current_ - 0x57) << shift;
      } else {
        return -1;
      }
    }
    return value;
  }

  // Takes the current byte and one more byte in each range (pairs of bounds).
  bool next_bytes_in(std::initializer_list<int> ranges) {
    add(current_);
    // Steps by two, so the list must hold whole pairs; a byte is stored only after its range
    // check.
    for (auto range = ranges.begin(); range != ranges.end(); range += 2) {
      get();
      if (range[0] <= current_ && current_ <= range[1]) {
        add(current_);
      } else {
        message_ = "invalid string: ill-formed UTF-8 byte";
        return false;
      }
    }
    return true;
  }

  // 0xE9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. Surrogates do not arrive here, as
  // escape() joins or refuses them.
  void add_utf8(int codepoint) {
    const auto c = static_cast<unsigned>(codepoint);
    if (c < 0x80) {
      add(static_cast<int>(c));
    } else if (c <= 0x7FF) {
      add(static_cast<int>(0xC0u | (c >> 6u)));
      add(static_cast<int>(0x80u | (c & 0x3Fu)));
    } else if (c <= 0xFFFF) {
      add(static_cast<int>(0xE0u | (c >> 12u)));
      add(static_cast<int>(0x80u | ((c >> 6u) & 0x3Fu)));
      add(static_cast<int>(0x80u | (c & 0x3Fu)));
    } else {
      add(static_cast<int>(0xF0u | (c >> 18u)));
      add(static_cast<int>(0x80u | ((c >> 12u) & 0x3Fu)));
      add(static_cast<int>(0x80u | ((c >> 6u) & 0x3Fu)));
      add(static_cast<int>(0x80u | (c & 0x3Fu)));
    }
  }

  bool escape() {
    switch (get()) {
      case '"': add('"'); return true;
      case '\\': add('\\'); return true;
      case '/': add('/'); return true;
      case 'b': add('\b'); return true;
      case 'f': add('\f'); return true;
      case 'n': add('\n'); return true;
      case 'r': add('\r'); return true;
      case 't': add('\t'); return true;
      case 'u': break;
      default: message_ = "invalid string: forbidden character after backslash"; return false;
    }
    constexpr std::string_view kHexDigits = "invalid string: '\\u' must be followed by 4 hex digits";
    constexpr std::string_view kUnpairedHigh =
        "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
    const int first = codepoint();
    int value = first;
    if (first == -1) {
      message_ = kHexDigits;
      return false;
    }
    if (0xD800 <= first && first <= 0xDBFF) {
      if (!(get() == '\\' && get() == 'u')) {
        message_ = kUnpairedHigh;
        return false;
      }
      const int second = codepoint();
      if (second == -1) {
        message_ = kHexDigits;
        return false;
      }
      if (!(0xDC00 <= second && second <= 0xDFFF)) {
        message_ = kUnpairedHigh;
        return false;
      }
      // Ten bits from each half, placed above the 16-bit range: D83D DE00 gives 0xF400 + 0x200 +
      // 0x10000 = 0x1F600.
      value = ((first - 0xD800) << 10) + (second - 0xDC00) + 0x10000;
    } else if (0xDC00 <= first && first <= 0xDFFF) {
      message_ = "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
      return false;
    }
    add_utf8(value);
    return true;
  }

  FormToken scan_string() {
    reset();
    while (true) {
      const int c = get();
      if (c == kEndOfText) {
        message_ = "invalid string: missing closing quote";
        return FormToken::ParseError;
      }
      if (c == '"') return FormToken::String;
      if (c == '\\') {
        if (!escape()) return FormToken::ParseError;
        continue;
      }
      // The end of the text, -1, was handled above; it would otherwise land here and index the
      // name table out of range.
      if (c < 0x20) {
        // message_ is only a view, so the composed text needs a member that outlives this call.
        control_message_ = control_character_message(c);
        message_ = control_message_;
        return FormToken::ParseError;
      }
      bool ok = true;
      // The bounds on the second byte do the work: 0xE0 and 0xF0 raise the lower one against
      // overlong forms, 0xED stops at 0x9F to keep out surrogates, and 0xF4 stops at 0x8F to end
      // at U+10FFFF. Lead bytes 0xC0, 0xC1 and those above 0xF4, like stray continuation bytes,
      // reach the last branch.
      if (c < 0x80) {
        add(c);
      } else if (c >= 0xC2 && c <= 0xDF) {
        ok = next_bytes_in({0x80, 0xBF});
      } else if (c == 0xE0) {
        ok = next_bytes_in({0xA0, 0xBF, 0x80, 0xBF});
      } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        ok = next_bytes_in({0x80, 0xBF, 0x80, 0xBF});
      } else if (c == 0xED) {
        ok = next_bytes_in({0x80, 0x9F, 0x80, 0xBF});
      } else if (c == 0xF0) {
        ok = next_bytes_in({0x90, 0xBF, 0x80, 0xBF, 0x80, 0xBF});
      } else if (c >= 0xF1 && c <= 0xF3) {
        ok = next_bytes_in({0x80, 0xBF, 0x80, 0xBF, 0x80, 0xBF});
      } else if (c == 0xF4) {
        ok = next_bytes_in({0x80, 0x8F, 0x80, 0xBF, 0x80, 0xBF});
      } else {
        message_ = "invalid string: ill-formed UTF-8 byte";
        ok = false;
      }
      if (!ok) return FormToken::ParseError;
    }
  }

  static bool is_digit(int c) { return c >= '0' && c <= '9'; }

  // Gathers the characters in buffer_ for the C library and settles the type on the way: a minus
  // gives Integer, a point or an exponent gives Float. An integer too large for its type ends as
  // Float too.
  FormToken scan_number() {
    reset();
    FormToken type = FormToken::Unsigned;
    add(current_);
    // The states of the number grammar: after the sign, the integer part, the
    // point, the fraction, the exponent mark, the exponent sign, the exponent.
    int c = current_;
    if (c == '-') {
      type = FormToken::Integer;
      c = get();
      if (!is_digit(c)) {
        message_ = "invalid number; expected digit after '-'";
        return FormToken::ParseError;
      }
      add(c);
    }
    // A leading 0 takes no further digit, so 01 yields the number 0 and then a second number,
    // which the parser refuses.
    if (c != '0') {
      while (is_digit(c = get())) add(c);
    } else {
      c = get();
    }
    if (c == '.') {
      add(decimal_point());
      type = FormToken::Float;
      c = get();
      if (!is_digit(c)) {
        message_ = "invalid number; expected digit after '.'";
        return FormToken::ParseError;
      }
      add(c);
      while (is_digit(c = get())) add(c);
    }
    if (c == 'e' || c == 'E') {
      add(c);
      type = FormToken::Float;
      c = get();
      if (c == '+' || c == '-') {
        add(c);
        c = get();
        if (!is_digit(c)) {
          message_ = "invalid number; expected digit after exponent sign";
          return FormToken::ParseError;
        }
      } else if (!is_digit(c)) {
        message_ = "invalid number; expected '+', '-', or digit after exponent";
        return FormToken::ParseError;
      }
      add(c);
      while (is_digit(c = get())) add(c);
    }
    // The reads above stop one byte past the number; that byte belongs to the next token and must
    // not appear in the quoted text.
    unget();

    // strtoull and strtoll report overflow through errno and do not clear it on success, so an old
    // value would be taken for a failure.
    errno = 0;
    if (type == FormToken::Unsigned) {
      const unsigned long long x = std::strtoull(buffer_.c_str(), nullptr, 10);
      // 18446744073709551616, one above the largest unsigned value, fails this test and goes on to
      // strtod as a Float.
      if (errno == 0) {
        unsigned_ = x;
        return FormToken::Unsigned;
      }
    } else if (type == FormToken::Integer) {
      const long long x = std::strtoll(buffer_.c_str(), nullptr, 10);
      if (errno == 0) {
        integer_ = x;
        return FormToken::Integer;
      }
    }
    // Fractions, exponents and integers out of both ranges; the point was
    // written as the locale's own so the C library reads it.
    float_ = std::strtod(buffer_.c_str(), nullptr);
    // May be infinite, as for 1e999; parse_value refuses that.
    return FormToken::Float;
  }

  static char decimal_point() {
    const std::lconv* conventions = std::localeconv();
    return conventions == nullptr || conventions->decimal_point == nullptr ? '.' : *conventions->decimal_point;
  }

  std::string_view text_;
  std::size_t next_ = 0;
  int current_ = kEndOfText;
  bool put_back_ = false;
  std::size_t total_ = 0;
  std::size_t line_bytes_ = 0;
  std::size_t lines_ = 0;
  std::string token_;
  std::string buffer_;
  // Points to a string literal or to control_message_, so it must not outlive the lexer.
  std::string_view message_;
  std::string control_message_;
  std::uint64_t unsigned_ = 0;
  std::int64_t integer_ = 0;
  double float_ = 0;
};

// Reads tokens into a value without recursion: `open` holds, for each array
// (true) or object (false) being read, its kind; the values are built only
// while the nesting stays within the limit, the rest of a deeper text is
// read for its syntax alone.
class FormParser {
 public:
  explicit FormParser(std::string_view text) : lexer_(text) {}

  TextResult<json::Value> parse() {
    // parse_value works from the token in last_, so the first one must be read before it.
    next();
    if (auto failed = parse_value()) return tl::unexpected(std::move(*failed));
    if (next() != FormToken::EndOfInput) return tl::unexpected(syntax_failure(FormToken::EndOfInput, "value"));
    // Checked last, so a text both too deep and malformed is reported as malformed.
    if (!building_) return tl::unexpected(std::string(kTooDeep));
    return std::move(root_);
  }

 private:
  struct Frame {
    json::Value value;
    // The name read for the member whose value comes next; emit() moves it out.
    std::string key;
  };

  FormToken next() { return last_ = lexer_.scan(); }

  std::string syntax_failure(FormToken expected, std::string_view context) {
    std::string out = fmt::format("[json.exception.parse_error.101] parse error {}: syntax error while parsing {} - ",
                                  lexer_.place(), context);
    if (last_ == FormToken::ParseError) {
      out += fmt::format("{}; last read: '{}'", lexer_.message(), lexer_.token_text());
    } else {
      out += fmt::format("unexpected {}", form_token_name(last_));
    }
    if (expected != FormToken::Uninitialized) out += fmt::format("; expected {}", form_token_name(expected));
    return out;
  }

  // A container opens at the depth `open_.size() + 1`.
  void open(bool array) {
    open_.push_back(array);
    if (building_ && open_.size() > static_cast<std::size_t>(kMaxNesting)) {
      // This is final: building_ is not set again, and close(), key() and emit() no longer touch
      // frames_, which may therefore be emptied at once.
      building_ = false;
      frames_.clear();
    }
    if (building_) frames_.push_back(Frame{array ? json::Value::array({}) : json::Value::object({}), {}});
  }

  void close() {
    open_.pop_back();
    if (!building_) return;
    json::Value value = std::move(frames_.back().value);
    // The frame must be gone before emit(), which attaches the value to the frame on top, now the
    // parent's, or makes it the root when none is left.
    frames_.pop_back();
    if (value.kind() == json::Value::Kind::Object) order_members(value.as_object());
    emit(std::move(value));
  }

  void key(std::string key) {
    if (building_) frames_.back().key = std::move(key);
  }

  void emit(json::Value value) {
    if (!building_) return;
    if (frames_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& top = frames_.back();
    if (top.value.kind() == json::Value::Kind::Array) {
      top.value.as_array().push_back(std::move(value));
      return;
    }
    top.value.as_object().push_back(json::Member{std::move(top.key), std::move(value)});
  }

  // Puts an object's members in byte order of their keys, keeping of each
  // repeated key the value given last.
  static void order_members(json::Object& members) {
    // Stability keeps equal keys in the order of the text, so the last of a run is the one given
    // last. a=1, b=2, a=3 sorts to a=1, a=3, b=2; the loop below skips the first and keeps two
    // members.
    std::stable_sort(members.begin(), members.end(),
                     [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
      // kept does not pass i, so no member is overwritten before it was compared; the test avoids
      // moving a member onto itself.
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
    members.resize(kept);
  }

  // A key and its colon in an object whose '{' or ',' was read; the next
  // token is read after the colon.
  std::optional<std::string> member_key() {
    if (last_ != FormToken::String) return syntax_failure(FormToken::String, "object key");
    // Must come before the value's token is read, because a string or number there overwrites the
    // buffer.
    key(std::move(lexer_.buffer()));
    if (next() != FormToken::NameSeparator) return syntax_failure(FormToken::NameSeparator, "object separator");
    next();
    return std::nullopt;
  }

  // The value that starts with the last token read, and everything nested in
  // it; the last token read is then its last.
  std::optional<std::string> parse_value() {
    // Set when a closing bracket below ends a container: its value is complete, so the next round
    // skips the switch and looks at what follows in the parent. In [[1]] the inner ] sets it, the
    // next round reads the outer ], and the round after finds open_ empty and returns.
    bool after_value = false;
    while (true) {
      if (!after_value) {
        switch (last_) {
          case FormToken::BeginObject:
            open(false);
            // An empty object is settled here; member_key insists on a key, so the } after the
            // comma in {"a":1,} fails.
            if (next() == FormToken::EndObject) {
              close();
              break;
            }
            if (auto failed = member_key()) return failed;
            continue;
          case FormToken::BeginArray:
            open(true);
            if (next() == FormToken::EndArray) {
              close();
              break;
            }
            continue;
          case FormToken::Float: {
            const double value = lexer_.float_value();
            // Refused even when nothing is being built any more, since the check comes before
            // emit().
            if (!std::isfinite(value)) {
              return fmt::format("[json.exception.out_of_range.406] number overflow parsing '{}'", lexer_.token_text());
            }
            emit(json::Value::floating(value));
            break;
          }
          case FormToken::False: emit(json::Value::boolean(false)); break;
          case FormToken::True: emit(json::Value::boolean(true)); break;
          case FormToken::Null: emit(json::Value::null()); break;
          case FormToken::Integer: emit(json::Value::signed_integer(lexer_.integer_value())); break;
          case FormToken::Unsigned: emit(json::Value::unsigned_integer(lexer_.unsigned_value())); break;
          case FormToken::String: emit(json::Value::string(std::move(lexer_.buffer()))); break;
          case FormToken::ParseError: return syntax_failure(FormToken::Uninitialized, "value");
          default: return syntax_failure(FormToken::LiteralOrValue, "value");
        }
      }
      after_value = false;
      // With no container left the outermost value is complete; the token after it is left for
      // parse() to read.
      if (open_.empty()) return std::nullopt;
      if (open_.back()) {
        if (next() == FormToken::ValueSeparator) {
          next();
          continue;
        }
        if (last_ != FormToken::EndArray) return syntax_failure(FormToken::EndArray, "array");
        close();
        after_value = true;
        continue;
      }
      if (next() == FormToken::ValueSeparator) {
        next();
        if (auto failed = member_key()) return failed;
        continue;
      }
      if (last_ != FormToken::EndObject) return syntax_failure(FormToken::EndObject, "object");
      close();
      after_value = true;
    }
  }

  FormLexer lexer_;
  FormToken last_ = FormToken::Uninitialized;
  std::vector<bool> open_;
  // Has one entry per open_ entry while building_ holds, and is empty after that.
  std::vector<Frame> frames_;
  bool building_ = true;
  json::Value root_;
};

}  // namespace

TextResult<json::Value> read_config_json_text(std::string_view text) {
  auto value = FormParser(text).parse();
  if (!value) return value;
  // A NUL byte between tokens ends the value (inside a string it is refused),
  // so in a text read whole it is text after the value, refused as such.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const std::size_t line_start = text.rfind('\n', nul) + 1;  // npos + 1 is 0
    const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
    return tl::unexpected(
        fmt::format("[json.exception.parse_error.101] parse error at line {}, column {}: syntax "
                    "error while parsing value - invalid literal; last read: '<U+0000>'; expected "
                    "end of input",
                    line, nul - line_start + 1));
  }
  return value;
}

// levels is the number of nested containers allowed: [[1]] exceeds 1 but not 2, and at 0 even an
// empty array is too deep. The recursion stops when levels runs out, so a nonnegative levels
// bounds the call depth however deep the value is.
bool nested_deeper_than(const json::Value& value, int levels) {
  const auto kind = value.kind();
  if (kind != json::Value::Kind::Array && kind != json::Value::Kind::Object) return false;
  if (levels == 0) return true;
  if (kind == json::Value::Kind::Array) {
    for (const json::Value& child : value.as_array()) {
      if (nested_deeper_than(child, levels - 1)) return true;
    }
  } else {
    for (const json::Member& child : value.as_object()) {
      if (nested_deeper_than(child.value, levels - 1)) return true;
    }
  }
  return false;
}

}  // namespace thandrosil::config_text
