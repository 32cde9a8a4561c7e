// The interface's files, compiled into the program: the page, its style
// sheet, its script and the spectator page, each stored Brotli-compressed by
// the build (gui/main/embed_assets.cc) and inflated when served. The window's
// app scheme and the loopback bridge serve the same table.
//
// Threads: every call may be made from any thread; the table is constant.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace thandrosil::assets {

// ---------------------------------------------------------------------------
// Types

struct Asset {
  std::string_view key;           // "/index.html", "/styles.css", "/app.js", "/broadcast.html"
  std::string_view content_type;  // sent as it stands ("text/html; charset=utf-8")
  std::string_view compressed;    // the Brotli stream of the file's bytes
};

// ---------------------------------------------------------------------------
// Operations

// Every embedded asset, in the order the build listed them.
std::span<const Asset> embedded_assets();

// The asset of `key` (exact, with its leading "/"), or nullptr. "/" names
// "/index.html".
const Asset* find_asset(std::string_view key);

// The file's bytes; the decoder's complaint as text when the stream is
// damaged (only a broken build can make one).
TextResult<std::string> inflate(const Asset& asset);

}  // namespace thandrosil::assets
