/*
 * Checks saved window states on their way from text to records and back, whether a saved position
 * still falls on a monitor, and the file the states are kept in. Many parsing tests take one known
 * record, change a single member and look at whether the whole document is refused. Parsing gives
 * no value for a bad document but an empty map for {}. The file tests change HOME and
 * XDG_CONFIG_HOME for the process, so the fixture puts them back.
 */
#include "window_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"

namespace corvel::window_state {
namespace {

// One record with every field away from its neutral value, so a field that
// is read into the wrong member shows.
constexpr const char* kRecord = R"({"width": 1024, "height": 700, "x": -5, "y": 40, "prev_x": 300,
  "prev_y": 200, "maximized": true, "visible": false, "decorated": false, "fullscreen": true})";

std::string document_with(const std::string& record) { return "{\"main\": " + record + "}"; }

// kRecord with one member replaced (or removed, when `value` is empty).
std::string record_with(const std::string& field, const std::string& value) {
  // Values are raw JSON text, so a string must be passed with its own quotes. std::map sorts the
  // names, so these records come in alphabetical order, unlike kRecord, and the parser must not
  // depend on the order.
  std::map<std::string, std::string> members = {
      {"width", "1024"},       {"height", "700"},      {"x", "-5"},         {"y", "40"},
      {"prev_x", "300"},       {"prev_y", "200"},      {"maximized", "true"}, {"visible", "false"},
      {"decorated", "false"}, {"fullscreen", "true"}};
  if (value.empty()) {
    members.erase(field);
  } else {
    members[field] = value;
  }
  std::string text = "{";
  for (const auto& [name, member] : members) {
    // Only the opening brace is there before the first member, so a longer text means a comma is
    // due.
    if (text.size() > 1) text += ", ";
    text += "\"" + name + "\": " + member;
  }
  return text + "}";
}

TEST(WindowStateParse, ReadsEveryFieldIntoItsMember) {
  std::optional<StateMap> states = parse(document_with(kRecord));
  ASSERT_TRUE(states.has_value());
  ASSERT_EQ(states->size(), 1u);
  const WindowState& main = states->at("main");
  EXPECT_EQ(main.width, 1024u);
  EXPECT_EQ(main.height, 700u);
  EXPECT_EQ(main.x, -5);
  EXPECT_EQ(main.y, 40);
  EXPECT_EQ(main.prev_x, 300);
  EXPECT_EQ(main.prev_y, 200);
  EXPECT_TRUE(main.maximized);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.decorated);
  EXPECT_TRUE(main.fullscreen);
}

TEST(WindowStateParse, EveryFieldIsRequired) {
  for (const char* field :
       {"width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"}) {
    // An empty value removes the field; the other nine stay valid, so the refusal can come only
    // from the missing one.
    EXPECT_FALSE(parse(document_with(record_with(field, ""))).has_value()) << "without " << field;
  }
}

TEST(WindowStateParse, RejectsWrongTypesAndRanges) {
  struct Case {
    const char* field;
    const char* value;
  };
  // Sizes are unsigned and coordinates signed, both 32 bits wide: 4294967296 is 2^32 and
  // 2147483648 is 2^31, each one past the end. 1.0 and 1e3 are whole numbers written as floating
  // point and are refused all the same. The last value, 2^64, does not even fit 64 bits.
  const std::vector<Case> invalid = {
      {"width", "-1"},           {"width", "4294967296"},  {"width", "10.5"},        {"width", "1.0"},
      {"width", "\"800\""},      {"width", "null"},        {"height", "true"},       {"x", "2147483648"},
      {"x", "-2147483649"},      {"y", "1e3"},             {"prev_x", "[]"},         {"prev_y", "{}"},
      {"maximized", "1"},        {"visible", "\"true\""},  {"decorated", "null"},    {"fullscreen", "0"},
      {"width", "18446744073709551616"},
  };
  for (const Case& c : invalid) {
    EXPECT_FALSE(parse(document_with(record_with(c.field, c.value))).has_value()) << c.field << " = " << c.value;
  }
  // The same limits from the inside: a bound that is off by one fails either here or above.
  const std::vector<Case> limits = {
      {"width", "4294967295"}, {"x", "2147483647"}, {"x", "-2147483648"}, {"prev_y", "0"}};
  for (const Case& c : limits) {
    EXPECT_TRUE(parse(document_with(record_with(c.field, c.value))).has_value()) << c.field << " = " << c.value;
  }
}

TEST(WindowStateParse, RejectsARepeatedField) {
  // The last duplicate would win silently in the JSON reader; both orders of
  // a repeat must be refused.
  EXPECT_FALSE(parse(document_with(R"({"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,
    "maximized": false, "visible": true, "decorated": true, "fullscreen": false, "width": 900})")));
  EXPECT_FALSE(parse(document_with(R"({"fullscreen": true, "width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5,
    "prev_y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})")));
  // The same field name in two different records is no repeat.
  std::optional<StateMap> two = parse("{\"a\": " + std::string(kRecord) + ", \"b\": " + kRecord + "}");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->size(), 2u);
}

TEST(WindowStateParse, IgnoresUnknownFields) {
  // "extra" holds width twice, but the rule against repeats covers only the record's own fields,
  // so neither copy counts and the width of main stays 10.
  std::optional<StateMap> states = parse(document_with(R"({"width": 10, "height": 20, "x": 1, "y": 2,
    "prev_x": 3, "prev_y": 4, "maximized": false, "visible": true, "decorated": true, "fullscreen": false,
    "opacity": 0.5, "extra": {"width": "no", "width": "still no"}, "tags": [1, 2]})"));
  ASSERT_TRUE(states.has_value());
  EXPECT_EQ(states->at("main").width, 10u);
  EXPECT_EQ(states->at("main").prev_y, 4);
}

TEST(WindowStateParse, RejectsWhatIsNoMapOfRecords) {
  for (const char* text : {"", "not json", "{", "[]", "null", "42", R"({"main": 1})", R"({"main": []})",
                           R"({"main": {}})", R"({"main": {"width": 1}})"}) {
    EXPECT_FALSE(parse(text).has_value()) << text;
  }
  // One bad record spoils the file, even beside a good one.
  EXPECT_FALSE(parse("{\"main\": " + std::string(kRecord) + ", \"other\": {\"width\": 1}}").has_value());
  // An empty map is a valid document, so the result holds a value, unlike the failures above.
  std::optional<StateMap> empty = parse("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(WindowStateParse, KeepsOtherLabels) {
  std::optional<StateMap> states =
      parse("{\"settings\": " + std::string(kRecord) + ", \"main\": " + record_with("width", "5") + "}");
  ASSERT_TRUE(states.has_value());
  ASSERT_EQ(states->size(), 2u);
  EXPECT_EQ(states->at("settings").width, 1024u);
  EXPECT_EQ(states->at("main").width, 5u);
}

TEST(WindowStateSerialize, WritesTheExactLayout) {
  StateMap states;
  // Filled by position, in the order of the expected text: sizes, coordinates, previous
  // coordinates, then maximized, visible, decorated and fullscreen. A member added or moved in
  // between would shift these values.
  states["main"] = {800, 600, -12, 34, 5, 6, true, false, true, false};
  // The defaults make a window visible and decorated, which is why those two print as true.
  // "about" is added last but written first, since the labels come out sorted.
  states["about"] = {};
  const std::string expected =
      "{\n"
      "  \"about\": {\n"
      "    \"width\": 0,\n"
      "    \"height\": 0,\n"
      "    \"x\": 0,\n"
      "    \"y\": 0,\n"
      "    \"prev_x\": 0,\n"
      "    \"prev_y\": 0,\n"
      "    \"maximized\": false,\n"
      "    \"visible\": true,\n"
      "    \"decorated\": true,\n"
      "    \"fullscreen\": false\n"
      "  },\n"
      "  \"main\": {\n"
      "    \"width\": 800,\n"
      "    \"height\": 600,\n"
      "    \"x\": -12,\n"
      "    \"y\": 34,\n"
      "    \"prev_x\": 5,\n"
      "    \"prev_y\": 6,\n"
      "    \"maximized\": true,\n"
      "    \"visible\": false,\n"
      "    \"decorated\": true,\n"
      "    \"fullscreen\": false\n"
      "  }\n"
      "}";
  EXPECT_EQ(serialize(states), expected);
  EXPECT_EQ(serialize({}), "{}");
}

TEST(WindowStateSerialize, ExtremesSurviveARoundTrip) {
  StateMap states;
  // The smallest int is written as a difference, because 2147483648 by itself does not fit an int
  // and the minus sign is applied afterwards.
  states["main"] = {4294967295u, 1, -2147483647 - 1, 2147483647, -1, 0, false, true, false, true};
  states["with \"quotes\""] = {1, 2, 3, 4, 5, 6, true, true, true, true};
  std::optional<StateMap> back = parse(serialize(states));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, states);
}

TEST(WindowStateMonitors, CornerOnMonitor) {
  const std::vector<Rect> one = {{0, 0, 1280, 800}};
  // The second monitor sits to the right and starts 200 pixels higher, so it covers x from 1280 to
  // 3199 and y from -200 to 879.
  const std::vector<Rect> two = {{0, 0, 1280, 800}, {1280, -200, 1920, 1080}};
  struct Case {
    const char* what;
    WindowState state;
    std::vector<Rect> monitors;
    bool expected;
  };
  auto at = [](std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    WindowState s;
    s.x = x;
    s.y = y;
    s.width = w;
    s.height = h;
    return s;
  };
  // A state counts when at least one of its four corners is on a monitor. At (-500, 700) with
  // width 800, the top-right corner is at x = 300 and counts. At (-10, -10) with 1300 by 820 every
  // corner is outside, though the window covers the whole monitor, so the answer is false. The
  // last case adds 4294967295 to 2147483647, which overflows 32 bits.
  const std::vector<Case> cases = {
      {"inside", at(100, 100, 800, 600), one, true},
      {"only the top-left corner", at(1000, 700, 800, 600), one, true},
      {"only the top-right corner", at(-500, 700, 800, 600), one, true},
      {"only the bottom-left corner", at(1000, -500, 800, 600), one, true},
      {"only the bottom-right corner", at(-500, -500, 800, 600), one, true},
      {"left edge is inclusive", at(0, 0, 10, 10), one, true},
      {"right edge is exclusive", at(1280, 100, 100, 100), one, false},
      {"bottom edge is exclusive", at(100, 800, 100, 100), one, false},
      {"last pixel column", at(1279, 799, 10, 10), one, true},
      {"covers the monitor, corners outside", at(-10, -10, 1300, 820), one, false},
      {"far right", at(10000, 100, 800, 600), one, false},
      {"on the second monitor", at(2000, -100, 800, 600), two, true},
      {"right of the first, above the second", at(1300, -900, 100, 100), two, false},
      {"no monitor at all", at(100, 100, 800, 600), {}, false},
      {"near the integer limit", at(2147483647, 2147483647, 4294967295u, 4294967295u), one, false},
  };
  for (const Case& c : cases) EXPECT_EQ(corner_on_monitor(c.state, c.monitors), c.expected) << c.what;
}

TEST(WindowStateRecord, NeutralState) {
  EXPECT_TRUE(WindowState{}.is_neutral());
  std::optional<StateMap> neutral = parse(document_with(R"({"width": 0, "height": 0, "x": 0, "y": 0,
    "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})"));
  ASSERT_TRUE(neutral.has_value());
  EXPECT_TRUE(neutral->at("main").is_neutral());
  // Any single difference makes a state worth applying.
  std::vector<WindowState> different(10);
  // One entry for each of the ten members, differing from the default in that member alone.
  // visible and decorated default to true, so their difference is false.
  different[0].width = 1;
  different[1].height = 1;
  different[2].x = 1;
  different[3].y = -1;
  different[4].prev_x = 1;
  different[5].prev_y = 1;
  different[6].maximized = true;
  different[7].visible = false;
  different[8].decorated = false;
  different[9].fullscreen = true;
  for (size_t i = 0; i < different.size(); ++i) EXPECT_FALSE(different[i].is_neutral()) << i;
}

// The file path and the atomic replace, against a private directory.
class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/window-state-test-XXXXXX";
    // mkdtemp fills in the Xs in pattern itself, so dir_ is copied from it only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* home = getenv("HOME");
    const char* config = getenv("XDG_CONFIG_HOME");
    // An unset variable is kept apart from an empty one, so that TearDown can unset it again and
    // not leave it set to nothing.
    saved_home_ = home ? std::optional<std::string>(home) : std::nullopt;
    saved_config_ = config ? std::optional<std::string>(config) : std::nullopt;
  }
  void TearDown() override {
    restore("HOME", saved_home_);
    restore("XDG_CONFIG_HOME", saved_config_);
    std::filesystem::remove_all(dir_);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::string dir_;
  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_config_;
};

TEST_F(WindowStateFile, PathFollowsTheConfigurationDirectory) {
  setenv("HOME", dir_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  EXPECT_EQ(state_file_path(), "/elsewhere/config/app.corvel.Corvel/.window-state.json");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and the path falls
  // back to .config under HOME, just as with no variable.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(state_file_path(), dir_ + "/.config/app.corvel.Corvel/.window-state.json");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(state_file_path(), dir_ + "/.config/app.corvel.Corvel/.window-state.json");
}

TEST_F(WindowStateFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
  const std::string path = dir_ + "/.window-state.json";
  { std::ofstream(path) << std::string(5000, 'x'); }
  // The old content is much longer than the new: writing two bytes over 5000 in place, without
  // truncating, would leave 4998 of them behind.
  ASSERT_EQ(replace_file(path, "{}", 0644), 0);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{}");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{".window-state.json"});
  // The result is an errno value, 0 for success; the missing folders are not created.
  EXPECT_EQ(replace_file(dir_ + "/missing/dir/file.json", "{}", 0644), ENOENT);
}

}  // namespace
}  // namespace corvel::window_state
