#include "process_service.h"

#include <cstdint>
#include <string>

#include "log.h"
#include "main_thread.h"
#include "service_host.h"

namespace corvel::process {
namespace {

constexpr std::string_view kLogTarget = "corvel::process";

}  // namespace

Result<void> ProcessService::start(ServiceHost& host) {
  host_ = &host;
  return {};
}

// `restart` is granted to the page but never used by it, so it is left out.
std::vector<Command> ProcessService::commands() {
  return {{"exit", [this](Invocation&& call) { exit(std::move(call)); }}};
}

void ProcessService::exit(Invocation&& call) {
  // An exit status is a signed 32-bit number.
  Result<std::int32_t> code = args::required<std::int32_t>(call, "code");
  if (!code) return call.responder.reject(code.error());
  logging::log(logging::Level::kDebug, kLogTarget, "the page asked to exit with code " + std::to_string(code.value()));
  // The answer travels through the main thread's queue; quitting the loop
  // from here would end it before that task runs and the page would never
  // hear back. Queued behind the answer, the request keeps that order.
  call.responder.resolve(nullptr);
  ServiceHost* host = host_;
  main_thread::post([host, status = code.value()] { host->request_exit(status); });
}

}  // namespace corvel::process
