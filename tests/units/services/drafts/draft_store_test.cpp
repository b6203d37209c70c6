// Drafts: kept whole, owner-only, replaced by the newer one, dropped only by
// a save that carried them, and never handed on when they cannot be read.

#include <sys/stat.h>

#include "tests/units/scratch_dir.h"
#include "draft_store.h"

namespace corvel::drafts {
namespace {

using DraftStoreTest = corvel::testing::ScratchDir;

const json kFields = {{"place", {{"list", 0}, {"card", 1}}}, {"was", nullptr}, {"title", "Call Bob"}, {"description", "now"}};

TEST_F(DraftStoreTest, KeepsDraftsByBoardAndKindUntilASaveCarriesThem) {
  DraftStore store(path("state/drafts"));
  const std::string board = "/home/me/boards/plan.md";
  ASSERT_TRUE(store.put(board, "fields", 10, kFields));
  ASSERT_TRUE(store.put(board, "board", 11, json{{"base", "## A\n"}, {"text", "## A\n\n### B\n"}}));
  ASSERT_TRUE(store.put("/home/me/other.md", "fields", 12, kFields));

  struct stat folder {};
  ASSERT_EQ(::stat(store.folder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  struct stat file {};
  ASSERT_EQ(::stat(store.file_for(board, "fields").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);

  Result<json> found = store.take(board);
  ASSERT_TRUE(found);
  EXPECT_EQ(found.value()["fields"]["draft"], kFields);
  EXPECT_EQ(found.value()["fields"]["seq"], 10);
  EXPECT_EQ(found.value()["board"]["draft"]["text"], "## A\n\n### B\n");
  EXPECT_EQ(found.value()["board"]["file"], store.file_for(board, "board"));

  // A newer draft of a kind replaces the older one.
  json later = kFields;
  later["title"] = "Call Bob soon";
  ASSERT_TRUE(store.put(board, "fields", 13, later));
  EXPECT_EQ(store.take(board).value()["fields"]["draft"]["title"], "Call Bob soon");

  // A save that carried drafts up to 11 leaves the later one.
  ASSERT_TRUE(store.clear(board, 11));
  found = store.take(board);
  EXPECT_FALSE(found.value().contains("board"));
  EXPECT_EQ(found.value()["fields"]["seq"], 13);
  ASSERT_TRUE(store.clear(board, 13));
  EXPECT_TRUE(store.take(board).value().empty());
  // Another board's draft is its own.
  EXPECT_EQ(store.take("/home/me/other.md").value()["fields"]["seq"], 12);
  // Clearing what is not there is no error.
  EXPECT_TRUE(store.clear("/nowhere.md", 99));
}

TEST_F(DraftStoreTest, ADraftThatCannotBeReadIsLeftAndNotHandedOn) {
  DraftStore store(path("drafts"));
  const std::string board = "/b.md";
  ASSERT_TRUE(store.put(board, "fields", 5, kFields));
  for (const std::string broken : {"", "{\"path\":\"/b.md\",\"seq\":5", "[1,2]", "{\"path\":\"/b.md\",\"draft\":{}}"}) {
    put(store.file_for(board, "fields"), broken);
    Result<json> found = store.take(board);
    ASSERT_TRUE(found) << broken;
    EXPECT_TRUE(found.value().empty()) << broken;
    // Not dropped by a save either: whoever looks finds it.
    ASSERT_TRUE(store.clear(board, 100));
    EXPECT_EQ(contents(store.file_for(board, "fields")), broken);
  }
  // Another board's record under this board's name (a digest collision)
  // is not this board's draft.
  put(store.file_for(board, "fields"), R"({"path":"/c.md","seq":1,"draft":{}})");
  EXPECT_TRUE(store.take(board).value().empty());
}

TEST_F(DraftStoreTest, RefusesUnknownKindsAndReportsAFolderItCannotMake) {
  DraftStore store(path("drafts"));
  EXPECT_FALSE(store.put("/b.md", "everything", 1, kFields));
  put(path("file"), "x");
  DraftStore blocked(path("file/drafts"));
  Result<void> kept = blocked.put("/b.md", "fields", 1, kFields);
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().find("cannot make the drafts folder"), std::string::npos) << kept.error();
}

}  // namespace
}  // namespace corvel::drafts
