// Calls as the page could send them, whatever their name, window and
// arguments, through the bridge's permission check, routing and argument
// decoding into the real file, log and process commands.
//
// Input: line 1 the calling window's label, line 2 the command name, line 3
// "raw" for a byte body (then line 4 is the "path" header, absent when
// empty, and the rest the body) or anything else for JSON arguments (the
// rest of the input, parsed the way the bridge parses a request body).
//
// Invariants: every call is answered exactly once; a call the permission
// list refuses reaches no command and gets the ACL text; an error is one
// JSON string; a file command that succeeds touched only a path the
// file-access scope allows, never one with a ".." component.
#include <glib.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "tests/units/fake_host.h"
#include "input.h"
#include "file_scope.h"
#include "fs_service.h"
#include "process_service.h"
#include "bridge.h"
#include "logging.h"
#include "permissions.h"

namespace {

using corvel::Channel;
using corvel::Command;
using corvel::Invocation;
using corvel::json;
using corvel::fuzz::check;
using corvel::fuzz::fail;

// Files the fuzzer may read, watch and write; seeds name them.
constexpr char kScratch[] = "/tmp/corvel-fuzz-bridge";

struct Answer {
  std::mutex lock;
  std::condition_variable arrived;
  int count = 0;
  int status = 0;
  std::string type;
  std::string body;
};

struct Ran {
  bool any = false;
  std::string command;
  std::string window;
  corvel::ScopeValues scope;
};

struct World {
  corvel::testing::FakeHost host;
  std::shared_ptr<corvel::RuntimeAllowList> runtime = std::make_shared<corvel::RuntimeAllowList>();
  corvel::fs::FileService files{runtime};
  corvel::logging::LogService log;
  corvel::process::ProcessService process;
  corvel::Bridge bridge{"fuzz-key"};
  Ran ran;

  World() {
    ::mkdir(kScratch, 0700);
    for (const char* name : {"a.md", "B.MD", ".hidden.md", "notes.txt"}) {
      std::string path = std::string(kScratch) + "/" + name;
      if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs("# Board\n\n## List\n\n### Card\n", f);
        std::fclose(f);
      }
    }
    ::mkdir((std::string(kScratch) + "/.config").c_str(), 0700);
    ::mkdir((std::string(kScratch) + "/dir.md").c_str(), 0700);
    (void)!::symlink("notes.txt", (std::string(kScratch) + "/link.md").c_str());
    (void)!::symlink("/etc/hostname", (std::string(kScratch) + "/out.md").c_str());

    // Records go nowhere: the log service is never started.
    corvel::logging::install_writer();
    (void)files.start(host);
    (void)process.start(host);
    add("fs", files.commands());
    add("log", log.commands());
    add("process", process.commands());
    // Commands the permission list does not grant, behind names a page
    // might try.
    add("fs", {{"remove", [](Invocation&& call) { call.responder.resolve(nullptr); }}});
    add("shell", {{"execute", [](Invocation&& call) { call.responder.resolve(nullptr); }}});
  }

  // Every handler records that it ran before it does its work; a write is
  // let through only below the scratch folder.
  void add(const std::string& plugin, std::vector<Command> commands) {
    for (Command& command : commands) {
      corvel::Handler real = std::move(command.handler);
      const bool write = plugin == "fs" && command.name == "write_text_file";
      command.handler = [this, real, write](Invocation&& call) {
        ran = {true, call.command, call.window, call.scope};
        if (write && !write_stays_in_scratch(call)) return call.responder.reject("(fuzz) not below the scratch folder");
        real(std::move(call));
      };
    }
    bridge.add_plugin(plugin, std::move(commands));
  }

  static bool write_stays_in_scratch(const Invocation& call) {
    auto header = call.headers.find("path");
    if (header == call.headers.end()) return true;  // refused before any file is touched
    g_autofree char* decoded = g_uri_unescape_string(header->second.c_str(), nullptr);
    if (decoded == nullptr) return true;  // likewise
    std::string path(decoded);
    const std::string prefix = std::string(kScratch) + "/";
    if (!path.starts_with(prefix)) return false;
    // Only plain names directly in the folder: nothing can lead out of it.
    std::string name = path.substr(prefix.size());
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
           name != "link.md" && name != "out.md" && name != "dir.md";
  }
};

World& world() {
  static World* instance = new World();
  return *instance;
}

// What the scope's patterns, "**/*.md", "**/*.mkd" and "**/*.markdown",
// stand for, judged on the file a path reaches now: a last component that
// ends in one of those in any case and no component hidden behind a leading
// ".".
bool scope_allows_target(const std::string& path) {
  std::string reached = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    reached = real;
    std::free(real);
  } else {
    reached = corvel::normalize_lexically(path);
  }
  std::size_t start = 0;
  std::string last;
  while (start <= reached.size()) {
    std::size_t end = std::min(reached.find('/', start), reached.size());
    std::string part = reached.substr(start, end - start);
    if (!part.empty() && part[0] == '.') return false;
    last = part;
    start = end + 1;
  }
  for (std::string_view ending : {".md", ".mkd", ".markdown"}) {
    if (last.size() > ending.size() &&
        corvel::fuzz::ascii_iequal(std::string_view(last).substr(last.size() - ending.size()), ending)) {
      return true;
    }
  }
  return false;
}

std::optional<Channel> channel_of(std::string_view argument) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (!argument.starts_with(prefix)) return std::nullopt;
  std::string digits(argument.substr(prefix.size()));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return Channel(g_ascii_strtoull(digits.c_str(), nullptr, 10), [](std::uint64_t, const json&) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  corvel::fuzz::Lines lines(data, size);
  auto answer = std::make_shared<Answer>();

  Invocation call;
  call.window = std::string(lines.next());
  call.command = std::string(lines.next());
  std::size_t bar = call.command.find('|');
  call.short_name = bar == std::string::npos ? call.command : call.command.substr(bar + 1);
  call.raw_body = lines.next() == "raw";
  if (call.raw_body) {
    std::string_view header = lines.next();
    if (!header.empty()) call.headers["path"] = std::string(header);
    call.body = std::string(lines.rest());
  } else if (!lines.done()) {
    std::string_view text = lines.rest();
    call.args = json::parse(text.begin(), text.end(), nullptr, false);
    if (call.args.is_discarded()) call.args = json::object();
  }
  call.channel = channel_of;
  call.responder = corvel::Responder([answer](corvel::Answer given) {
    std::lock_guard guard(answer->lock);
    ++answer->count;
    answer->status = given.status;
    answer->type = std::move(given.content_type);
    answer->body = std::move(given.body);
    answer->arrived.notify_all();
  });

  const std::string command = call.command;
  const std::string window = call.window;
  const json args = call.args;
  const bool raw = call.raw_body;
  const auto header = call.headers.find("path") != call.headers.end() ? call.headers["path"] : std::string();
  w.ran = {};
  w.bridge.dispatch(std::move(call));

  {
    std::unique_lock guard(answer->lock);
    if (!answer->arrived.wait_for(guard, std::chrono::seconds(20), [&] { return answer->count > 0; })) {
      fail("no answer to " + command);
    }
  }
  const std::optional<corvel::ScopeValues> granted = corvel::permissions::check(command, window);
  if (!granted) {
    check(!w.ran.any, "a refused command ran: " + command);
    check(answer->status == 400, "a refused command was answered with success: " + command);
    check(answer->body == json("Command " + command + " not allowed by ACL").dump(-1, ' ', false,
                                                                                    json::error_handler_t::replace),
          "wrong refusal text: " + answer->body);
  }
  if (w.ran.any) {
    check(granted.has_value(), "a command ran without a grant: " + command);
    check(w.ran.scope.allow == granted->allow && w.ran.scope.deny == granted->deny,
          "a command ran with another scope than its grants give");
  }
  if (answer->status != 200) {
    json error = json::parse(answer->body, nullptr, false);
    check(error.is_string(), "an error answer is not one string: " + answer->body);
  }

  if (answer->status == 200 && w.ran.any) {
    std::string path;
    if (command == "plugin:fs|read_text_file" && args.contains("path")) {
      path = args["path"].get<std::string>();
    } else if (command == "plugin:fs|write_text_file" && raw) {
      g_autofree char* decoded = g_uri_unescape_string(header.c_str(), nullptr);
      path = decoded != nullptr ? decoded : "";
    }
    if (!path.empty()) {
      check(!corvel::has_parent_component(path), "a file command went through \"..\": " + path);
      check(scope_allows_target(path), "a file command touched a path outside the scope: " + path);
    }
    if (command == "plugin:fs|watch") {
      json paths = args["paths"];
      if (paths.is_string()) paths = json::array({paths});
      for (const json& p : paths) {
        check(scope_allows_target(p.get<std::string>()), "a watch outside the scope: " + p.get<std::string>());
      }
    }
  }

  // Watches the call opened end here, threads joined.
  {
    std::lock_guard guard(w.host.lock);
    w.host.resources.clear();
    w.host.events.clear();
  }
  return 0;
}
