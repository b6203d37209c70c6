// What a command handler receives and how it answers. Handlers run on the
// main thread; they may hand their work to a worker and answer from there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "result.h"

namespace corvel {

using nlohmann::json;

// What a call is answered: a status, the body and its type, and for a
// refusal that carries a code, that code and its particulars
// ({"code": ..., "data": {...}}; null for every other answer).
struct Answer {
  int status = 200;
  std::string content_type;
  std::string body;
  json refusal;
};

// One answer per call, exactly once. A responder dropped without answering
// answers an error, so no call is ever left pending. Safe from any thread.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  Responder() = default;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(const json& value);
  void resolve_bytes(std::string bytes);
  // The body is the text alone either way, as every caller expects; a
  // code goes beside it.
  void reject(std::string_view message);
  void reject(const Error& error);

 private:
  void answer(Answer answer);
  std::unique_ptr<Sink> sink_;
};

// Allow and deny values of the permission grants that applied to a call.
struct ScopeValues {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A page callback that receives a stream of messages in order.
class Channel {
 public:
  using Sender = std::function<void(std::uint64_t callback, const json& message)>;
  Channel(std::uint64_t callback, Sender sender) : state_(std::make_shared<State>(callback, std::move(sender))) {}

  // Safe from any thread; each message carries its index.
  void send(const json& message) const;
  void end() const;
  std::uint64_t id() const { return state_->callback; }

 private:
  struct State {
    State(std::uint64_t c, Sender s) : callback(c), sender(std::move(s)) {}
    std::uint64_t callback;
    Sender sender;
    std::atomic<std::uint64_t> next{0};
  };
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;     // "plugin:fs|read_text_file"
  std::string short_name;  // "read_text_file"
  std::string window;      // label of the calling window
  std::uint64_t page = 0;  // which of that window's pages called (a reload or a new web process makes a new one)
  bool raw_body = false;   // the body is bytes, not JSON arguments
  json args;               // the JSON arguments (an object) unless raw_body
  std::string body;        // the raw bytes when raw_body
  std::map<std::string, std::string> headers;  // names in lower case
  ScopeValues scope;
  Responder responder;
  // Turns a "__CHANNEL__:<id>" argument into a channel to the calling page.
  std::function<std::optional<Channel>(std::string_view)> channel;
};

using Handler = std::function<void(Invocation&&)>;

struct Command {
  std::string name;
  Handler handler;
};

// Argument decoding with the answers every command shares.
namespace args {

std::string invalid(const Invocation& call, std::string_view key, std::string_view reason);

// Describes a JSON value the way the decoding errors name it ("integer `5`").
std::string describe(const json& value);

template <typename T>
struct Kind;

template <>
struct Kind<std::string> {
  static constexpr const char* expected = "a string";
  static bool accepts(const json& v) { return v.is_string(); }
  static std::string get(const json& v) { return v.get<std::string>(); }
};
template <>
struct Kind<bool> {
  static constexpr const char* expected = "a boolean";
  static bool accepts(const json& v) { return v.is_boolean(); }
  static bool get(const json& v) { return v.get<bool>(); }
};
template <>
struct Kind<std::int64_t> {
  static constexpr const char* expected = "i64";
  static bool accepts(const json& v) {
    return v.is_number_integer() &&
           !(v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t{INT64_MAX});
  }
  static std::int64_t get(const json& v) { return v.get<std::int64_t>(); }
};
template <>
struct Kind<std::int32_t> {
  static constexpr const char* expected = "i32";
  static bool accepts(const json& v) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::uint64_t{INT32_MAX};
    return v.get<std::int64_t>() >= INT32_MIN && v.get<std::int64_t>() <= INT32_MAX;
  }
  static std::int32_t get(const json& v) { return static_cast<std::int32_t>(v.get<std::int64_t>()); }
};
template <>
struct Kind<std::uint64_t> {
  static constexpr const char* expected = "u64";
  static bool accepts(const json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }
  static std::uint64_t get(const json& v) { return v.get<std::uint64_t>(); }
};
template <>
struct Kind<json> {
  static constexpr const char* expected = "a map";
  static bool accepts(const json& v) { return v.is_object(); }
  static json get(const json& v) { return v; }
};
template <>
struct Kind<std::vector<std::string>> {
  static constexpr const char* expected = "a sequence of strings";
  static bool accepts(const json& v) {
    if (!v.is_array()) return false;
    for (const json& item : v)
      if (!item.is_string()) return false;
    return true;
  }
  static std::vector<std::string> get(const json& v) { return v.get<std::vector<std::string>>(); }
};

// The JSON reader's complaint about a value a T cannot take: a whole number
// out of range is the right type with a wrong value, and a list is judged by
// its first wrong element.
template <typename T>
std::string refusal(const json& value) {
  if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> ||
                std::is_same_v<T, std::uint64_t>) {
    if (value.is_number_integer()) {
      return "invalid value: " + describe(value) + ", expected " + Kind<T>::expected;
    }
  }
  if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (value.is_array()) {
      for (const json& item : value) {
        if (!item.is_string()) return "invalid type: " + describe(item) + ", expected a string";
      }
    }
  }
  return "invalid type: " + describe(value) + ", expected " + Kind<T>::expected;
}

// Absent and null both count as missing, as optional arguments allow.
template <typename T>
Result<std::optional<T>> optional(const Invocation& call, std::string_view key) {
  if (call.raw_body) {
    return Error{invalid(call, key,
                         "command " + call.short_name + " expected a value for key " + std::string(key) +
                             " but the IPC call used a bytes payload")};
  }
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return std::optional<T>();
  if (!Kind<T>::accepts(*it)) {
    return Error{invalid(call, key, refusal<T>(*it))};
  }
  return std::optional<T>(Kind<T>::get(*it));
}

template <typename T>
Result<T> required(const Invocation& call, std::string_view key) {
  Result<std::optional<T>> value = optional<T>(call, key);
  if (!value) return Error{value.error()};
  if (!value.value()) {
    return Error{invalid(call, key, "command " + call.short_name + " missing required key " + std::string(key))};
  }
  return std::move(*value.value());
}

}  // namespace args
}  // namespace corvel
