// Serving the page's files to the web view under the page origin.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace corvel::page_scheme {

// The asset path a request URI names: query and fragment cut, scheme and host
// stripped, one trailing "/" removed, percent-decoded; "index.html" when
// nothing is left, otherwise without its leading "/". nullopt-like empty
// result is never returned.
std::string asset_path(std::string_view uri);

struct Served {
  std::string bytes;
  std::string content_type;
  std::string served_key;  // which table entry answered
};

// Looks the path up with the fallbacks (path.html, path/index.html,
// index.html); `debug` receives one record before each further try.
Served serve(std::string_view path, const std::function<void(const std::string&)>& debug);

// Registers the scheme on the context; requests are answered from memory.
void register_on(WebKitWebContext* context);

// The URI the window loads.
std::string start_uri();

}  // namespace corvel::page_scheme
