#include "core/engine/line_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/base/utf8.h"

namespace thandrosil {

namespace {

// A complete line of the buffer: the text before `lf` from `from`, less a "\r"
// just before the "\n".
std::string_view complete_line(std::string_view buffer, std::size_t from, std::size_t lf) {
  std::string_view text = buffer.substr(from, lf - from);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// The text itself when it is valid UTF-8, else its repair kept in `scratch`.
std::string_view valid_utf8(std::string_view text, std::string& scratch) {
  if (is_valid_utf8(text)) return text;
  scratch = repair_utf8(text);
  return scratch;
}

}  // namespace

EngineLineBuffer::EngineLineBuffer(EngineLineBuffer&& other) noexcept { *this = std::move(other); }

EngineLineBuffer& EngineLineBuffer::operator=(EngineLineBuffer&& other) noexcept {
  if (this != &other) {
    data_ = std::move(other.data_);
    dropped_ = std::exchange(other.dropped_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    taken_ = std::exchange(other.taken_, 0);
    scanned_ = std::exchange(other.scanned_, 0);
    recorded_ = std::exchange(other.recorded_, 0);
    ended_ = std::exchange(other.ended_, false);
    taken_repaired_ = std::move(other.taken_repaired_);
    recorded_repaired_ = std::move(other.recorded_repaired_);
  }
  return *this;
}

std::span<char> EngineLineBuffer::room(std::size_t most) {
  // Taken lines make room: what is left moves to the front.
  if (taken_ > 0) {
    std::memmove(data_.get(), data_.get() + taken_, size_ - taken_);
    dropped_ += taken_;
    size_ -= taken_;
    scanned_ -= taken_;
    recorded_ = std::max(recorded_, taken_) - taken_;
    taken_ = 0;
  }
  // A buffer a burst made large goes back to a small one once it is empty.
  if (size_ == 0 && capacity_ > 4 * kEngineOutputQueueBytes) {
    data_.reset();
    capacity_ = 0;
  }
  if (capacity_ - size_ < kEngineOutputQueueBytes) {
    const std::size_t grown = std::max(2 * capacity_, size_ + kEngineOutputQueueBytes);
    auto larger = std::make_unique_for_overwrite<char[]>(grown);
    if (size_ > 0) std::memcpy(larger.get(), data_.get(), size_);
    data_ = std::move(larger);
    capacity_ = grown;
  }
  return {data_.get() + size_, std::min(most, kEngineOutputQueueBytes)};
}

void EngineLineBuffer::add(std::size_t bytes) { size_ += bytes; }

bool EngineLineBuffer::has_line() {
  const std::string_view all = buffered();
  const std::size_t lf = all.find('\n', scanned_);
  if (lf != std::string_view::npos) {
    scanned_ = lf;
    return true;
  }
  scanned_ = all.size();
  return ended_ && taken_ < all.size();
}

std::string_view EngineLineBuffer::take_line() {
  const std::string_view all = buffered();
  const std::size_t lf = all.find('\n', scanned_);
  std::string_view text;
  if (lf == std::string_view::npos) {
    // The last piece has no "\n", so a "\r" at its end is part of the line.
    text = all.substr(taken_);
    taken_ = all.size();
  } else {
    text = complete_line(all, taken_, lf);
    taken_ = lf + 1;
  }
  scanned_ = taken_;
  return valid_utf8(text, taken_repaired_);
}

std::uint64_t EngineLineBuffer::next_line_end() {
  const std::size_t lf = buffered().find('\n', scanned_);
  if (lf == std::string_view::npos) return read_total() + 1;
  scanned_ = lf;
  return dropped_ + lf + 1;
}

std::optional<std::string_view> EngineLineBuffer::next_to_record() {
  const std::string_view all = buffered();
  const std::size_t lf = all.find('\n', recorded_);
  if (lf != std::string_view::npos) {
    const std::string_view line = complete_line(all, recorded_, lf);
    recorded_ = lf + 1;
    return valid_utf8(line, recorded_repaired_);
  }
  if (ended_ && recorded_ < size_) {
    const std::string_view rest = all.substr(recorded_);
    recorded_ = size_;
    return valid_utf8(rest, recorded_repaired_);
  }
  return std::nullopt;
}

std::size_t EngineLineBuffer::untaken_lines() const {
  const std::string_view left = buffered().substr(taken_);
  return static_cast<std::size_t>(std::count(left.begin(), left.end(), '\n'));
}

}  // namespace thandrosil
