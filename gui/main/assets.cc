/*
 * Looks up embedded files by key and decompresses them with the Brotli streaming decoder. A caller
 * passes the entry that find_asset returns to inflate, which builds a fresh string on each call
 * and keeps nothing between calls.
 */
#include "gui/main/assets.h"

#include <brotli/decode.h>

#include <cstdint>

#include <fmt/format.h>

namespace thandrosil::assets {

const Asset* find_asset(std::string_view key) {
  if (key == "/") key = "/index.html";
  for (const Asset& asset : embedded_assets()) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

TextResult<std::string> inflate(const Asset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail_text(fmt::format("inflating {}: out of memory", asset.key));
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(asset.compressed.data());
  size_t available_in = asset.compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    const size_t used = out.size();
    // Room grows by 64 KiB a round and is cut back below to what the decoder wrote, so the next
    // round appends right after it.
    out.resize(used + 64 * 1024);
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + used);
    size_t available_out = out.size() - used;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.resize(out.size() - available_out);
  }
  // The error code lives in the decoder state, so it is read before the state is destroyed.
  const char* why = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return fail_text(fmt::format("inflating {}: {}", asset.key,
                                 result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT ? "stream cut short" : why));
  }
  return out;
}

}  // namespace thandrosil::assets
