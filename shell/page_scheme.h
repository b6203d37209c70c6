// Serving the page's files to the web view under the page origin.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

namespace corvel::page_scheme {

// The asset path a request URI names: query and fragment cut, scheme and host
// stripped, one trailing "/" removed, percent-decoded; "index.html" when
// nothing is left or an escape is malformed, otherwise without its leading
// "/". The result is never empty.
std::string asset_path(std::string_view uri);

struct Served {
  std::string bytes;
  std::string content_type;
  std::string served_key;  // which table entry answered
};

// Looks the path up with the fallbacks (path.html, path/index.html,
// index.html); `debug` receives one record before each further try.
Served serve(std::string_view path, const std::function<void(const std::string&)>& debug);

// Registers the scheme on the context. GET requests are answered from the
// asset table; POST requests under "/ipc/" go to `ipc` (the bridge).
void register_on(WebKitWebContext* context, std::function<void(WebKitURISchemeRequest*)> ipc);

// Answers a request with a status, a content type, the bytes and any further
// headers, given as name and value.
void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string bytes,
             const std::vector<std::pair<std::string, std::string>>& headers = {});

// The path of a request URI before percent-decoding ("/ipc/..."), without
// query and fragment; empty for another host.
std::string raw_path(std::string_view uri);

inline constexpr std::string_view kIpcPrefix = "/ipc/";

// The URI the window loads.
std::string start_uri();

}  // namespace corvel::page_scheme
