#include "core/base/json_object.h"

#include <cmath>

#include "core/base/field_errors.h"
#include "core/base/result.h"

namespace thandrosil::json {

std::string failure_under(std::string_view segment, std::string_view failure) {
  std::string path(segment);
  // A failure's text starts with its path: a key, an element "[i]", or
  // nothing (": …") when the number stood alone.
  if (!failure.empty() && failure.front() != '[' && failure.front() != ':') path += '.';
  path += failure;
  return path;
}

std::string failure_at(std::size_t index, std::string_view failure) {
  std::string segment = "[";
  segment += std::to_string(index);
  segment += ']';
  return failure_under(segment, failure);
}

TextResult<> write_number(std::string& out, double value) {
  write_float(out, value);
  if (!std::isfinite(value)) return tl::unexpected(": " + float_text(value) + " is not a finite number");
  return {};
}

std::string& ObjectWriter::key(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  write_key(out_, key);
  return out_;
}

void ObjectWriter::number(std::string_view key, double value) { nested(key, write_number(this->key(key), value)); }

void ObjectWriter::nested(std::string_view key, TextResult<> result) {
  if (!result && !failure_) keep(failure_under(key, result.error()));
}

void ObjectWriter::keep(std::string failure) {
  if (!failure_) failure_ = std::move(failure);
}

TextResult<> ObjectWriter::close() {
  out_ += '}';
  if (failure_) return tl::unexpected(std::move(*failure_));
  return {};
}

}  // namespace thandrosil::json
