/*
 * Decides whether a path lies inside a permission scope by matching it against glob patterns,
 * component by component. A request is first resolved through links and the file system, then
 * tested against the deny patterns, the allow patterns and finally the list of paths granted at
 * run time. Patterns and paths are split at "/" and decoded by the same function, so both sides
 * compare as code points. Runtime grants are stored as escaped patterns and go through the same
 * matcher; their list is the shared state here, guarded by a mutex.
 */
#include "file_scope.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "paths.h"

namespace corvel {
namespace {

// Code points, with malformed UTF-8 bytes mapped above the Unicode range so
// that they still compare equal to themselves and to nothing else.
constexpr std::uint32_t kMalformedBase = 0x110000;

// Decodes the sequence at s[i] and moves i past it; i must be below s.size(). A malformed sequence
// uses up one byte, so callers' loops still advance: a lone 0xFF returns 0x1100FF.
std::uint32_t decode_one(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto malformed = [&] {
    ++i;
    return kMalformedBase + b0;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len;
  std::uint32_t cp;
  std::uint32_t min;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return malformed();
  }
  if (i + len > s.size()) return malformed();
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return malformed();
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum refuses overlong forms. E0 80 AF would decode to 0x2F, a "/", but that is below
  // 0x800, so its bytes come out as three malformed values and not as a separator.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return malformed();
  i += len;
  return cp;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (decode_one(s, i) >= kMalformedBase) return false;
  }
  return true;
}

std::uint32_t fold(std::uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool is_ascii_letter(std::uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::uint32_t swap_case(std::uint32_t c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : fold(c); }

// ---- Pattern compilation ----

struct PatternChar {
  std::uint32_t cp;
  bool escaped;
};

struct Range {
  std::uint32_t lo;
  std::uint32_t hi;
};

struct Token {
  enum Kind { kLiteral, kAnyChar, kStar, kClass } kind;
  std::uint32_t cp = 0;  // kLiteral
  bool negated = false;  // kClass
  std::vector<Range> ranges;

  bool matches(std::uint32_t c) const {
    switch (kind) {
      case kLiteral:
        return fold(cp) == fold(c);
      case kAnyChar:
        return true;
      // match_component handles stars itself, before it would ask a token to match.
      case kStar:
        return false;
      case kClass: {
        auto in = [&](std::uint32_t x) {
          return std::any_of(ranges.begin(), ranges.end(), [x](const Range& r) { return r.lo <= x && x <= r.hi; });
        };
        // Both cases of a letter are tried before the negation applies. With [!a], 'A' hits
        // through 'a' and is therefore refused.
        const bool hit = in(c) || (is_ascii_letter(c) && in(swap_case(c)));
        return hit != negated;
      }
    }
    return false;
  }
};

// For a globstar the token list stays empty; GlobPattern::matches deals with it across components.
struct Component {
  bool globstar = false;
  std::vector<Token> tokens;
};

// Parses a bracket class starting at chars[start] == '['. Returns the index
// after the closing ']', or 0 when the bracket is not closed (then '[' is an
// ordinary character).
std::size_t parse_class(const std::vector<PatternChar>& chars, std::size_t start, Token& out) {
  std::size_t i = start + 1;
  out = Token{Token::kClass};
  if (i < chars.size() && !chars[i].escaped && (chars[i].cp == '!' || chars[i].cp == '^')) {
    out.negated = true;
    ++i;
  }
  bool first = true;
  while (i < chars.size()) {
    const PatternChar c = chars[i];
    // A ']' in first place, also after '!' or '^', is a member: "[]a]" takes ']' or 'a'.
    if (!c.escaped && c.cp == ']' && !first) return i + 1;
    first = false;
    std::uint32_t lo = c.cp;
    std::uint32_t hi = c.cp;
    ++i;
    // A '-' just before the closing bracket is an ordinary member, so "[a-]" takes 'a' or '-'.
    if (i + 1 < chars.size() && !chars[i].escaped && chars[i].cp == '-' &&
        !(chars[i + 1].cp == ']' && !chars[i + 1].escaped)) {
      hi = chars[i + 1].cp;
      i += 2;
    }
    // A reversed range such as [z-a] adds nothing, but the class stays valid.
    if (lo <= hi) out.ranges.push_back({lo, hi});
  }
  return 0;
}

Component compile_component(const std::vector<PatternChar>& chars) {
  Component comp;
  // Two plain stars must make up the whole component; "a**" is compiled below as 'a' and one star.
  if (chars.size() == 2 && !chars[0].escaped && !chars[1].escaped && chars[0].cp == '*' && chars[1].cp == '*') {
    comp.globstar = true;
    return comp;
  }
  for (std::size_t i = 0; i < chars.size();) {
    const PatternChar c = chars[i];
    if (!c.escaped && c.cp == '*') {
      // Adjacent stars inside a component are one star.
      if (comp.tokens.empty() || comp.tokens.back().kind != Token::kStar) comp.tokens.push_back({Token::kStar});
      ++i;
    } else if (!c.escaped && c.cp == '?') {
      comp.tokens.push_back({Token::kAnyChar});
      ++i;
    } else if (!c.escaped && c.cp == '[') {
      Token cls{Token::kClass};
      // When the bracket is unclosed, the partly filled class is dropped and parsing resumes right
      // after the '[', so in "[a*" the star is still a wildcard.
      if (std::size_t next = parse_class(chars, i, cls); next != 0) {
        comp.tokens.push_back(std::move(cls));
        i = next;
      } else {
        comp.tokens.push_back({Token::kLiteral, '['});
        ++i;
      }
    } else {
      comp.tokens.push_back({Token::kLiteral, c.cp});
      ++i;
    }
  }
  return comp;
}

std::vector<Component> compile_pattern(std::string_view pattern) {
  std::vector<Component> comps;
  std::vector<PatternChar> current;
  for (std::size_t i = 0; i < pattern.size();) {
    bool escaped = false;
    // A backslash at the very end has nothing to escape and stands for itself.
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      escaped = true;
      ++i;
    }
    const std::uint32_t cp = decode_one(pattern, i);
    // Splitting comes before bracket parsing, so a class cannot contain a separator: "a[/]b"
    // becomes the components "a[" and "]b".
    if (cp == '/') {
      comps.push_back(compile_component(current));
      current.clear();
    } else {
      current.push_back({cp, escaped});
    }
  }
  // The last component is added even when empty: "/a/" gives "", "a", "". split_path yields the
  // same shape, which lets leading and trailing slashes line up.
  comps.push_back(compile_component(current));
  return comps;
}

// ---- Matching ----

std::vector<std::vector<std::uint32_t>> split_path(std::string_view path) {
  std::vector<std::vector<std::uint32_t>> comps(1);
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] == '/') {
      comps.emplace_back();
      ++i;
    } else {
      comps.back().push_back(decode_one(path, i));
    }
  }
  return comps;
}

bool hidden(const std::vector<std::uint32_t>& comp) { return !comp.empty() && comp[0] == '.'; }

// One pattern component against one path component. A single star needs no
// more than the classic resume-after-the-last-star loop: O(tokens x chars).
bool match_component(const Component& pat, const std::vector<std::uint32_t>& text) {
  const std::vector<Token>& t = pat.tokens;
  // The dot must be a literal token, so neither a wildcard nor the class "[.]" opens a hidden
  // component. An escaped dot compiles to the same literal and does.
  if (hidden(text) && (t.empty() || t[0].kind != Token::kLiteral || t[0].cp != '.')) return false;
  std::size_t p = 0;
  std::size_t s = 0;
  std::size_t star_p = SIZE_MAX;
  std::size_t star_s = 0;
  while (s < text.size()) {
    if (p < t.size() && t[p].kind == Token::kStar) {
      // Remembers the latest star, which at first takes no characters; star_s marks where the text
      // after its share begins.
      star_p = p++;
      star_s = s;
    } else if (p < t.size() && t[p].matches(text[s])) {
      ++p;
      ++s;
    } else if (star_p != SIZE_MAX) {
      // On a mismatch the star takes one more character and the tokens after it start again. "*ab"
      // on "aab" fails at the second 'a', restarts from there and matches.
      p = star_p + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < t.size() && t[p].kind == Token::kStar) ++p;
  return p == t.size();
}

// The target of `path` when it is a symbolic link itself.
std::optional<std::string> link_target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  // The extra byte lets a complete target leave room in the buffer. Some links, such as those in
  // /proc, report size 0 and start at PATH_MAX.
  std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : PATH_MAX;
  for (;;) {
    std::string buffer(size, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target without an error, so a completely filled buffer may be
    // incomplete and is retried at double size.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    size *= 2;  // the link changed under us; try again with more room
  }
}

// "/a" gives "/", "a/b" gives "a", and a bare name gives an empty string.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Error forbidden_path(std::string_view path) {
  return Error{std::string(kForbiddenPath) + std::string(path), std::string(kForbiddenPathCode),
               {{"path", std::string(path)}}};
}

struct CompiledGlob {
  std::vector<Component> components;
};

// Parsing has no failure case, since an unclosed bracket or final backslash becomes a literal.
// Copies of a pattern share one immutable compiled form.
GlobPattern::GlobPattern(std::string_view pattern)
    : text_(pattern), compiled_(std::make_shared<CompiledGlob>(CompiledGlob{compile_pattern(pattern)})) {}

bool GlobPattern::matches(std::string_view path) const {
  const std::vector<Component>& pat = compiled_->components;
  const std::vector<std::vector<std::uint32_t>> text = split_path(path);
  const std::size_t np = pat.size();
  const std::size_t nt = text.size();

  // next[j]: pattern components i+1.. match path components j..; filled from
  // the end, one row per pattern component.
  std::vector<char> next(nt + 1, 0);
  std::vector<char> row(nt + 1, 0);
  // After the last pattern component, just the empty rest of the path matches.
  next[nt] = 1;
  for (std::size_t i = np; i-- > 0;) {
    const Component& comp = pat[i];
    row[nt] = comp.globstar ? next[nt] : 0;
    for (std::size_t j = nt; j-- > 0;) {
      if (comp.globstar) {
        // The globstar either takes nothing, next[j], or takes component j and stays active, row[j
        // + 1]. The second case needs j to run downwards, and a hidden component blocks it.
        row[j] = next[j] || (!hidden(text[j]) && row[j + 1]);
      } else {
        row[j] = next[j + 1] && match_component(comp, text[j]);
      }
    }
    // The finished row becomes the next one; the old row can be reused uncleared because each pass
    // writes all its cells.
    std::swap(next, row);
  }
  return next[0] != 0;
}

bool glob_match(std::string_view pattern, std::string_view path) { return GlobPattern(pattern).matches(path); }

// Turns a real path into a pattern without wildcards: "a[1].txt" becomes "a\[1\].txt". Escaping a
// character with no special meaning here, such as a brace, does not change what it matches.
std::string escape_glob(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    switch (c) {
      case '\\':
      case '*':
      case '?':
      case '[':
      case ']':
      case '{':
      case '}':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

// "/a//./b/" becomes "/a/b". ".." components are kept, since removing them as text could name
// another file when the folder before them is a link.
std::string normalize_lexically(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::string out = absolute ? "/" : "";
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    i = end + 1;
  }
  // A relative path made only of "." components names the current folder.
  if (out.empty() && !path.empty()) return std::string(1, '.');
  return out;
}

std::optional<std::string> resolve_for_matching(std::string_view path) {
  // The system ends a path at its first NUL: "a.txt\0.md" would be judged by
  // its ".md" and opened as "a.txt". No file has such a name.
  if (!valid_utf8(path) || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string p(path);
  if (p.empty()) return p;
  // The link is followed by hand because real_path gives nothing for a missing target. A link to a
  // missing /etc/new is thus judged as "/etc/new" and not by its own name.
  if (std::optional<std::string> target = link_target(p)) {
    p = (!target->empty() && target->front() == '/') ? *target : join_path(parent_of(p), *target);
  }
  if (std::optional<std::string> canonical = real_path(p)) {
    p = std::move(*canonical);
  } else {
    p = normalize_lexically(p);
  }
  // Links may lead through names that are not UTF-8 even when the given path was, so the result is
  // checked again.
  if (!valid_utf8(p)) return std::nullopt;
  return p;
}

// Moves trailing components from head to rest until the remaining head exists. If /link points to
// /data and has nothing in it, "/link/new/a.txt" becomes "/data/new/a.txt".
std::string canonical_or_nearest(std::string_view path) {
  const std::string norm = normalize_lexically(path);
  if (norm.empty()) return norm;
  if (std::optional<std::string> canonical = real_path(norm)) return *canonical;
  std::string head = norm;
  std::string rest;
  // The components that do not exist yet, the first one in front.
  auto put_before = [&rest](std::string_view part) { rest = rest.empty() ? std::string(part) : join_path(part, rest); };
  while (true) {
    const std::size_t slash = head.rfind('/');
    if (slash == std::string::npos) {
      // Relative, and not even its first component exists: it hangs below the
      // current folder.
      put_before(head);
      std::optional<std::string> cwd = real_path(".");
      return cwd ? join_path(*cwd, rest) : norm;
    }
    put_before(std::string_view(head).substr(slash + 1));
    // For a component directly under the root, the head must become "/" and not an empty string.
    head = slash == 0 ? "/" : head.substr(0, slash);
    if (std::optional<std::string> canonical = real_path(head)) return join_path(*canonical, rest);
    // The root has no parent to try; without this exit the loop would keep finding the same slash.
    if (head == "/") return norm;
  }
}

// Compares whole components: "a/../b" is true, "a..b/c" is false.
bool has_parent_component(std::string_view path) {
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    if (path.substr(i, end - i) == "..") return true;
    i = end + 1;
  }
  return false;
}

// Patterns are parsed before the lock is taken, so that the lock covers the
// insertion only.
void RuntimeAllowList::add(std::vector<GlobPattern> patterns) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (GlobPattern& pattern : patterns) {
    // The text identifies a pattern. This also drops the second pattern of one call when the given
    // and canonical forms are equal, as they often are.
    const bool known = std::any_of(patterns_.begin(), patterns_.end(),
                                   [&](const GlobPattern& existing) { return existing.text() == pattern.text(); });
    if (!known) patterns_.push_back(std::move(pattern));
  }
}

void RuntimeAllowList::allow_file(std::string_view path) {
  std::vector<GlobPattern> patterns;
  // Requests are matched in resolved form, so a file picked through a linked folder needs its
  // canonical form here. It may not exist yet, as when saving under a new name.
  for (const std::string& form : {normalize_lexically(path), canonical_or_nearest(path)}) {
    if (!form.empty()) patterns.emplace_back(escape_glob(form));
  }
  add(std::move(patterns));
}

void RuntimeAllowList::allow_directory(std::string_view path, bool recursive) {
  std::vector<GlobPattern> patterns;
  for (const std::string& form : {normalize_lexically(path), canonical_or_nearest(path)}) {
    if (form.empty()) continue;
    patterns.emplace_back(escape_glob(form));
    const std::string base = form == "/" ? "" : escape_glob(form);
    patterns.emplace_back(base + (recursive ? "/**" : "/*"));
  }
  add(std::move(patterns));
}

bool RuntimeAllowList::allows(std::string_view matched_path) const {
  // Held for the whole search, because an insertion may move the vector's elements.
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(patterns_.begin(), patterns_.end(),
                     [&](const GlobPattern& pattern) { return pattern.matches(matched_path); });
}

bool in_scope(const Scope& command_scope, const RuntimeAllowList& runtime, std::string_view path) {
  const std::optional<std::string> resolved = resolve_for_matching(path);
  // An unresolvable path is refused before any pattern is consulted.
  if (!resolved) return false;
  return scope_allows(command_scope, runtime, *resolved, path);
}

bool scope_allows(const Scope& command_scope, const RuntimeAllowList& runtime, std::string_view resolved,
                  std::string_view given_path) {
  // Checked here as well because callers may pass a resolved path that did not come from
  // resolve_for_matching.
  if (!valid_utf8(resolved) || resolved.find('\0') != std::string_view::npos) return false;
  const std::string given = normalize_lexically(given_path);
  for (const std::string& deny : command_scope.deny) {
    // Testing both forms means that a denied link name stays denied when its target is allowed,
    // and a denied target stays denied whichever link leads to it.
    if (glob_match(deny, resolved) || glob_match(deny, given)) return false;
  }
  for (const std::string& allow : command_scope.allow) {
    if (glob_match(allow, resolved)) return true;
  }
  // The runtime list judges the file the path reaches now, like the
  // patterns do: a picked link that is later pointed elsewhere does not
  // carry the grant along.
  return runtime.allows(resolved);
}

}  // namespace corvel
