// The clipboard's display-independent parts: which formats are asked for,
// how bytes become text, how large texts are cut into increments, when a
// read gives up, and what every call answers when no clipboard opened.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "tests/units/fake_host.h"
#include "clipboard_common.h"
#include "clipboard_service.h"

namespace corvel::clipboard {
namespace {

using Strings = std::vector<std::string>;

TEST(ClipboardFormats, TextTargetsFollowOurPreferenceAmongWhatTheOwnerOffers) {
  struct Case {
    const char* what;
    std::optional<Strings> offered;
    Strings expected;
  };
  const Case cases[] = {
      {"owner lists in its own order", Strings{"TARGETS", "text/plain", "STRING", "UTF8_STRING"},
       {"UTF8_STRING", "STRING", "text/plain"}},
      {"image only", Strings{"TARGETS", "image/png"}, {}},
      {"owner lists nothing", Strings{}, {}},
      {"owner would not say", std::nullopt,
       {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8", "STRING", "TEXT", "text/plain"}},
      {"MIME spelling only", Strings{"text/plain;charset=UTF-8"}, {"text/plain;charset=UTF-8"}},
  };
  for (const Case& c : cases) EXPECT_EQ(text_targets_to_try(c.offered), c.expected) << c.what;
}

TEST(ClipboardFormats, MimeChoicePrefersNamedUtf8InAnyCase) {
  struct Case {
    Strings offered;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // What wl-copy offers for text.
      {{"text/plain", "text/plain;charset=utf-8", "TEXT", "STRING", "UTF8_STRING"}, "text/plain;charset=utf-8"},
      {{"text/plain", "text/plain;charset=UTF-8"}, "text/plain;charset=UTF-8"},
      {{"STRING", "text/plain"}, "text/plain"},
      {{"STRING"}, "STRING"},
      {{"image/png", "text/html"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_text_mime(c.offered), c.expected) << c.offered.size();
}

TEST(ClipboardFormats, DecodingKeepsUtf8AndConvertsLatin1) {
  struct Case {
    const char* type;
    std::string bytes;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"UTF8_STRING", "### Card \xf0\x9f\x9f\xa9\n", "### Card \xf0\x9f\x9f\xa9\n"},
      {"text/plain;charset=UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"UTF8_STRING", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"UTF8_STRING", "caf\xe9", std::nullopt},        // Latin-1 bytes under a UTF-8 name
      {"UTF8_STRING", "\xf0\x9f\x9f", std::nullopt},   // cut in the middle of a character
      {"STRING", "caf\xe9 \xff", "caf\xc3\xa9 \xc3\xbf"},
      {"COMPOUND_TEXT", "plain \xe9", "plain \xc3\xa9"},
      {"COMPOUND_TEXT", "\x1b$)A\xb0\xa1", std::nullopt},  // switches to another character set
      {"image/png", "\x89PNG", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.type, c.bytes), c.text) << c.type << " " << c.bytes;
}

TEST(ClipboardIncr, ChunkSizeFitsTheServerRequestLimit) {
  // Without BIG-REQUESTS a request holds at most 65535 four-byte units.
  std::size_t classic = incr_chunk_size(65535);
  EXPECT_LT(classic + 24, 65535u * 4);  // the property request's header fits besides
  EXPECT_GE(classic, 200u * 1024);
  EXPECT_EQ(incr_chunk_size(4 * 1024 * 1024), 256u * 1024);  // BIG-REQUESTS: capped
  EXPECT_GT(incr_chunk_size(100), 0u);
}

TEST(ClipboardIncr, PiecesRebuildTheTextAndAnEmptyPieceEndsIt) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{1000001}}) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    IncrSend send(std::make_shared<const std::string>(text), 4096);
    std::string rebuilt;
    std::vector<std::size_t> lengths;
    while (std::optional<std::string_view> piece = send.next()) {
      lengths.push_back(piece->size());
      rebuilt += *piece;
    }
    EXPECT_TRUE(send.finished());
    EXPECT_EQ(rebuilt, text) << size;
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(lengths.back(), 0u) << size;
    // Only the last piece is empty; none is larger than a chunk.
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
      EXPECT_GT(lengths[i], 0u);
      EXPECT_LE(lengths[i], 4096u);
    }
    EXPECT_EQ(send.next(), std::nullopt);
  }
}

TEST(ClipboardIncr, IncrementsKeepAReadAliveOnlyWhileTheyArrive) {
  using namespace std::chrono_literals;
  const auto start = ReadDeadline::Clock::time_point{} + 1h;
  ReadDeadline deadline(start);
  EXPECT_FALSE(deadline.passed(start + 3999ms));
  EXPECT_TRUE(deadline.passed(start + 4000ms));

  // An early increment leaves the owner its 4 s.
  deadline.increment_arrived(start + 100ms);
  EXPECT_EQ(deadline.at(), start + 4000ms);

  // A transfer still running near the end gets 10 ms per increment.
  deadline.increment_arrived(start + 3995ms);
  EXPECT_EQ(deadline.at(), start + 4005ms);
  deadline.increment_arrived(start + 4004ms);
  EXPECT_FALSE(deadline.passed(start + 4013ms));
  EXPECT_TRUE(deadline.passed(start + 4014ms));
}

// Runs one command of the service and returns its answer (status, body).
std::pair<int, std::string> run(ClipboardService& service, const std::string& name, json args) {
  std::promise<std::pair<int, std::string>> answered;
  Invocation call;
  call.short_name = name;
  call.command = "plugin:clipboard-manager|" + name;
  call.args = std::move(args);
  call.responder = Responder([&](Answer answer) { answered.set_value({answer.status, answer.body}); });
  for (Command& command : service.commands()) {
    if (command.name == name) command.handler(std::move(call));
  }
  return answered.get_future().get();
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ClipboardService, WithoutAnyDisplayEveryCallAnswersTheOpeningError) {
  ScopedEnv no_x("DISPLAY", nullptr);
  ScopedEnv missing_wayland("WAYLAND_DISPLAY", "/nonexistent/wayland-test");

  Opened opened = open_connection();
  EXPECT_NE(opened.wayland_error.find("cannot connect to the Wayland display /nonexistent/wayland-test"),
            std::string::npos)
      << opened.wayland_error;
  ASSERT_FALSE(opened.clipboard);

  testing::FakeHost host;
  ClipboardService service;
  ASSERT_TRUE(service.start(host));  // a missing clipboard never stops the program
  const std::string expected =
      json("Unknown error while interacting with the clipboard: cannot open the X display: DISPLAY is not set").dump();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(run(service, "read_text", json::object()), std::make_pair(400, expected));
    EXPECT_EQ(run(service, "write_text", {{"text", "x"}}), std::make_pair(400, expected));
  }
  // Argument errors come first, as for every command.
  EXPECT_EQ(run(service, "write_text", json::object()).second,
            json("invalid args `text` for command `write_text`: command write_text missing required key text").dump());
  EXPECT_EQ(run(service, "write_text", {{"text", "x"}, {"label", 3}}).second,
            json("invalid args `label` for command `write_text`: invalid type: integer `3`, expected a string").dump());
  service.on_exit();
}

}  // namespace
}  // namespace corvel::clipboard
