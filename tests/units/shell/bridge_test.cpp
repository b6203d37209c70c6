/*
 * Tests what the bridge lets through between a page and the shell: which commands a window may
 * call and with which file scope, which event names are valid, how a refusal is packed into a
 * header, and how long a page's resources live. The first three are tables of inputs run through
 * stateless calls. The last drives one Bridge through two page resets and watches a list that
 * Probe objects write to as they are destroyed.
 */
#include "bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "permissions.h"

namespace corvel {
namespace {

// ---------------------------------------------------------------------------
// Permission list

TEST(Permissions, PageCommandsAreAllowedOnlyForTheMainWindow) {
  const char* commands[] = {
      "plugin:fs|read_text_file",
      "plugin:fs|write_text_file",
      "plugin:fs|watch",
      "plugin:fs|unwatch",
      "plugin:resources|close",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:dialog|confirm",
      "plugin:dialog|message",
      "plugin:clipboard-manager|read_text",
      "plugin:clipboard-manager|write_text",
      "plugin:opener|reveal_item_in_dir",
      "plugin:opener|open_url",
      "plugin:process|exit",
      "plugin:process|restart",
      "plugin:log|log",
      "plugin:window|set_title",
      "plugin:event|listen",
      "plugin:event|unlisten",
  };
  for (const char* command : commands) {
    // The answer is an optional: holding a value means allowed, even if the scope inside is empty,
    // as it is for "plugin:log|log". So the test asks has_value() and not whether the scope has
    // entries.
    EXPECT_TRUE(permissions::check(command, "main").has_value()) << command;
    EXPECT_FALSE(permissions::check(command, "settings").has_value()) << command;
    EXPECT_FALSE(permissions::check(command, "").has_value()) << command;
    EXPECT_FALSE(permissions::check(command, "Main").has_value()) << command;
  }
}

TEST(Permissions, CommandsOutsideTheListAreRefused) {
  // Matching is exact. Besides well-formed names that are not granted, the table holds near misses
  // of a granted one: upper case, a trailing space, nothing after the bar, and no "plugin:"
  // prefix.
  const char* commands[] = {
      "plugin:fs|remove",
      "plugin:fs|read_file",
      "plugin:fs|read_dir",
      "plugin:shell|execute",
      "plugin:fs|READ_TEXT_FILE",
      "plugin:fs|read_text_file ",
      "plugin:fs|",
      "fs|read_text_file",
      "",
  };
  for (const char* command : commands) {
    // The quotes make the empty name and the trailing space visible in a failure message.
    EXPECT_FALSE(permissions::check(command, "main").has_value()) << '"' << command << '"';
  }
}

TEST(Permissions, FileAccessScopeComesOnlyWithFileCommands) {
  const std::vector<std::string> markdown = {"**/*.md", "**/*.mkd", "**/*.markdown"};
  struct Case {
    const char* command;
    std::vector<std::string> allow;
  };
  const Case cases[] = {
      {"plugin:fs|read_text_file", markdown},
      {"plugin:fs|write_text_file", markdown},
      {"plugin:fs|watch", markdown},
      {"plugin:fs|unwatch", markdown},
      // Two grants, one without scope: joined, the value once.
      {"plugin:opener|reveal_item_in_dir", markdown},
      {"plugin:opener|open_url", {}},
      {"plugin:log|log", {}},
      {"plugin:dialog|open", {}},
      {"plugin:event|listen", {}},
      {"plugin:window|set_title", {}},
  };
  for (const Case& c : cases) {
    std::optional<ScopeValues> scope = permissions::check(c.command, "main");
    // ASSERT, not EXPECT: the next lines dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(scope.has_value()) << c.command;
    // Comparing vectors checks order and count too, so a scope joined from two grants fails if a
    // pattern is listed twice or the patterns change places.
    EXPECT_EQ(scope->allow, c.allow) << c.command;
    EXPECT_TRUE(scope->deny.empty()) << c.command;
  }
}

// ---------------------------------------------------------------------------
// Event names

TEST(EventNames, LettersAndDigitsOfAnyScriptAndFourMarks) {
  struct Case {
    // A std::string and not a char pointer, because one case holds a NUL. Read as a C string,
    // "a\0b" would end after "a", which is a valid name.
    std::string name;
    bool valid;
  };
  // The four marks are "-", "/", ":" and "_". Names are judged by character, not by byte: \xd9\xa3
  // is U+0663, a digit, and passes. Broken UTF-8 must fail before any such judgement: a lenient
  // decoder would turn \xc0\xaf into 0x2F, the allowed "/".
  const Case cases[] = {
      {"files-to-open", true},
      {"corvel://drag-drop", true},
      {"a_b:c/d-e", true},
      {"Tab2", true},
      {"0", true},
      {"-", true},
      {"\xc3\xa9t\xc3\xa9", true},                 // été
      {"\xd0\xb4\xd0\xbe\xd1\x81\xd0\xba\xd0\xb0", true},  // доска
      {"\xe6\x9c\xac", true},                      // 本
      {"\xce\xa9mega", true},                      // Ωmega
      {"\xd9\xa3", true},                          // Arabic-Indic digit three
      {"", false},
      {"files to open", false},
      {"files.open", false},
      {"tab\t", false},
      {"a\nb", false},
      {"x*", false},
      {"a\\b", false},
      {"a|b", false},
      {"\xe2\x80\x94", false},                     // em dash
      {"\xf0\x9f\x98\x80", false},                 // emoji
      {std::string("a\0b", 3), false},
      {"\xff", false},                             // not UTF-8
      {"ab\xc3", false},                           // cut in the middle of a character
      {"\xed\xa0\x80", false},                     // an encoded surrogate
      {"\xc0\xaf", false},                         // overlong "/"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bridge::valid_event_name(c.name), c.valid) << '"' << c.name << '"';
  }
  // The bridge's own event name has to satisfy the rule that is applied to other names.
  EXPECT_TRUE(Bridge::valid_event_name(Bridge::kDragDropEvent));
}

// ---------------------------------------------------------------------------
// Refusals beside the text

// A header carries ASCII without line breaks; a path may hold anything.
TEST(RefusalHeader, AnyPathTravelsAsOneLineOfAsciiAndReadsBackAsIs) {
  struct Case {
    const char* what;
    std::string path;
    std::string reads_back;  // what the page gets for the path
  };
  // The explicit length 14 keeps the NUL: 7 bytes of "/notes/", 4 control bytes and 3 of ".md". In
  // the last case the path cannot come back unchanged; \xff and \xfe each turn into one U+FFFD,
  // written \xef\xbf\xbd.
  const Case cases[] = {
      {"plain", "/notes/board.md", "/notes/board.md"},
      {"beyond ASCII", "/notes/\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80.md", "/notes/\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80.md"},
      {"line breaks, quotes and a backslash", "/notes/a\r\nSet-Cookie: x\"\\.md", "/notes/a\r\nSet-Cookie: x\"\\.md"},
      {"control characters and DEL", std::string("/notes/\x01\x1f\x7f\0.md", 14), std::string("/notes/\x01\x1f\x7f\0.md", 14)},
      {"bytes that are not UTF-8", "/notes/\xff\xfe.md", "/notes/\xef\xbf\xbd\xef\xbf\xbd.md"},
  };
  for (const Case& c : cases) {
    const json refusal = {{"code", "changed-on-disk"}, {"data", {{"path", c.path}, {"kept", c.path}}}};
    const std::string header = Bridge::refusal_header(refusal);
    // The range shuts out CR, LF and DEL, and also bytes from 0x80 up: these are negative where
    // char is signed and too large where it is not.
    EXPECT_TRUE(std::all_of(header.begin(), header.end(), [](char ch) { return ch >= 0x20 && ch < 0x7f; }))
        << c.what << ": " << header;
    // Parsing the header as plain JSON shows that the escaping loses nothing, with no decoding
    // step of its own needed on the reading side.
    const json back = json::parse(header);
    EXPECT_EQ(back["code"], "changed-on-disk") << c.what;
    EXPECT_EQ(back["data"]["path"], c.reads_back) << c.what;
    EXPECT_EQ(back["data"]["kept"], c.reads_back) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Resources and the page they belong to

// Stands in for a file watch; says when it is closed.
class Probe final : public Resource {
 public:
  explicit Probe(std::vector<std::string>& closed, std::string name) : closed_(closed), name_(std::move(name)) {}
  // Destruction is the signal, so a name appears only once the last shared_ptr to the probe is
  // gone.
  ~Probe() override { closed_.push_back(name_); }

 private:
  // A reference, so the list must outlive every probe.
  std::vector<std::string>& closed_;
  std::string name_;
};

// A watch is set up on a worker; the page that asked for it may be gone by
// the time it is ready (its web process ended, or it reloaded). Given to the
// next page's table, nobody could ever close it.
TEST(Resources, APageTakesItsResourcesAlongAndOneThatIsGoneGetsNone) {
  // Declared before the bridge, and so destroyed after it: probes the bridge still holds at the
  // end can write their names here.
  std::vector<std::string> closed;
  Bridge bridge("key");
  // Work that finishes later must keep the number of the page it began for and hand that in, not
  // ask for the current one when it is done.
  const std::uint64_t first = bridge.current_page("main");
  // A result of 0 means refused; any other value means the page now holds the resource.
  EXPECT_NE(bridge.add_resource("main", first, std::make_shared<Probe>(closed, "watch of the first page")), 0u);
  EXPECT_TRUE(closed.empty());

  bridge.reset_page("main");
  EXPECT_EQ(closed, std::vector<std::string>{"watch of the first page"});
  const std::uint64_t second = bridge.current_page("main");
  // If the number stayed the same after a reset, the late watch below could not be told from one
  // of the new page.
  EXPECT_NE(second, first);

  closed.clear();
  // The temporary shared_ptr dies with this statement, so the name is in the list by the next line
  // unless the bridge kept a copy.
  EXPECT_EQ(bridge.add_resource("main", first, std::make_shared<Probe>(closed, "late watch of the first page")), 0u);
  EXPECT_EQ(closed, std::vector<std::string>{"late watch of the first page"}) << "closed at once";
  closed.clear();
  EXPECT_NE(bridge.add_resource("main", second, std::make_shared<Probe>(closed, "watch of the second page")), 0u);
  EXPECT_TRUE(closed.empty());
  bridge.reset_page("main");
  EXPECT_EQ(closed, std::vector<std::string>{"watch of the second page"});
}

}  // namespace
}  // namespace corvel
