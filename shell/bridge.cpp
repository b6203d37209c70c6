/*
 * Carries a page's call from its scheme request to a command's handler, and brings answers, events
 * and channel messages back. handle_request checks the caller, builds the Invocation and starts
 * reading the body; body_read and arrived restore the arrival order; dispatch asks the permission
 * list and picks the handler. Views, listeners and the arrival queue have no lock, so they must be
 * touched on the main thread only, while the page counts and resource tables are guarded by
 * resources_lock_. A view has to be attached before its calls are accepted.
 */
#include "bridge.h"

#include <glib.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>

#include "config.h"
#include "files.h"
#include "log.h"
#include "main_thread.h"
#include "page_scheme.h"
#include "permissions.h"
#include "text.h"

namespace corvel {
namespace {

constexpr char kKeyHeader[] = "Corvel-Invoke-Key";
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

void refuse(WebKitURISchemeRequest* request, std::string_view why) {
  // One line, and neither key in it: the log and the terminal are not places
  // for the key to travel.
  std::string line = "IPC call refused: ";
  line.append(why);
  line.push_back('\n');
  (void)write_all(STDERR_FILENO, line);
  // The request ends as a failed load, so the page's fetch rejects and sees no status or body.
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
  webkit_uri_scheme_request_finish_error(request, error);
}

// The slash matters: a bare prefix test would also accept a longer host name that merely begins
// with the origin's text.
bool is_page_uri(std::string_view uri) {
  std::string origin(config::kPageOrigin);
  return uri == origin || uri.starts_with(origin + "/");
}

// Bytes that are not UTF-8 become the replacement character; with the default handler the library
// would throw on them.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// What one asynchronous body read needs until it ends. The stream call carries it as a raw pointer
// and body_read takes ownership back, along with the reference to the buffer. The bridge is not
// owned and must outlive the read.
struct Bridge::Arrival {
  Bridge* bridge;
  std::uint64_t sequence;
  std::unique_ptr<Invocation> call;
  GMemoryOutputStream* buffer;
};

Bridge::Bridge(std::string invoke_key) : invoke_key_(std::move(invoke_key)) {
  add_plugin("event", event_commands());
  add_plugin("resources", resource_commands());
}

Bridge::~Bridge() = default;

// Adding to a plugin that already exists merges the tables, and a command of the same name
// replaces the earlier handler.
void Bridge::add_plugin(const std::string& plugin, std::vector<Command> commands) {
  auto& table = plugins_[plugin];
  for (Command& command : commands) table[command.name] = std::move(command.handler);
}

std::string Bridge::refusal_header(const json& refusal) {
  std::string text = refusal.dump(-1, ' ', true, json::error_handler_t::replace);
  // The one character JSON leaves as it is that no header may carry; it
  // can only stand inside a string, where an escape reads the same.
  for (size_t at = text.find('\x7f'); at != std::string::npos; at = text.find('\x7f', at))
    text.replace(at, 1, "\\u007f");
  return text;
}

bool Bridge::valid_event_name(std::string_view name) {
  if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
  const char* end = name.data() + name.size();
  for (const char* p = name.data(); p < end; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (!(g_unichar_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Navigation leaves the page origin for nothing: not a link, not a dropped
// URI, not a script. New windows are never opened.
static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE leaves the other kinds of decision, such as those on responses, to WebKit's default
  // handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string_view uri = webkit_uri_request_get_uri(request);
  // Frames made from inline content have an opaque or inherited origin, no
  // bridge script and nothing to fetch; the page may use them.
  bool inline_frame = uri == "about:blank" || uri == "about:srcdoc";
  if (is_page_uri(uri) || inline_frame) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
    // Only the scheme: a refused address may carry what nobody should read
    // in a log.
    std::string_view scheme = uri.substr(0, std::min(uri.find(':'), std::size_t{32}));
    logging::log(logging::Level::kDebug, "corvel::bridge",
                 "a navigation away from the page was refused (" + std::string(scheme) + ")");
  }
  return TRUE;
}

void Bridge::attach_view(const std::string& label, WebKitWebView* view) {
  // The map takes no reference to the view, so detach_view has to be called before the view is
  // destroyed.
  views_[label] = view;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string allowed = std::string(config::kPageOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(bridge_script(invoke_key_, label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  struct LoadData {
    Bridge* bridge;
    std::string label;
  };
  // The signal connection owns the LoadData: the destroy notifier deletes it when the handler is
  // disconnected, at the latest when the view goes.
  g_signal_connect_data(
      view, "load-changed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // A new document has no callbacks: forget its listeners and close
        // what the old one opened.
        auto* load = static_cast<LoadData*>(data);
        if (event == WEBKIT_LOAD_STARTED) load->bridge->reset_page(load->label);
      }),
      new LoadData{this, label}, [](gpointer data, GClosure*) { delete static_cast<LoadData*>(data); },
      GConnectFlags(0));
}

void Bridge::detach_view(const std::string& label) {
  // The view goes first, so a message sent on the main thread while the resources are closing
  // finds no view and is dropped.
  views_.erase(label);
  reset_page(label);
}

void Bridge::reset_page(const std::string& window) {
  std::erase_if(page_listeners_, [&](const PageListener& l) { return l.window == window; });
  for (auto& callback : page_reset_callbacks_) callback(window);
  std::map<std::uint32_t, std::shared_ptr<Resource>> closing;
  {
    std::lock_guard guard(resources_lock_);
    // The count rises under the same lock that empties the table. A concurrent add_resource
    // therefore either gets in before and is closed here, or sees the new count and closes its
    // resource itself. Done in two steps, a resource could slip into the new page's table unseen.
    ++pages_[window];
    auto it = resources_.find(window);
    if (it != resources_.end()) {
      closing = std::move(it->second);
      resources_.erase(it);
    }
  }
  // Resources end outside the lock: ending a watch waits for its threads.
}

void Bridge::handle_request(WebKitURISchemeRequest* request) {
  // Each number taken here must reach arrived() exactly once, whatever becomes of the call; a
  // number that never arrives would hold back all later calls.
  const std::uint64_t sequence = next_arrival_++;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* key = headers != nullptr ? soup_message_headers_get_one(headers, kKeyHeader) : nullptr;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto window = std::find_if(views_.begin(), views_.end(), [&](const auto& entry) { return entry.second == view; });

  // A refused call still hands in its number, with no Invocation, so that the queue moves past it.
  auto skip = [&](std::string_view why) {
    refuse(request, why);
    arrived(sequence, nullptr);
  };
  // The engine names the origin of cross-origin calls (an opaque "null" for
  // sandboxed frames) and leaves it out of same-origin ones, which still
  // carry the page as their referrer.
  const char* referrer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  // An Origin header, when present, decides alone: "null" is refused even if the referrer names
  // the page.
  const bool from_page = origin != nullptr ? std::string_view(origin) == config::kPageOrigin
                                           : referrer != nullptr && is_page_uri(referrer);
  if (!from_page) return skip("the call does not come from the page origin");
  if (key == nullptr || std::string_view(key) != invoke_key_) return skip("the invoke key does not match");
  if (window == views_.end()) return skip("the call comes from an unknown web view");

  auto call = std::make_unique<Invocation>();
  // A name that cannot be decoded is no command's: the empty one.
  call->command = percent_decode(page_scheme::raw_path(webkit_uri_scheme_request_get_uri(request))
                                     .substr(page_scheme::kIpcPrefix.size()))
                      .value_or(std::string());
  // "plugin:event|listen" gives the short name "listen"; without a bar the short name is the whole
  // command.
  size_t bar = call->command.find('|');
  call->short_name = bar == std::string::npos ? call->command : call->command.substr(bar + 1);
  call->window = window->first;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    // Header names are case-insensitive, so they are stored in lower case, and handlers must look
    // them up that way. If a name repeats, the last value stays.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    call->headers[lower] = value;
  }
  // libsoup returns the type without its parameters, so a charset or the like does not disturb the
  // comparison.
  const char* type = soup_message_headers_get_content_type(headers, nullptr);
  call->raw_body = type != nullptr && std::string_view(type) == "application/octet-stream";

  // Keeps the request alive after this method returns, as a command may answer much later. The
  // posted lambda gives the reference back once it has responded, so one reference pairs with one
  // answer.
  g_object_ref(request);
  call->responder = Responder([request](Answer answer) {
    // Answers may come from a worker thread, while WebKit's request must be finished on the main
    // thread.
    main_thread::post([request, answer = std::move(answer)]() mutable {
      std::vector<std::pair<std::string, std::string>> coded;
      if (!answer.refusal.is_null()) coded.emplace_back(kRefusalHeader, refusal_header(answer.refusal));
      page_scheme::respond(request, answer.status, answer.content_type, std::move(answer.body), coded);
      g_object_unref(request);
    });
  });
  // Stamped on arrival, not on dispatch: if the page reloads while the body is still being read,
  // the call keeps the old number and add_resource will turn its resource away.
  call->page = current_page(call->window);
  const std::string window_label = call->window;
  // Turns an argument such as "__CHANNEL__:17" into a channel for callback 17 of the calling
  // window. The label is captured by copy because the Invocation is moved on before the channel is
  // used.
  call->channel = [this, window_label](std::string_view argument) -> std::optional<Channel> {
    if (!argument.starts_with(kChannelPrefix)) return std::nullopt;
    std::string digits(argument.substr(kChannelPrefix.size()));
    // The digits are checked by hand because the conversion below would also take leading spaces,
    // a sign or trailing text.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    std::uint64_t callback = g_ascii_strtoull(digits.c_str(), nullptr, 10);
    return Channel(callback, [this, window_label](std::uint64_t id, const json& message) {
      // On the main thread the message goes out at once, so a sender that
      // checks on the main thread whether its channel is still open (a watch
      // being closed) never has a message overtake that check.
      if (main_thread::is_current()) return run_callback(window_label, id, message);
      // The message is only borrowed for this call, so it crosses to the main thread as text of
      // its own.
      std::string payload = dump(message);
      main_thread::post([this, window_label, id, payload = std::move(payload)] {
        run_callback(window_label, id, json::parse(payload, nullptr, false));
      });
    });
  };

  g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request);
  // Without a body there is nothing to wait for; args stays null and dispatch makes it an empty
  // object.
  if (body == nullptr) {
    arrived(sequence, std::move(call));
    return;
  }
  auto* arrival = new Arrival{this, sequence, std::move(call),
                              G_MEMORY_OUTPUT_STREAM(g_memory_output_stream_new_resizable())};
  // Returns at once, and body_read runs when the body is complete or has failed. Later requests
  // can arrive meanwhile, which is why the sequence number travels along.
  g_output_stream_splice_async(G_OUTPUT_STREAM(arrival->buffer), body,
                               GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                        G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                               G_PRIORITY_DEFAULT, nullptr, body_read, arrival);
}

void Bridge::body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Arrival> arrival(static_cast<Arrival*>(data));
  g_autoptr(GError) error = nullptr;
  // Releases the stream on every path out. The bytes fetched below belong to it, so they must be
  // copied or parsed before this method ends.
  g_autoptr(GMemoryOutputStream) buffer = arrival->buffer;
  if (g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error) < 0) {
    arrival->call->responder.reject(std::string("cannot read the request body: ") + error->message);
    // The call is already answered, but its number must still be handed in or the calls behind it
    // would wait forever.
    arrival->bridge->arrived(arrival->sequence, nullptr);
    return;
  }
  const char* bytes = static_cast<const char*>(g_memory_output_stream_get_data(buffer));
  size_t size = g_memory_output_stream_get_data_size(buffer);
  Invocation& call = *arrival->call;
  if (call.raw_body) {
    call.body.assign(bytes != nullptr ? bytes : "", size);
  } else if (size > 0) {
    // Parsing without exceptions marks bad JSON as discarded. It then counts as an empty object,
    // so the command runs and finds its arguments missing.
    call.args = json::parse(bytes, bytes + size, nullptr, false);
    if (call.args.is_discarded()) call.args = json::object();
  }
  arrival->bridge->arrived(arrival->sequence, std::move(arrival->call));
}

// Holds calls until all earlier ones are in. Say next_dispatch_ is 5: call 6 arrives first and is
// only stored, as 5 is not there. When 5 arrives, the loop runs 5, then 6, and stops at 7.
void Bridge::arrived(std::uint64_t sequence, std::unique_ptr<Invocation> call) {
  ready_[sequence] = std::move(call);
  for (auto it = ready_.find(next_dispatch_); it != ready_.end(); it = ready_.find(next_dispatch_)) {
    std::unique_ptr<Invocation> next = std::move(it->second);
    // The entry is removed and the counter advanced before the command runs, and the loop then
    // searches afresh, so a handler that leads back into arrived() finds the queue consistent.
    ready_.erase(it);
    ++next_dispatch_;
    if (next) dispatch(std::move(*next));
  }
}

void Bridge::dispatch(Invocation&& call) {
  if (call.args.is_null()) call.args = json::object();
  // Permission comes before the lookup, so a command that is not allowed gets the same answer
  // whether or not it exists.
  std::optional<ScopeValues> scope = permissions::check(call.command, call.window);
  if (!scope) return call.responder.reject("Command " + call.command + " not allowed by ACL");
  // "plugin:<service>|<command>"
  std::string_view name = call.command;
  // "plugin:event|listen" loses its first seven characters and leaves "event|listen", of which
  // "event" is the service. The min keeps a shorter name from being cut past its end.
  name.remove_prefix(std::min(name.size(), std::string_view("plugin:").size()));
  std::string service(name.substr(0, name.find('|')));
  auto plugin = plugins_.find(service);
  if (plugin == plugins_.end()) return call.responder.reject("plugin " + service + " not found");
  auto command = plugin->second.find(call.short_name);
  if (command == plugin->second.end()) return call.responder.reject("Command " + call.command + " not found");
  call.scope = std::move(*scope);
  command->second(std::move(call));
}

void Bridge::run_callback(const std::string& window, std::uint64_t callback, const json& payload) {
  auto view = views_.find(window);
  // A window may be detached while a message is on its way; the message is then dropped.
  if (view == views_.end()) return;
  // The leading test makes the script do nothing in a document without the bridge object, such as
  // about:blank. The page side in turn ignores callback ids it no longer knows.
  std::string script =
      "window.__CORVEL_IPC__&&window.__CORVEL_IPC__.runCallback(" + std::to_string(callback) + "," + dump(payload) + ")";
  webkit_web_view_evaluate_javascript(view->second, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void Bridge::emit(const std::string& event, const json& payload) {
  // Serialized once on the calling thread: the payload need not outlive the call, and each
  // listener reuses the text.
  std::string serialized = dump(payload);
  main_thread::post([this, event, serialized = std::move(serialized)] {
    // Views and listeners are looked up only when the posted work runs, so a page that was reset
    // in between gets nothing. The loop goes over a copy, which later changes to the list cannot
    // disturb.
    for (const PageListener& listener : std::vector<PageListener>(page_listeners_)) {
      if (listener.event != event) continue;
      auto view = views_.find(listener.window);
      if (view == views_.end()) continue;
      // For handler 9 with listener id 3 and event "saved", the page runs
      // runCallback(9,{"event":"saved","id":3,"payload":...}).
      std::string script = "window.__CORVEL_IPC__&&window.__CORVEL_IPC__.runCallback(" +
                           std::to_string(listener.handler) + ",{\"event\":" + dump(json(event)) +
                           ",\"id\":" + std::to_string(listener.id) + ",\"payload\":" + serialized + "})";
      webkit_web_view_evaluate_javascript(view->second, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

bool Bridge::has_page_listener(const std::string& event) const {
  return std::any_of(page_listeners_.begin(), page_listeners_.end(),
                     [&](const PageListener& listener) { return listener.event == event; });
}

// Callbacks are never removed, so whatever they capture must stay valid as long as the bridge can
// call them.
void Bridge::on_page_listen(std::function<void(const std::string&)> callback) {
  page_listen_callbacks_.push_back(std::move(callback));
}

void Bridge::on_page_reset(std::function<void(const std::string&)> callback) {
  page_reset_callbacks_.push_back(std::move(callback));
}

std::uint64_t Bridge::current_page(const std::string& window) {
  std::lock_guard guard(resources_lock_);
  auto it = pages_.find(window);
  // A window that has not been reset yet counts as page 0; add_resource must use the same default.
  return it != pages_.end() ? it->second : 0;
}

std::uint32_t Bridge::add_resource(const std::string& window, std::uint64_t page, std::shared_ptr<Resource> resource) {
  {
    std::lock_guard guard(resources_lock_);
    auto current = pages_.find(window);
    // If a call was stamped with page 1 and a reload has since made it 2, the resource is not
    // entered. Ids start at 1, which leaves 0 free to mean that.
    if ((current != pages_.end() ? current->second : 0) == page) {
      std::uint32_t id = next_resource_id_++;
      resources_[window][id] = std::move(resource);
      return id;
    }
  }
  // Its page is gone (reloaded, or its process ended) while this was being
  // set up: nobody could ever close it. It ends here, outside the lock.
  resource.reset();
  return 0;
}

std::vector<Command> Bridge::event_commands() {
  // Shared by the three commands. It holds no state, so each handler keeps its own copy after this
  // method returns.
  auto event_name = [](const Invocation& call) -> Result<std::string> {
    Result<std::string> name = args::required<std::string>(call, "event");
    if (!name) return name;
    if (!valid_event_name(name.value())) {
      return Error{args::invalid(call, "event",
                                 "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.")};
    }
    return name;
  };
  return {
      {"listen",
       [this, event_name](Invocation&& call) {
         Result<std::string> event = event_name(call);
         if (!event) return call.responder.reject(event.error());
         Result<std::uint64_t> handler = args::required<std::uint64_t>(call, "handler");
         if (!handler) return call.responder.reject(handler.error());
         std::uint64_t id = next_listener_id_++;
         // The listener is entered before the callbacks run, so an event that one of them emits
         // already finds it.
         page_listeners_.push_back({event.value(), id, handler.value(), call.window});
         call.responder.resolve(id);
         for (auto& callback : page_listen_callbacks_) callback(event.value());
       }},
      {"unlisten",
       [this, event_name](Invocation&& call) {
         Result<std::string> event = event_name(call);
         if (!event) return call.responder.reject(event.error());
         Result<std::uint64_t> id = args::required<std::uint64_t>(call, "eventId");
         if (!id) return call.responder.reject(id.error());
         // Event, id and window must all match, so a window can remove only its own listeners. An
         // id that matches nothing still resolves, which makes a repeated unlisten harmless.
         std::erase_if(page_listeners_, [&](const PageListener& l) {
           return l.event == event.value() && l.id == id.value() && l.window == call.window;
         });
         call.responder.resolve(nullptr);
       }},
      {"emit",
       [this, event_name](Invocation&& call) {
         Result<std::string> event = event_name(call);
         if (!event) return call.responder.reject(event.error());
         auto payload = call.args.find("payload");
         // A missing payload goes out as null. The event reaches listeners in every window, the
         // sender's included.
         emit(event.value(), payload != call.args.end() ? *payload : json());
         call.responder.resolve(nullptr);
       }},
  };
}

std::vector<Command> Bridge::resource_commands() {
  return {
      {"close",
       [this](Invocation&& call) {
         Result<std::uint64_t> rid = args::required<std::uint64_t>(call, "rid");
         if (!rid) return call.responder.reject(rid.error());
         std::shared_ptr<Resource> closing;
         {
           std::lock_guard guard(resources_lock_);
           // Only the calling window's table is searched, so an id from another window is reported
           // as invalid.
           auto window = resources_.find(call.window);
           if (window != resources_.end()) {
             auto it = window->second.find(static_cast<std::uint32_t>(rid.value()));
             if (it != window->second.end()) {
               // Moved out under the lock but released after it, since ending a resource can take
               // time and other threads need the table.
               closing = std::move(it->second);
               window->second.erase(it);
             }
           }
         }
         if (!closing) return call.responder.reject("resource id " + std::to_string(rid.value()) + " is invalid");
         // Released before the answer, so if the bridge held the last reference, the resource has
         // ended by the time the page hears of it.
         closing.reset();
         call.responder.resolve(nullptr);
       }},
  };
}

}  // namespace corvel
