// The clipboard service outside the window, for desktops the full program
// does not run on (a bare Wayland compositor). It starts the clipboard and
// the log service the way the program does, runs a main loop, and takes
// commands as JSON lines on standard input:
//   {"id":1,"command":"write_text","args":{"text":"..."}}
//   {"id":2,"command":"read_text","args":{}}
// Each is answered on standard output as {"id","ok","value"|"error"}; log
// records share standard output and start with "[". End of input ends the
// program, with the exit notification the program's services get.

#include <glib.h>

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "clipboard_service.h"
#include "logging.h"
#include "main_thread.h"
#include "tests/units/fake_host.h"

using nlohmann::json;

int main() {
  corvel::logging::install_writer();
  corvel::testing::FakeHost host;
  corvel::clipboard::ClipboardService clipboard;
  corvel::logging::LogService log;
  if (auto started = clipboard.start(host); !started) {
    std::cerr << started.error() << "\n";
    return 101;
  }
  if (auto started = log.start(host); !started) {
    std::cerr << started.error() << "\n";
    return 101;
  }
  std::map<std::string, corvel::Handler> handlers;
  for (auto& command : clipboard.commands()) handlers[command.name] = command.handler;

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      json request = json::parse(line, nullptr, false);
      if (request.is_discarded()) continue;
      corvel::main_thread::post([&handlers, request] {
        json id = request.value("id", json());
        corvel::Invocation call;
        call.short_name = request.value("command", "");
        call.command = "plugin:clipboard-manager|" + call.short_name;
        call.window = "main";
        call.args = request.value("args", json::object());
        call.responder = corvel::Responder([id](corvel::Answer given) {
          json value = json::parse(given.body, nullptr, false);
          json answer = given.status == 200 ? json{{"id", id}, {"ok", true}, {"value", value}}
                                      : json{{"id", id}, {"ok", false}, {"error", value}};
          corvel::logging::write_stdout_line(answer.dump());
        });
        auto handler = handlers.find(call.short_name);
        if (handler == handlers.end()) return call.responder.reject("unknown command");
        handler->second(std::move(call));
      });
    }
    corvel::main_thread::post([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  input.join();
  clipboard.on_exit();
  log.on_exit();
  g_main_loop_unref(loop);
  return 0;
}
