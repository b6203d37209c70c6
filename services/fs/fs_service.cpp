#include "fs_service.h"

#include <glib.h>

#include "fs_watch.h"
#include "service_host.h"
#include "text.h"
#include "worker_pool.h"

namespace corvel::fs {
namespace {

Scope scope_of(const Invocation& call) { return Scope{call.scope.allow, call.scope.deny}; }

// Requests on one file are carried out one at a time, in arrival order,
// and none of their file-system calls runs on the window's thread (a hung
// network mount would freeze the window). The path as given picks a first
// queue, where the scope is judged and the path resolved; the resolved path
// then picks the file's own queue, so two spellings of one file share it.
// Either queue keeps the order its requests came in.
template <typename Work>  // void(Responder&&), run on the file's queue
void run_for_file(WorkerPool& pool, const Scope& scope, std::shared_ptr<const RuntimeAllowList> runtime,
                  std::string file, Responder responder, Work work) {
  std::string given_key = "given:" + normalize_lexically(file);
  pool.run_serial(given_key, [&pool, scope, runtime = std::move(runtime), file = std::move(file),
                              responder = std::move(responder), work = std::move(work)]() mutable {
    if (!in_scope(scope, *runtime, file)) return responder.reject(forbidden_path(file));
    pool.run_serial("file:" + resolve_for_matching(file).value_or(file),
                    [responder = std::move(responder), work = std::move(work)]() mutable { work(std::move(responder)); });
  });
}

// The scope once more, on the worker, against the file actually reached.
PathCheck check_on_worker(const Invocation& call, std::shared_ptr<RuntimeAllowList> runtime, std::string given) {
  return [scope = scope_of(call), runtime = std::move(runtime), given = std::move(given)](const std::string& real) {
    return scope_allows(scope, *runtime, real, given);
  };
}

}  // namespace

Result<void> FileService::start(ServiceHost& host) {
  host_ = &host;
  // Off the main thread: the folders it looks into may be on a slow mount.
  host.workers().run([journal = journal_] { journal->recover(); });
  return {};
}

std::vector<Command> FileService::commands() {
  return {
      {"read_text_file", [this](Invocation&& call) { read_text_file(std::move(call)); }},
      {"write_text_file", [this](Invocation&& call) { write_text_file(std::move(call)); }},
      {"watch", [this](Invocation&& call) { watch_command(std::move(call), *host_, runtime_); }},
  };
}

void FileService::read_text_file(Invocation&& call) {
  Result<std::string> path = args::required<std::string>(call, "path");
  if (!path) return call.responder.reject(path.error());
  if (call.args.contains("options") && !call.args["options"].is_null() && !call.args["options"].is_object()) {
    return call.responder.reject(
        args::invalid(call, "options", "invalid type: " + args::describe(call.args["options"]) + ", expected a map"));
  }
  if (has_parent_component(path.value())) return call.responder.reject(args::invalid(call, "path", kUnsafePathError));
  std::string file = path.value();
  run_for_file(host_->workers(), scope_of(call), runtime_, file, std::move(call.responder),
               [file, allowed = check_on_worker(call, runtime_, file)](Responder&& responder) {
                 Result<std::string> bytes = read_file(file, allowed);
                 if (!bytes) return responder.reject(bytes.failure());
                 responder.resolve_bytes(std::move(bytes).value());
               });
}

void FileService::write_text_file(Invocation&& call) {
  std::string bytes;
  if (call.raw_body) {
    bytes = std::move(call.body);
  } else if (call.args.is_array()) {
    bytes.reserve(call.args.size());
    for (const json& item : call.args) {
      if (item.is_number_unsigned() || (item.is_number_integer() && item.get<std::int64_t>() >= 0)) {
        bytes.push_back(static_cast<char>(item.get<std::uint64_t>() & 0xff));
      }
    }
  } else {
    return call.responder.reject("unexpected invoke body");
  }
  auto header = call.headers.find("path");
  if (header == call.headers.end()) return call.responder.reject("missing file path");
  std::optional<std::string> decoded = percent_decode(header->second);
  if (!decoded || !g_utf8_validate(decoded->data(), static_cast<gssize>(decoded->size()), nullptr)) {
    // An escaped NUL is refused too; that is no UTF-8 path either.
    return call.responder.reject("path is not a valid UTF-8");
  }
  std::string file = std::move(*decoded);
  // The text the page last knew the file to hold: the save is then a
  // compare-and-swap against it.
  std::optional<std::string> base;
  if (auto given = call.headers.find("base-sha256"); given != call.headers.end()) {
    std::string digest = given->second;
    for (char& c : digest) c = g_ascii_tolower(c);
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return call.responder.reject("base-sha256 is not a SHA-256 digest in hex");
    }
    base = std::move(digest);
  }
  if (has_parent_component(file)) return call.responder.reject(kUnsafePathError);
  PathCheck allowed = check_on_worker(call, runtime_, file);
  run_for_file(host_->workers(), scope_of(call), runtime_, file, std::move(call.responder),
               [file, bytes = std::move(bytes), allowed = std::move(allowed), base = std::move(base),
                journal = journal_](Responder&& responder) mutable {
                 Result<void> written = write_file(file, bytes, allowed, base, journal.get());
                 if (!written) return responder.reject(written.failure());
                 responder.resolve(nullptr);
               });
}

}  // namespace corvel::fs
