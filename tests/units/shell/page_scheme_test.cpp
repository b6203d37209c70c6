/*
 * Tests the way from a page address to the bytes served: asset_path reduces the address to a
 * relative path, and serve looks that up in the asset table, trying fallbacks and reporting each
 * one through a callback. Table keys start with a slash and paths do not, which is why the tests
 * pass key.substr(1). File names contain a hash, so the tests find them by their ending instead of
 * spelling them out.
 */
#include "page_scheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "assets.h"

namespace corvel::page_scheme {
namespace {

TEST(PageScheme, AssetPathFromUri) {
  // Only one trailing slash is dropped: "dir//" gives "dir/". The fragment is cut at "#" even when
  // a "?" follows it. Escapes are decoded to bytes and then read as UTF-8, so %E2%9C, a character
  // cut short, becomes a single U+FFFD.
  const std::pair<const char*, const char*> cases[] = {
      {"corvel://localhost", "index.html"},
      {"corvel://localhost/", "index.html"},
      {"corvel://localhost/index.html", "index.html"},
      {"corvel://localhost/corvel.68c982b5.css?x=1#y", "corvel.68c982b5.css"},
      {"corvel://localhost/a.js#frag?not-a-query", "a.js"},
      {"corvel://localhost/dir/", "dir"},
      {"corvel://localhost/dir//", "dir/"},
      {"corvel://localhost//", "index.html"},
      {"corvel://localhost/a%20b.js", "a b.js"},
      {"corvel://localhost/%E2%9C%95", "\u2715"},
      {"corvel://localhost/%FF.js", "\uFFFD.js"},
      {"corvel://localhost/%E2%9C.js", "\uFFFD.js"},
      // A malformed escape names no file of the page: the document.
      {"corvel://localhost/100%", "index.html"},
      {"corvel://localhost/%zz", "index.html"},
      {"corvel://localhost/a%00.js", "index.html"},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(asset_path(uri), expected) << uri;
}

std::string key_ending(const char* suffix) {
  for (const assets::Entry& entry : assets::entries()) {
    std::string key(entry.key);
    // The length is tested first because the unsigned subtraction would wrap for a key shorter
    // than the suffix. Since the end must match, ".js" does not pick up a ".js.map" key.
    if (key.size() >= std::strlen(suffix) && key.compare(key.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
      return key;
  }
  return {};
}

TEST(PageScheme, TableHoldsTheSixHashedFiles) {
  std::vector<std::string> keys;
  for (const assets::Entry& entry : assets::entries()) keys.emplace_back(entry.key);
  // Six are the document, the script and the style sheet with a map each, and the icon.
  ASSERT_EQ(keys.size(), 6u);
  const std::regex names(R"(/(index\.html|corvel\.[0-9a-f]{8}\.(js|css)(\.map)?|icon\.[0-9a-f]{8}\.svg))");
  for (const std::string& key : keys) EXPECT_TRUE(std::regex_match(key, names)) << key;
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(PageScheme, ServesEveryEntryWithItsType) {
  const std::pair<const char*, const char*> types[] = {
      {"index.html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".svg", "image/svg+xml"}};
  for (const auto& [suffix, type] : types) {
    std::string key = key_ending(suffix);
    // Stops here on an empty key, for which substr(1) below would throw.
    ASSERT_FALSE(key.empty()) << suffix;
    std::vector<std::string> records;
    Served served = serve(key.substr(1), [&](const std::string& r) { records.push_back(r); });
    EXPECT_EQ(served.content_type, type) << key;
    EXPECT_EQ(served.served_key, key);
    EXPECT_EQ(served.bytes.size(), assets::find(key)->original_size);
    // No record means the key was hit directly, without a fallback.
    EXPECT_TRUE(records.empty());
  }
}

TEST(PageScheme, DocumentNamesFilesThatExist) {
  Served page = serve("index.html", [](const std::string&) {});
  const std::regex reference(R"((href|src)="(/[^"]+)\")");
  int found = 0;
  // The iterator points into page.bytes, so the served page has to stay alive and unchanged during
  // the loop.
  for (auto it = std::sregex_iterator(page.bytes.begin(), page.bytes.end(), reference); it != std::sregex_iterator();
       ++it) {
    EXPECT_NE(assets::find((*it)[2].str()), nullptr) << (*it)[2].str();
    ++found;
  }
  // Without the count, a pattern that matched nothing would let the loop pass unnoticed.
  EXPECT_EQ(found, 3) << "icon, style sheet and script";
  // The script's mapping comment names a map that is in the table too.
  std::string script = serve(key_ending(".js").substr(1), [](const std::string&) {}).bytes;
  EXPECT_NE(script.find("//# sourceMappingURL=" + key_ending(".js").substr(1) + ".map"), std::string::npos);
}

TEST(PageScheme, UnknownPathsFallBackToTheDocument) {
  std::vector<std::string> records;
  // Each miss records the name tried next: the path with ".html", then with "/index.html", and at
  // last the document itself, which makes three records.
  Served served = serve("nothing.js", [&](const std::string& r) { records.push_back(r); });
  EXPECT_EQ(served.content_type, "text/html");
  EXPECT_EQ(served.served_key, "/index.html");
  EXPECT_EQ(records, (std::vector<std::string>{
                         "Asset `nothing.js` not found; fallback to nothing.js.html",
                         "Asset `nothing.js` not found; fallback to nothing.js/index.html",
                         "Asset `nothing.js` not found; fallback to index.html",
                     }));

  records.clear();
  // Here the first fallback already hits: "index" plus ".html" is in the table, so there is one
  // record.
  Served by_name = serve("index", [&](const std::string& r) { records.push_back(r); });
  EXPECT_EQ(by_name.served_key, "/index.html");
  EXPECT_EQ(by_name.content_type, "text/html");
  EXPECT_EQ(records.size(), 1u);
}

}  // namespace
}  // namespace corvel::page_scheme
