/*
 * Checks which addresses is_openable_url accepts: http, https and mailto ones, with the scheme in
 * either letter case, while other schemes and plain paths are refused.
 */
#include <gtest/gtest.h>

#include "opener_service.h"

namespace corvel::opener {
namespace {

TEST(Opener, OnlyWebAndMailAddressesAreHandedOn) {
  struct Case {
    const char* url;
    bool opened;
  };
  // An allowed scheme is not enough: a space, a line feed or a byte outside ASCII refuses the
  // whole address, and so does a missing colon after "https".
  const Case cases[] = {
      {"https://example.org/a?b=c#d", true},
      {"http://example.org", true},
      {"HTTPS://EXAMPLE.ORG", true},
      {"mailto:ann@example.org", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"file:///etc/passwd", false},
      {"ftp://example.org", false},
      {"vbscript:x", false},
      {"/home/ann/notes.md", false},
      {"notes.md", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n", false},
      {" https://example.org", false},
      {"java\tscript:x", false},
      {"https://exa\xc3\xa9mple.org", false},
      {"", false},
      {"https", false},
      {":", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_openable_url(c.url), c.opened) << c.url;
}

}  // namespace
}  // namespace corvel::opener
