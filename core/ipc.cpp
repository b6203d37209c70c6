/*
 * Turns the outcome of a command into one Answer for the sink, and numbers channel messages before
 * they go to the sender. The ways out of a Responder, from resolve and reject to its destruction,
 * meet in answer(), which uses up the sink. Copies of a Channel share one state, so they count
 * with one counter. The args functions build the error texts that the header's decoding templates
 * return.
 */
#include "ipc.h"

namespace corvel {

Responder::Responder(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call held so far gets its answer before its sink is overwritten; otherwise it would stay
    // pending.
    if (sink_) answer({500, "application/json", json("the command was replaced without an answer").dump(), nullptr});
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) answer({500, "application/json", json("the command ended without an answer").dump(), nullptr});
}

void Responder::answer(Answer answer) {
  if (!sink_) return;
  // Taken out before the call, so a sink that reaches back to this responder finds it already
  // answered.
  std::unique_ptr<Sink> sink = std::move(sink_);
  (*sink)(std::move(answer));
}

void Responder::resolve(const json& value) {
  answer({200, "application/json", value.dump(-1, ' ', false, json::error_handler_t::replace), nullptr});
}

void Responder::resolve_bytes(std::string bytes) {
  answer({200, "application/octet-stream", std::move(bytes), nullptr});
}

void Responder::reject(std::string_view message) { reject(Error{std::string(message)}); }

void Responder::reject(const Error& error) {
  json refusal;
  // Without a code the refusal stays null, even if the error has data.
  if (!error.code.empty()) refusal = {{"code", error.code}, {"data", error.data}};
  answer({400, "application/json", json(error.message).dump(-1, ' ', false, json::error_handler_t::replace),
          std::move(refusal)});
}

void Channel::send(const json& message) const {
  // Threads sending at once get distinct indexes but may reach the sender in either order.
  std::uint64_t index = state_->next.fetch_add(1);
  state_->sender(state_->callback, json{{"message", message}, {"index", index}});
}

void Channel::end() const {
  // Carries the count of messages sent: after indexes 0, 1 and 2 it is 3. It doesn't advance the
  // counter, so it belongs after the last send.
  state_->sender(state_->callback, json{{"end", true}, {"index", state_->next.load()}});
}

namespace args {

std::string invalid(const Invocation& call, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key);
  text.append("` for command `");
  text.append(call.short_name);
  text.append("`: ");
  text.append(reason);
  return text;
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace args
}  // namespace corvel
