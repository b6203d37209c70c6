#include "draft_store.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "files.h"
#include "log.h"
#include "paths.h"

namespace corvel::drafts {
namespace {

constexpr std::string_view kLogTarget = "corvel::drafts";
constexpr const char* kKinds[] = {"fields", "board"};

std::string digest_of(const std::string& path) {
  g_autofree gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, path.data(), static_cast<gssize>(path.size()));
  return hex;
}

// The stored record, or none when there is no file; an error when there is
// one that cannot be taken for a draft.
Result<std::optional<json>> read_record(const std::string& file) {
  g_autofree gchar* contents = nullptr;
  gsize length = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_file_get_contents(file.c_str(), &contents, &length, &error)) {
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) return std::optional<json>();
    return Error{"cannot read the draft " + file + ": " + error->message};
  }
  json record = json::parse(std::string_view(contents, length), nullptr, false);
  if (record.is_discarded() || !record.is_object() || !record.contains("seq") || !record["seq"].is_number_integer() ||
      !record.contains("path") || !record["path"].is_string() || !record.contains("draft")) {
    return Error{file + " is no draft"};
  }
  return std::optional<json>(std::move(record));
}

struct Stored {
  const char* kind;
  std::string file;
  json record;
};

// The board's drafts there are, kind by kind. One that cannot be read is
// named in the log and left out, and where it is.
std::vector<Stored> stored_drafts(const DraftStore& store, const std::string& path) {
  std::vector<Stored> drafts;
  for (const char* kind : kKinds) {
    std::string file = store.file_for(path, kind);
    Result<std::optional<json>> record = read_record(file);
    if (!record) {
      logging::log(logging::Level::kWarn, kLogTarget, record.error());
      continue;
    }
    if (record.value()) drafts.push_back({kind, std::move(file), std::move(*record.value())});
  }
  return drafts;
}

}  // namespace

bool is_known_kind(const std::string& kind) {
  for (const char* known : kKinds)
    if (kind == known) return true;
  return false;
}

std::string DraftStore::file_for(const std::string& path, const std::string& kind) const {
  return join_path(folder_, digest_of(path) + "." + kind + ".json");
}

Result<void> DraftStore::put(const std::string& path, const std::string& kind, std::int64_t seq,
                             const json& draft) const {
  if (!is_known_kind(kind)) return Error{"unknown draft kind: " + kind};
  if (int err = make_directories(folder_); err != 0) {
    return Error{"cannot make the drafts folder " + folder_ + ": " + os_error_text(err)};
  }
  // Other users have no business reading what someone typed.
  ::chmod(folder_.c_str(), 0700);
  json record = {{"path", path}, {"kind", kind}, {"seq", seq}, {"draft", draft}};
  const std::string file = file_for(path, kind);
  if (int err = replace_file(file, record.dump(), 0600); err != 0) {
    return Error{"cannot keep the draft in " + file + ": " + os_error_text(err)};
  }
  return {};
}

Result<void> DraftStore::clear(const std::string& path, std::int64_t up_to) const {
  for (const Stored& stored : stored_drafts(*this, path)) {
    if (stored.record["seq"].get<std::int64_t>() > up_to) continue;
    if (::unlink(stored.file.c_str()) != 0 && errno != ENOENT) {
      return Error{"cannot remove the draft " + stored.file + ": " + os_error_text(errno)};
    }
  }
  return {};
}

Result<json> DraftStore::take(const std::string& path) const {
  json found = json::object();
  for (const Stored& stored : stored_drafts(*this, path)) {
    // Another board's draft under this name would be a digest collision:
    // never hand it to this board.
    if (stored.record["path"].get<std::string>() != path) continue;
    found[stored.kind] = {{"seq", stored.record["seq"]}, {"draft", stored.record["draft"]}, {"file", stored.file}};
  }
  return found;
}

}  // namespace corvel::drafts
