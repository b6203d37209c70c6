/*
 * Takes the page's draft commands, checks their arguments on the calling thread and hands the
 * store's disk work to the worker pool. The first bad argument rejects the call, and nothing is
 * queued. Jobs for one board share a queue key, so they run in the order they were sent. Each job
 * carries its own copy of the store and the call's responder, so it answers the page without
 * touching the service.
 */
#include "draft_service.h"

#include <glib.h>

#include "service_host.h"
#include "worker_pool.h"

namespace corvel::drafts {
namespace {

// A board's drafts are kept in the order the page sent them, behind nothing
// but each other: a draft must never be overwritten by an older one.
std::string queue_key(const std::string& path) { return "draft:" + path; }

// The path is a key, not a file the store opens; still, only a board path
// the page could have opened is taken.
Result<std::string> board_path(const Invocation& call) {
  Result<std::string> path = args::required<std::string>(call, "path");
  if (!path) return path;
  const std::string& value = path.value();
  // The path is taken as spelled: "/a/b" and "/a//b" are two boards with separate drafts.
  // Malformed UTF-8 has to stop here because the store writes the path into a JSON record.
  if (value.empty() || value[0] != '/' || value.find('\0') != std::string::npos ||
      !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
    return Error{args::invalid(call, "path", "not an absolute UTF-8 path")};
  }
  return path;
}

}  // namespace

Result<void> DraftService::start(ServiceHost& host) {
  // Borrowed, not owned. The handlers use it without a null check, so this must run before any
  // command does.
  host_ = &host;
  return {};
}

std::vector<Command> DraftService::commands() {
  // The handlers hold a bare `this`: the service must outlive the list.
  return {
      {"put", [this](Invocation&& call) { put(std::move(call)); }},
      {"clear", [this](Invocation&& call) { clear(std::move(call)); }},
      {"take", [this](Invocation&& call) { take(std::move(call)); }},
  };
}

void DraftService::put(Invocation&& call) {
  Result<std::string> path = board_path(call);
  if (!path) return call.responder.reject(path.error());
  Result<std::string> kind = args::required<std::string>(call, "kind");
  if (!kind) return call.responder.reject(kind.error());
  // The kind becomes part of the draft's file name, so only a listed one goes on.
  if (!is_known_kind(kind.value())) return call.responder.reject(args::invalid(call, "kind", "unknown draft kind"));
  Result<std::int64_t> seq = args::required<std::int64_t>(call, "seq");
  if (!seq) return call.responder.reject(seq.error());
  Result<json> draft = args::required<json>(call, "draft");
  if (!draft) return call.responder.reject(draft.error());
  // The store replaces the earlier draft without comparing `seq`, so this queue alone keeps the
  // newest on disk. The path is copied into the job, not moved, since the key is built from it in
  // the same call.
  host_->workers().run_serial(queue_key(path.value()),
                              [store = store_, path = path.value(), kind = kind.value(), seq = seq.value(),
                               draft = std::move(draft).value(), responder = std::move(call.responder)]() mutable {
                                Result<void> kept = store.put(path, kind, seq, draft);
                                if (!kept) return responder.reject(kept.error());
                                responder.resolve(nullptr);
                              });
}

void DraftService::clear(Invocation&& call) {
  Result<std::string> path = board_path(call);
  if (!path) return call.responder.reject(path.error());
  // Inclusive, and for both kinds: with "fields" at 7 and "board" at 9, an `upTo` of 8 removes the
  // first and leaves the second.
  Result<std::int64_t> up_to = args::required<std::int64_t>(call, "upTo");
  if (!up_to) return call.responder.reject(up_to.error());
  host_->workers().run_serial(queue_key(path.value()), [store = store_, path = path.value(), up_to = up_to.value(),
                                                        responder = std::move(call.responder)]() mutable {
    Result<void> cleared = store.clear(path, up_to);
    if (!cleared) return responder.reject(cleared.error());
    responder.resolve(nullptr);
  });
}

// Removes nothing: a second take finds the same drafts until a clear. A board without drafts gets
// an empty object, not an error.
void DraftService::take(Invocation&& call) {
  Result<std::string> path = board_path(call);
  if (!path) return call.responder.reject(path.error());
  host_->workers().run_serial(queue_key(path.value()),
                              [store = store_, path = path.value(), responder = std::move(call.responder)]() mutable {
                                Result<json> found = store.take(path);
                                if (!found) return responder.reject(found.error());
                                responder.resolve(found.value());
                              });
}

}  // namespace corvel::drafts
