// The page's log command with any arguments, through the real log service
// writing to a real log file.
//
// Input: the JSON arguments, as the bridge would parse them from a request
// body (text that is not JSON counts as no arguments).
//
// Invariants: a call that succeeds appends exactly one record to the file,
// one line with no control character but tabs in it; for a message and
// location without control characters (C0, DEL, C1, the line and paragraph
// separators) it is "[date][time][webview(:location)][LEVEL] " + the message
// as given + "\n"; a refused call appends nothing and answers one "invalid
// args" text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/units/fake_host.h"
#include "input.h"
#include "logging.h"

namespace {

using corvel::Invocation;
using corvel::json;
using corvel::fuzz::check;
using corvel::fuzz::fail;

struct World {
  corvel::testing::FakeHost host;
  corvel::logging::LogService service;
  corvel::Handler log;
  std::string file;

  World() {
    char tmpl[] = "/tmp/corvel-fuzz-log-XXXXXX";
    char* dir = ::mkdtemp(tmpl);
    if (dir == nullptr) std::abort();
    ::setenv("XDG_DATA_HOME", dir, 1);
    file = std::string(dir) + "/app.corvel.Corvel/logs/corvel.log";
    // Every record also goes to standard output; not here.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    corvel::logging::install_writer();
    if (!service.start(host)) fail("the log service did not start");
    log = service.commands().at(0).handler;
  }
};

World& world() {
  static World* instance = new World();
  return *instance;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "[YYYY-MM-DD][HH:MM:SS]"
bool stamp(std::string_view s) {
  return s.size() == 22 && s[0] == '[' && digits(s.substr(1, 4)) && s[5] == '-' && digits(s.substr(6, 2)) &&
         s[8] == '-' && digits(s.substr(9, 2)) && s[11] == ']' && s[12] == '[' && digits(s.substr(13, 2)) &&
         s[15] == ':' && digits(s.substr(16, 2)) && s[18] == ':' && digits(s.substr(19, 2)) && s[21] == ']';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  if (::truncate(w.file.c_str(), 0) != 0) fail("cannot empty the log file");

  int status = 0;
  std::string body;
  int answers = 0;
  Invocation call;
  call.command = "plugin:log|log";
  call.short_name = "log";
  call.window = "main";
  call.args = json::parse(data, data + size, nullptr, false);
  if (call.args.is_discarded() || call.args.is_null()) call.args = json::object();
  const json args = call.args;
  call.responder = corvel::Responder([&](corvel::Answer answer) {
    ++answers;
    status = answer.status;
    body = std::move(answer.body);
  });
  if (!args.is_object()) {
    // The bridge hands commands an object; anything else is not a call.
    return 0;
  }
  w.log(std::move(call));
  check(answers == 1, "not exactly one answer");

  const std::string written = contents(w.file);
  if (status != 200) {
    check(written.empty(), "a refused call logged something");
    json error = json::parse(body, nullptr, false);
    check(error.is_string() && error.get<std::string>().starts_with("invalid args `"),
          "a refusal that is not an argument error: " + body);
    return 0;
  }
  static const char* kNames[] = {"", "TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  const std::int64_t level = args["level"].get<std::int64_t>();
  check(level >= 1 && level <= 5, "a level outside 1 to 5 was accepted");
  std::string target = "webview";
  if (args.contains("location") && args["location"].is_string()) target += ":" + args["location"].get<std::string>();
  const std::string message = args["message"].get<std::string>();
  check(!written.empty() && written.find('\n') == written.size() - 1, "the record is not one line:\n" + written);
  for (std::size_t i = 0; i + 1 < written.size(); ++i) {
    const auto c = static_cast<unsigned char>(written[i]);
    check((c >= 0x20 || c == '\t') && c != 0x7F, "a control character reached the log:\n" + written);
  }
  auto has_controls = [](std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      if ((c < 0x20 && c != '\t') || c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F) ||
          (c == 0xE2 && text.substr(i, 3) >= "\xE2\x80\xA8" && text.substr(i, 3) <= "\xE2\x80\xA9")) {
        return true;
      }
    }
    return false;
  };
  if (has_controls(target) || has_controls(message)) return 0;
  const std::string expected = "[" + target + "][" + kNames[level] + "] " + message + "\n";
  check(written.size() == 22 + expected.size() && stamp(std::string_view(written).substr(0, 22)) &&
            written.substr(22) == expected,
        "the record is not the one line expected:\n" + written + "\nexpected:\n" + expected);
  return 0;
}
