// Request URIs of the page scheme, however malformed, through the path
// handling that picks the asset to serve and the path the bridge reads its
// command name from.
//
// Invariants: the asset path is never empty and always UTF-8; serving it
// always answers from the asset table (the document as the last fallback)
// with one of the known content types, after at most three fallback
// records; the document is served as HTML; the raw path is empty for any
// host but the page's own and starts with "/" otherwise.
#include <glib.h>

#include <set>
#include <string>

#include "input.h"
#include "config.h"
#include "page_scheme.h"

using corvel::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string uri(reinterpret_cast<const char*>(data), size);
  namespace ps = corvel::page_scheme;

  const std::string path = ps::asset_path(uri);
  check(!path.empty(), "empty asset path for " + uri);
  check(g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr), "asset path is not UTF-8");

  int fallbacks = 0;
  const ps::Served served = ps::serve(path, [&](const std::string&) { ++fallbacks; });
  check(fallbacks <= 3, "more than three fallbacks");
  check(!served.bytes.empty(), "nothing served for " + uri);
  check(!served.served_key.empty(), "an answer from outside the asset table for " + uri);
  static const std::set<std::string> kTypes = {"text/html", "text/javascript", "text/css", "image/svg+xml",
                                               "application/json", "application/octet-stream"};
  check(kTypes.contains(served.content_type), "unknown content type " + served.content_type);
  if (served.served_key.ends_with(".html")) check(served.content_type == "text/html", "a document not served as HTML");
  if (fallbacks == 0) check(served.served_key == "/" + path, "served another entry than the one named");

  const std::string raw = ps::raw_path(uri);
  if (!raw.empty()) {
    check(raw.front() == '/', "raw path without a leading slash: " + raw);
    const std::string authority = "://" + std::string(corvel::config::kPageHost) + "/";
    check(uri.find(authority) != std::string::npos, "a raw path for another host: " + uri);
  }
  return 0;
}
