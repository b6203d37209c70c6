// The bridge between the page and the shell: named commands checked against
// the permission list, events, message channels and the window's resources.
//
// Calls travel as POST requests on the page scheme ("/ipc/<command>"), so a
// file's bytes go as the raw request or response body, never as per-byte
// JSON. Events and channel messages are delivered by running the bridge
// script's callback in the page.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc.h"
#include "resource.h"

namespace corvel {

class Bridge {
 public:
  explicit Bridge(std::string invoke_key);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // One table per plugin ("fs", "log", ...); the command names are the part
  // after "|".
  void add_plugin(const std::string& plugin, std::vector<Command> commands);

  // Connects a window's web view: the bridge script, the navigation rules
  // that keep the view on the page origin, and the reset on every load.
  void attach_view(const std::string& label, WebKitWebView* view);
  void detach_view(const std::string& label);

  // Forgets the window's page: its listeners, and its resources, which are
  // closed (a watch's channel then sends nothing more). Done on every new
  // load, and at once when the page's process has ended.
  void reset_page(const std::string& window);

  // Which of the window's pages is the current one; the bridge counts them
  // and stamps each call with it.
  std::uint64_t current_page(const std::string& window);

  // A POST request under "/ipc/" on the page scheme.
  void handle_request(WebKitURISchemeRequest* request);

  // Runs one call whose key and origin have been checked: the permission
  // list, then the service and command lookup, then the command itself.
  // Every call is answered exactly once.
  void dispatch(Invocation&& call);

  // Sends an event to every page listener of that name, in registration
  // order. Safe from any thread; events
  // sent from one thread arrive in the order sent.
  void emit(const std::string& event, const json& payload);

  // Whether a page listens to `event` now. Main thread only.
  bool has_page_listener(const std::string& event) const;

  // Called on the main thread whenever a page starts listening to an event.
  void on_page_listen(std::function<void(const std::string& event)> callback);

  // Called on the main thread whenever a window's page is forgotten
  // (`reset_page`), with the window's label.
  void on_page_reset(std::function<void(const std::string& window)> callback);

  // The calling window's resource table. A resource of a page that is no
  // longer the window's (see `Invocation::page`) is closed at once; 0 then.
  std::uint32_t add_resource(const std::string& window, std::uint64_t page, std::shared_ptr<Resource> resource);

  const std::string& invoke_key() const { return invoke_key_; }

  // The name under which the shell reports files dropped on a window.
  static constexpr const char* kDragDropEvent = "corvel://drag-drop";

  static bool valid_event_name(std::string_view name);

  // A refusal's code and particulars travel in this response header, beside
  // the text in the body, for the page's calls that ask for them.
  static constexpr const char* kRefusalHeader = "Corvel-Refusal";
  // Its value: the refusal as JSON in ASCII alone (the rest escaped, bytes
  // that are not UTF-8 replaced), which every header can carry.
  static std::string refusal_header(const json& refusal);

 private:
  struct PageListener {
    std::string event;
    std::uint64_t id;
    std::uint64_t handler;
    std::string window;
  };
  struct Arrival;

  void arrived(std::uint64_t sequence, std::unique_ptr<Invocation> call);
  void run_callback(const std::string& window, std::uint64_t callback, const json& payload);
  std::vector<Command> event_commands();
  std::vector<Command> resource_commands();
  static void body_read(GObject* source, GAsyncResult* result, gpointer data);

  std::string invoke_key_;
  std::map<std::string, std::map<std::string, Handler>> plugins_;
  std::map<std::string, WebKitWebView*> views_;

  // Calls are dispatched in arrival order even though their bodies are read
  // asynchronously: a request for one path must never overtake an earlier one.
  std::uint64_t next_arrival_ = 0;
  std::uint64_t next_dispatch_ = 0;
  std::map<std::uint64_t, std::unique_ptr<Invocation>> ready_;  // null: refused, nothing to run

  std::vector<PageListener> page_listeners_;  // main thread only
  std::uint64_t next_listener_id_ = 1;
  std::vector<std::function<void(const std::string&)>> page_listen_callbacks_;
  std::vector<std::function<void(const std::string&)>> page_reset_callbacks_;

  std::mutex resources_lock_;
  std::map<std::string, std::uint64_t> pages_;  // per window, counted by reset_page
  std::map<std::string, std::map<std::uint32_t, std::shared_ptr<Resource>>> resources_;
  std::uint32_t next_resource_id_ = 1;
};

// The script installed at document start in the page origin's main frame.
std::string bridge_script(const std::string& invoke_key, const std::string& window_label);

}  // namespace corvel
