#include "process_service.h"

#include <cstdint>
#include <string>

#include "log.h"
#include "main_thread.h"
#include "service_host.h"

namespace corvel::process {
namespace {

constexpr std::string_view kLogTarget = "corvel::process";

// An exit status is a signed 32-bit number; anything else is refused with
// the JSON reader's wording for that type.
Result<int> exit_code(const Invocation& call) {
  if (call.raw_body) {
    return Error{args::invalid(call, "code",
                               "command " + call.short_name +
                                   " expected a value for key code but the IPC call used a bytes payload")};
  }
  auto it = call.args.find("code");
  if (it == call.args.end() || it->is_null()) {
    return Error{args::invalid(call, "code", "command " + call.short_name + " missing required key code")};
  }
  if (!it->is_number_integer()) {
    return Error{args::invalid(call, "code", "invalid type: " + args::describe(*it) + ", expected i32")};
  }
  bool fits = it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::uint64_t{INT32_MAX}
                                       : it->get<std::int64_t>() >= INT32_MIN && it->get<std::int64_t>() <= INT32_MAX;
  if (!fits) return Error{args::invalid(call, "code", "invalid value: " + args::describe(*it) + ", expected i32")};
  return static_cast<int>(it->get<std::int64_t>());
}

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
  Result<int> code = exit_code(call);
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
