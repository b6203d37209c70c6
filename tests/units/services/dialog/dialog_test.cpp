/*
 * Checks the parts of the dialog service that turn a command's arguments into what a dialog will
 * show, without opening one. Most tests walk a table of inputs and expected results, and print the
 * failing row's input. The option tests wrap JSON in an invocation, pass it to the option reader,
 * and then check either the fields it read or the exact error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog_service.h"

namespace corvel::dialog {
namespace {

TEST(DialogKind, ThreeNamesInAnyCaseEverythingElseIsInfo) {
  struct Case {
    std::optional<std::string> kind;
    MessageKind expected;
  };
  // Case is ignored but the rest must match exactly: the trailing space in "error " and the
  // accented capital in the last row both lead to kInfo, as does a missing kind.
  const std::vector<Case> cases = {
      {std::nullopt, MessageKind::kInfo},   {"info", MessageKind::kInfo},   {"warning", MessageKind::kWarning},
      {"WARNING", MessageKind::kWarning},   {"Error", MessageKind::kError}, {"error ", MessageKind::kInfo},
      {"warn", MessageKind::kInfo},         {"", MessageKind::kInfo},       {"question", MessageKind::kInfo},
      {"\xc3\x89rror", MessageKind::kInfo},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_kind(c.kind), c.expected) << c.kind.value_or("(none)");
}

// A plan uses either a stock set or custom buttons: wherever custom is filled, stock is kNone. The
// flag on a planned button is true for the accepting one, which comes first. For a confirm with
// only ok="Delete", the refusing button still needs a label, so the plan is Delete (true), then
// Cancel (false).
TEST(DialogButtons, StockWithoutLabelsOtherwiseOursInOrderWithDefaultsForTheMissingOne) {
  using Labels = std::optional<std::string>;
  struct Case {
    bool confirm;
    Labels ok;
    Labels cancel;
    StockButtons stock;
    std::vector<PlannedButton> custom;
  };
  const std::vector<Case> cases = {
      {false, {}, {}, StockButtons::kOk, {}},
      {false, "Got it", {}, StockButtons::kNone, {{"Got it", true}}},
      // A message has no refusing button, whatever it is sent.
      {false, {}, "Back", StockButtons::kOk, {}},
      {false, "Got it", "Back", StockButtons::kNone, {{"Got it", true}}},
      {true, {}, {}, StockButtons::kOkCancel, {}},
      {true, "Delete", {}, StockButtons::kNone, {{"Delete", true}, {"Cancel", false}}},
      {true, {}, "Back", StockButtons::kNone, {{"Ok", true}, {"Back", false}}},
      {true, "Delete", "Keep", StockButtons::kNone, {{"Delete", true}, {"Keep", false}}},
      // An empty label is still a label given.
      {true, "", {}, StockButtons::kNone, {{"", true}, {"Cancel", false}}},
  };
  for (const Case& c : cases) {
    ButtonPlan plan = plan_buttons(c.confirm, c.ok, c.cancel);
    // Shows a missing label as "(none)", which keeps it apart from an empty one in the failure
    // text.
    std::string what = std::string(c.confirm ? "confirm" : "message") + " ok=" + c.ok.value_or("(none)") +
                       " cancel=" + c.cancel.value_or("(none)");
    EXPECT_EQ(plan.stock, c.stock) << what;
    EXPECT_EQ(plan.custom, c.custom) << what;
  }
}

TEST(DialogStartPath, SplitsIntoFolderAndOptionalFileName) {
  struct Case {
    std::string path;
    bool is_directory;
    StartLocation expected;
  };
  // The split falls at the last slash unless the path is a directory or ends in a slash; then it
  // is all folder. Slashes at the end of the folder are dropped, though the root keeps one, so
  // "//plan.md" gives "/" and "plan.md". Doubled slashes further inside stay as they are. Without
  // any slash the folder is empty.
  const std::vector<Case> cases = {
      {"/home/ann/plan.md", false, {"/home/ann", "plan.md"}},
      {"/home/ann/boards", true, {"/home/ann/boards", ""}},
      {"/home/ann/boards/", false, {"/home/ann/boards", ""}},
      {"/home/ann/boards//", true, {"/home/ann/boards", ""}},
      {"/plan.md", false, {"/", "plan.md"}},
      {"/", true, {"/", ""}},
      {"//plan.md", false, {"/", "plan.md"}},
      {"/home//ann/new.md", false, {"/home//ann", "new.md"}},
      {"plan.md", false, {"", "plan.md"}},
      {"boards/plan.md", false, {"boards", "plan.md"}},
      {"", false, {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_default_path(c.path, c.is_directory), c.expected) << c.path;
}

TEST(DialogText, NulAndMalformedUtf8BecomeReplacementCharacters) {
  using namespace std::string_literals;
  EXPECT_EQ(displayable_text("Delete card ?"), "Delete card ?");
  EXPECT_EQ(displayable_text("\xc3\xa9t\xc3\xa9 \xf0\x9f\x9f\xa9"), "\xc3\xa9t\xc3\xa9 \xf0\x9f\x9f\xa9");
  // The s suffix keeps the NUL in the string; a plain literal would end at "a". The expected text
  // is split because "b" is a hex digit and would be read as part of the \xbd escape.
  EXPECT_EQ(displayable_text("a\0b"s),
            "a\xef\xbf\xbd"
            "b");
  // Each NUL gets its own replacement character; a run is not merged into one.
  EXPECT_EQ(displayable_text("\0\0"s), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(displayable_text("x\xff"
                             "y"),
            "x\xef\xbf\xbd"
            "y");
  EXPECT_EQ(displayable_text(""), "");
}

TEST(DialogText, UnderscoresInButtonLabelsAreShownNotTakenAsMnemonics) {
  EXPECT_EQ(literal_mnemonic("Delete"), "Delete");
  EXPECT_EQ(literal_mnemonic("Save_as"), "Save__as");
  // Each underscore is doubled on its own, even when the label already holds a pair, so two become
  // four.
  EXPECT_EQ(literal_mnemonic("__"), "____");
}

// Builds an invocation without a responder, since the tests using it only read its options and
// never answer the call.
Invocation call_with(std::string command, json args) {
  Invocation call;
  call.short_name = command;
  call.command = "plugin:dialog|" + command;
  call.args = std::move(args);
  return call;
}

TEST(DialogOptions, ReadsEveryFieldAndIgnoresWhatTheCommandDoesNotTake) {
  // A braced list whose items are all pairs starting with a string becomes a JSON object; other
  // lists become arrays. So filters is an array of two objects, and extensions an array of
  // strings.
  json options = {
      {"title", "Pick"},
      {"filters", {{{"name", "Boards"}, {"extensions", {"md", "markdown"}}}, {{"name", "All"}, {"extensions", {"*"}}}}},
      {"multiple", true},
      {"directory", true},
      {"recursive", true},
      {"defaultPath", "/home/ann"},
      {"canCreateDirectories", false},
      {"unknown", 5}};
  // The last argument is true for save and false for open; it decides which fields are read.
  Result<ChooserOptions> open = read_chooser_options(call_with("open", {{"options", options}}), false);
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open.value().title, "Pick");
  ASSERT_EQ(open.value().filters.size(), 2u);
  EXPECT_EQ(open.value().filters[0].name, "Boards");
  EXPECT_EQ(filter_patterns(open.value().filters[0]), (std::vector<std::string>{"*.md", "*.markdown"}));
  // The star is handled like any other extension: "*." goes in front of it, giving "*.*".
  EXPECT_EQ(filter_patterns(open.value().filters[1]), (std::vector<std::string>{"*.*"}));
  EXPECT_TRUE(open.value().multiple);
  EXPECT_TRUE(open.value().directory);
  EXPECT_TRUE(open.value().recursive);
  EXPECT_EQ(open.value().default_path, "/home/ann");

  // Save has no multiple, directory or recursive: even a wrong type there
  // is no error, and nothing of it applies.
  options["multiple"] = "yes";
  Result<ChooserOptions> save = read_chooser_options(call_with("save", {{"options", options}}), true);
  ASSERT_TRUE(save) << save.error();
  EXPECT_FALSE(save.value().multiple);
  // The JSON still says directory is true, so false here shows that save skips the field and does
  // not merely tolerate a wrong type.
  EXPECT_FALSE(save.value().directory);

  Result<ChooserOptions> empty = read_chooser_options(call_with("open", {{"options", json::object()}}), false);
  ASSERT_TRUE(empty) << empty.error();
  // No key is required at the top level: the title stays unset, which differs from an empty title.
  EXPECT_FALSE(empty.value().title);
  EXPECT_TRUE(empty.value().filters.empty());
  EXPECT_FALSE(empty.value().multiple);
}

TEST(DialogOptions, MalformedOptionsAreArgumentErrorsOfOptions) {
  struct Case {
    json options;
    std::string error;
  };
  // Errors at any depth are reported against the whole `options` argument, so a bad extension
  // inside a filter gets the same prefix as a bad title.
  const std::string prefix = "invalid args `options` for command `open`: ";
  // Brace depth matters here: {{"name", "x"}} is one object, hence "map, expected a sequence",
  // while one more pair of braces makes an array holding that object. The canCreateDirectories row
  // shows that its type is checked.
  const std::vector<Case> cases = {
      {{{"title", 5}}, "invalid type: integer `5`, expected a string"},
      {{{"recursive", 1}}, "invalid type: integer `1`, expected a boolean"},
      {{{"canCreateDirectories", "no"}}, "invalid type: string \"no\", expected a boolean"},
      {{{"filters", {{"name", "x"}}}}, "invalid type: map, expected a sequence"},
      {{{"filters", {"md"}}}, "invalid type: string \"md\", expected a map"},
      {{{"filters", {{{"extensions", {"md"}}}}}}, "missing field `name`"},
      {{{"filters", {{{"name", "Boards"}}}}}, "missing field `extensions`"},
      {{{"filters", {{{"name", "Boards"}, {"extensions", {"md", 1}}}}}},
       "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    Result<ChooserOptions> read = read_chooser_options(call_with("open", {{"options", c.options}}), false);
    // Stops the test here if the options were accepted, because the next line reads an error that
    // exists only after a failed read.
    ASSERT_FALSE(read) << c.options.dump();
    EXPECT_EQ(read.error(), prefix + c.error) << c.options.dump();
  }
}

}  // namespace
}  // namespace corvel::dialog
