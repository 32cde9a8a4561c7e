#include "fuzz/mutator.h"

#include <algorithm>
#include <array>

namespace thandrosil::fuzz {

namespace {

using namespace std::string_view_literals;

// Words that trip readers of any text format: structure, escapes, numbers at
// the edges of their types, and every shape of UTF-8 (valid, overlong,
// surrogate, truncated, white space outside ASCII, a byte-order mark).
constexpr std::array kSharedTokens = {
    "\""sv,
    "'"sv,
    "\\"sv,
    "\\u"sv,
    "\\ud800"sv,
    "\\u0000"sv,
    "{"sv,
    "}"sv,
    "["sv,
    "]"sv,
    "("sv,
    ")"sv,
    ","sv,
    ":"sv,
    "="sv,
    "+"sv,
    "-"sv,
    "."sv,
    "/"sv,
    "#"sv,
    ";"sv,
    " "sv,
    "\t"sv,
    "\n"sv,
    "\r\n"sv,
    "\r"sv,
    std::string_view("\0", 1),
    "0"sv,
    "1"sv,
    "-1"sv,
    "+0"sv,
    "1e400"sv,
    "-0.0"sv,
    "nan"sv,
    "inf"sv,
    "-inf"sv,
    "0x1F"sv,
    "255"sv,
    "256"sv,
    "65536"sv,
    "2147483648"sv,
    "4294967295"sv,
    "4294967296"sv,
    "9223372036854775807"sv,
    "9223372036854775808"sv,
    "18446744073709551615"sv,
    "18446744073709551616"sv,
    "99999999999999999999999"sv,
    "null"sv,
    "true"sv,
    "false"sv,
    "\xc3\xa9"sv,
    "\xe2\x80\x94"sv,
    "\xf0\x9f\x98\x80"sv,
    "\xe2\x99\x9e"sv,
    "\xc2\xa0"sv,
    "\xe3\x80\x80"sv,
    "\xe2\x80\xa8"sv,
    "\xef\xbb\xbf"sv,
    "\xc3"sv,
    "\xe2\x80"sv,
    "\xc0\xaf"sv,
    "\xed\xa0\x80"sv,
    "\xf4\x90\x80\x80"sv,
    "\xff"sv,
    "\x80"sv,
};

}  // namespace

Mutator::Mutator(std::uint64_t seed, std::span<const std::string_view> tokens, std::size_t max_size)
    : rng_(seed), tokens_(tokens), max_size_(max_size) {}

std::string_view Mutator::token() {
  if (!tokens_.empty() && below(2) == 0) return tokens_[below(tokens_.size())];
  return kSharedTokens[below(kSharedTokens.size())];
}

std::string Mutator::mutate(std::string_view input, std::span<const std::string> others) {
  std::string data(input);
  const std::size_t steps = 1 + below(below(4) == 0 ? 8 : 2);
  for (std::size_t i = 0; i < steps; ++i) step(data, others);
  if (data.size() > max_size_) data.resize(max_size_);
  return data;
}

void Mutator::step(std::string& data, std::span<const std::string> others) {
  // Offsets may equal the size (an insertion at the end).
  auto offset = [&] { return below(data.size() + 1); };
  auto span_at = [&](std::size_t at) {
    return data.size() == at ? 0 : 1 + below(std::min<std::size_t>(data.size() - at, 32));
  };
  switch (below(10)) {
    case 0:  // flip one bit
      if (!data.empty()) data[below(data.size())] ^= static_cast<char>(1u << below(8));
      break;
    case 1:  // set one byte
      if (!data.empty()) data[below(data.size())] = static_cast<char>(below(256));
      break;
    case 2:  // insert a few random bytes
      for (std::size_t n = 1 + below(4), at = offset(); n > 0; --n) data.insert(at, 1, static_cast<char>(below(256)));
      break;
    case 3:
    case 4:  // insert a token
      data.insert(offset(), token());
      break;
    case 5: {  // replace a run with a token
      std::size_t at = offset();
      data.replace(at, span_at(at), token());
      break;
    }
    case 6: {  // delete a run
      std::size_t at = offset();
      data.erase(at, span_at(at));
      break;
    }
    case 7: {  // copy a run elsewhere
      std::size_t at = offset();
      std::string piece = data.substr(at, span_at(at));
      data.insert(offset(), piece);
      break;
    }
    case 8: {  // splice: our head with another input's tail
      if (others.empty()) break;
      const std::string& other = others[below(others.size())];
      data.resize(offset());
      data.append(other, below(other.size() + 1));
      break;
    }
    default:  // truncate
      data.resize(offset());
      break;
  }
}

}  // namespace thandrosil::fuzz
