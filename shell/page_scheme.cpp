/*
 * Answers the web view's requests under the page's own scheme. handle_request turns away foreign
 * hosts, passes POSTs under the IPC prefix to the callback given to register_on, and sends the
 * rest through asset_path, serve and respond. An unknown path is not an error here: the lookup
 * falls back to the document, and assets go out with status 200.
 */
#include "page_scheme.h"

#include <glib.h>
#include <libsoup/soup.h>

#include "assets.h"
#include "config.h"
#include "logging.h"
#include "text.h"

namespace corvel::page_scheme {
namespace {

constexpr std::string_view kLogTarget = "corvel::page_scheme";

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The key that answered is tested first, since a fallback may have changed what is served: a
// missing "app.js" answered by "/index.html" must go out as HTML, not as a script. All fallback
// keys end in ".html", so past that test the requested name is the one that was found.
std::string content_type_for(std::string_view requested, std::string_view served_key) {
  if (ends_with(served_key, ".html")) return "text/html";
  if (ends_with(requested, ".js")) return "text/javascript";
  if (ends_with(requested, ".css")) return "text/css";
  if (ends_with(requested, ".svg")) return "image/svg+xml";
  if (ends_with(requested, ".map")) return "application/json";
  return "application/octet-stream";
}

// "corvel://localhost/x" -> {"localhost", "/x"}; anything before the path.
std::pair<std::string_view, std::string_view> split_authority(std::string_view uri) {
  size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {{}, uri};
  std::string_view rest = uri.substr(scheme_end + 3);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {rest, {}};
  return {rest.substr(0, slash), rest.substr(slash)};
}

using IpcHandler = std::function<void(WebKitURISchemeRequest*)>;

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // The page origin is this one host; nothing else is ours to answer.
  if (split_authority(uri.substr(0, uri.find_first_of("?#"))).first != config::kPageHost) {
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::string_view(method) == "POST" && raw_path(uri).starts_with(kIpcPrefix)) {
    (*static_cast<IpcHandler*>(data))(request);
    // Nothing is answered here: the handler has to finish the request itself. A GET under the IPC
    // prefix does not come this way and is looked up as an asset.
    return;
  }
  Served served = serve(asset_path(uri), [](const std::string& text) {
    logging::log(logging::Level::kDebug, kLogTarget, text);
  });
  respond(request, 200, served.content_type, std::move(served.bytes));
}

}  // namespace

std::string asset_path(std::string_view uri) {
  size_t cut = uri.find_first_of("?#");
  if (cut != std::string_view::npos) uri = uri.substr(0, cut);
  std::string_view path = split_authority(uri).second;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // An escape that cannot be decoded names no file of the page: the
  // document. Bytes that are not UTF-8 become U+FFFD.
  std::optional<std::string> bytes = percent_decode(path);
  if (!bytes) return "index.html";
  std::string decoded = lossy_utf8(*bytes);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  // "//" leaves nothing once both slashes are gone: the document.
  if (decoded.empty()) return "index.html";
  return decoded;
}

Served serve(std::string_view path, const std::function<void(const std::string&)>& debug) {
  const std::string requested(path);
  // For "board" these are "/board", "/board.html", "/board/index.html" and "/index.html", in that
  // order. The notes below run parallel to them; the first is empty because the first try logs
  // nothing.
  const std::string tries[] = {"/" + requested, "/" + requested + ".html", "/" + requested + "/index.html",
                               "/index.html"};
  const std::string notes[] = {"", requested + ".html", requested + "/index.html", "index.html"};
  for (size_t i = 0; i < std::size(tries); ++i) {
    if (i > 0) debug("Asset `" + requested + "` not found; fallback to " + notes[i]);
    const assets::Entry* entry = assets::find(tries[i]);
    if (entry == nullptr) continue;
    std::optional<std::string> bytes = assets::decompress(*entry);
    // An entry that cannot be decompressed counts as not found, and the next fallback is tried.
    if (!bytes) continue;
    return {std::move(*bytes), content_type_for(requested, entry->key), std::string(entry->key)};
  }
  // Reached only when "/index.html" itself yields nothing. The empty key tells this apart from an
  // asset that is merely empty.
  return {{}, "text/html", {}};
}

std::string raw_path(std::string_view uri) {
  size_t cut = uri.find_first_of("?#");
  if (cut != std::string_view::npos) uri = uri.substr(0, cut);
  auto [host, path] = split_authority(uri);
  if (host != config::kPageHost) return {};
  return std::string(path);
}

void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string bytes,
             const std::vector<std::pair<std::string, std::string>>& extra) {
  // GBytes points into this string without copying it, and the stream may be read after this
  // function returns. The string therefore lives on the heap until the last reference to the bytes
  // is dropped, which deletes it.
  auto* holder = new std::string(std::move(bytes));
  g_autoptr(GBytes) body = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, holder);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(config::kPageOrigin).c_str());
  // These are appended, not replaced: a Content-Type given here would stand beside the one set
  // above.
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void register_on(WebKitWebContext* context, std::function<void(WebKitURISchemeRequest*)> ipc) {
  const std::string scheme(config::kPageScheme);
  // The context owns the copied handler and deletes it through the last argument; handle_request
  // receives it as its data pointer.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), handle_request, new IpcHandler(std::move(ipc)),
      [](gpointer data) { delete static_cast<IpcHandler*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// The origin must not end in a slash, or the path would begin with two.
std::string start_uri() { return std::string(config::kPageOrigin) + "/index.html"; }

}  // namespace corvel::page_scheme
