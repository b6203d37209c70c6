/*
 * Checks the pieces that carry a call from the page and its answers back. Arguments are decoded
 * from an `Invocation` into typed values or a refusal text, a `Responder` delivers exactly one
 * answer, and a `Channel` sends a numbered stream of messages. `AnswerLog` and `SentLog` stand in
 * for the receiving side: the responders and channels they hand out call back into them, so a log
 * has to outlive what it made. Their vectors are filled under a lock, and the tests read them
 * without it after joining any threads.
 */
#include "ipc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>


namespace corvel {
namespace {

// ---------------------------------------------------------------------------
// Argument decoding

// A call as the bridge hands it over: arguments parsed from the request text,
// so whole numbers arrive the way the JSON parser types them.
Invocation call_with(const char* short_name, const char* args_json) {
  Invocation call;
  call.short_name = short_name;
  // Refusal texts name `short_name`, not this qualified form, as the expected texts below show.
  call.command = std::string("plugin:test|") + short_name;
  call.window = "main";
  call.args = json::parse(args_json);
  return call;
}

Invocation bytes_call(const char* short_name) {
  Invocation call;
  call.short_name = short_name;
  call.command = std::string("plugin:test|") + short_name;
  call.window = "main";
  call.raw_body = true;
  call.body = "# Board\n";
  // The path travels percent-encoded in a header here. Argument decoding does not look there:
  // asking such a call for `path` is refused.
  call.headers["path"] = "%2Fhome%2Fann%2Fb.md";
  return call;
}

template <typename T>
std::string refusal_of(const Invocation& call, const char* key) {
  // An accepted value gives a text that no expected refusal equals, so a wrongly accepted argument
  // fails the comparison instead of asking a success for its error.
  Result<T> value = args::required<T>(call, key);
  if (value) return "(accepted)";
  return value.error();
}

template <typename T>
std::string optional_refusal_of(const Invocation& call, const char* key) {
  Result<std::optional<T>> value = args::optional<T>(call, key);
  if (value) return "(accepted)";
  return value.error();
}

struct RefusalCase {
  const char* what;
  std::string actual;
  std::string expected;
};

// `invalid type` means the wrong kind of value, `invalid value` a whole number that the target
// cannot hold: 18446744073709551615 is 2^64 - 1 and exceeds i64, and -1 has no u64 form. A float
// is the wrong kind even when it is whole, as 2.0 shows. In a list the unsuitable element is
// reported by itself, without its position. Asking for `json` means asking for a map.
TEST(ArgsDecoding, RefusalTextsNameKeyCommandAndReason) {
  const std::string prefix = "invalid args `value` for command `cmd`: ";
  const RefusalCase cases[] = {
      {"missing key", refusal_of<std::string>(call_with("cmd", R"({"other": "x"})"), "value"),
       prefix + "command cmd missing required key value"},
      {"null is missing", refusal_of<std::string>(call_with("cmd", R"({"value": null})"), "value"),
       prefix + "command cmd missing required key value"},
      {"null is missing for a boolean", refusal_of<bool>(call_with("cmd", R"({"value": null})"), "value"),
       prefix + "command cmd missing required key value"},
      {"string given a number", refusal_of<std::string>(call_with("cmd", R"({"value": 5})"), "value"),
       prefix + "invalid type: integer `5`, expected a string"},
      {"string given a boolean", refusal_of<std::string>(call_with("cmd", R"({"value": true})"), "value"),
       prefix + "invalid type: boolean `true`, expected a string"},
      {"string given a sequence", refusal_of<std::string>(call_with("cmd", R"({"value": ["a"]})"), "value"),
       prefix + "invalid type: sequence, expected a string"},
      {"bool given a string", refusal_of<bool>(call_with("cmd", R"({"value": "yes"})"), "value"),
       prefix + "invalid type: string \"yes\", expected a boolean"},
      {"bool given a number", refusal_of<bool>(call_with("cmd", R"({"value": 0})"), "value"),
       prefix + "invalid type: integer `0`, expected a boolean"},
      {"i64 given a fraction", refusal_of<std::int64_t>(call_with("cmd", R"({"value": 1.5})"), "value"),
       prefix + "invalid type: floating point `1.5`, expected i64"},
      {"i64 given a string", refusal_of<std::int64_t>(call_with("cmd", R"({"value": "3"})"), "value"),
       prefix + "invalid type: string \"3\", expected i64"},
      {"i64 given a whole number beyond its range",
       refusal_of<std::int64_t>(call_with("cmd", R"({"value": 18446744073709551615})"), "value"),
       prefix + "invalid value: integer `18446744073709551615`, expected i64"},
      {"u64 given a negative number", refusal_of<std::uint64_t>(call_with("cmd", R"({"value": -1})"), "value"),
       prefix + "invalid value: integer `-1`, expected u64"},
      {"u64 given a float", refusal_of<std::uint64_t>(call_with("cmd", R"({"value": 2.0})"), "value"),
       prefix + "invalid type: floating point `2.0`, expected u64"},
      {"map given a sequence", refusal_of<json>(call_with("cmd", R"({"value": [1]})"), "value"),
       prefix + "invalid type: sequence, expected a map"},
      {"map given a string", refusal_of<json>(call_with("cmd", R"({"value": "x"})"), "value"),
       prefix + "invalid type: string \"x\", expected a map"},
      {"strings given a non-string element",
       refusal_of<std::vector<std::string>>(call_with("cmd", R"({"value": ["md", 7, "txt"]})"), "value"),
       prefix + "invalid type: integer `7`, expected a string"},
      {"strings given a map", refusal_of<std::vector<std::string>>(call_with("cmd", R"({"value": {}})"), "value"),
       prefix + "invalid type: map, expected a sequence of strings"},
      {"optional still checks the type", optional_refusal_of<std::string>(call_with("cmd", R"({"value": 5})"), "value"),
       prefix + "invalid type: integer `5`, expected a string"},
  };
  for (const RefusalCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

// The refusal names the bytes payload as the reason instead of calling the key missing, although
// the call has a header of the same name.
TEST(ArgsDecoding, BytesPayloadIsRefusedForJsonKeys) {
  const Invocation call = bytes_call("read_text_file");
  const std::string expected =
      "invalid args `path` for command `read_text_file`: command read_text_file expected a value for key path but "
      "the IPC call used a bytes payload";
  EXPECT_EQ(refusal_of<std::string>(call, "path"), expected);
  // Optional keys cannot be read from bytes either: absent is not assumed.
  EXPECT_EQ(optional_refusal_of<std::string>(call, "path"), expected);
}

// Two layers are checked: the `Result` succeeds, and the `optional` inside it is empty. Reading
// only the outer one would mistake an absent key for a value.
TEST(ArgsDecoding, NullAndAbsentAreMissingForOptionalKeys) {
  const Invocation call = call_with("cmd", R"({"gone": null})");
  for (const char* key : {"gone", "absent"}) {
    Result<std::optional<std::string>> text = args::optional<std::string>(call, key);
    ASSERT_TRUE(text) << key;
    EXPECT_FALSE(text.value().has_value()) << key;
    Result<std::optional<json>> map = args::optional<json>(call, key);
    ASSERT_TRUE(map) << key;
    EXPECT_FALSE(map.value().has_value()) << key;
  }
}

TEST(ArgsDecoding, DecodesEveryKind) {
  const Invocation call = call_with("cmd", R"({
    "path": "/home/ann/\u00c9t\u00e9 plan.md",
    "empty": "",
    "no": false,
    "negative": -5,
    "smallest": -9223372036854775808,
    "largest": 9223372036854775807,
    "zero": 0,
    "huge": 18446744073709551615,
    "target": {"kind": "Any"},
    "extensions": ["md", "markdown"],
    "none": []
  })");

  EXPECT_EQ(args::required<std::string>(call, "path").value(), "/home/ann/\xc3\x89t\xc3\xa9 plan.md");
  EXPECT_EQ(args::required<std::string>(call, "empty").value(), "");
  // false is a value, not a missing key.
  Result<bool> no = args::required<bool>(call, "no");
  // The `Result` is true because decoding worked, while the value in it is false; testing only one
  // of them would mix the two up.
  ASSERT_TRUE(no);
  EXPECT_FALSE(no.value());
  EXPECT_EQ(args::required<std::int64_t>(call, "negative").value(), -5);
  EXPECT_EQ(args::required<std::int64_t>(call, "smallest").value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(args::required<std::int64_t>(call, "largest").value(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(args::required<std::uint64_t>(call, "zero").value(), 0u);
  EXPECT_EQ(args::required<std::uint64_t>(call, "largest").value(), 9223372036854775807u);
  EXPECT_EQ(args::required<std::uint64_t>(call, "huge").value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(args::required<json>(call, "target").value(), json({{"kind", "Any"}}));
  EXPECT_EQ(args::required<std::vector<std::string>>(call, "extensions").value(),
            (std::vector<std::string>{"md", "markdown"}));
  EXPECT_TRUE(args::required<std::vector<std::string>>(call, "none").value().empty());
  EXPECT_EQ(args::optional<std::string>(call, "path").value(),
            std::optional<std::string>("/home/ann/\xc3\x89t\xc3\xa9 plan.md"));
}

TEST(ArgsDecoding, NumbersBuiltInCodeDecodeLikeParsedOnes) {
  // A signed literal is stored as a signed integer, a parsed one as unsigned.
  Invocation call = call_with("cmd", "{}");
  // A decoder that looked only at the stored type would refuse this 7 as u64, though the number
  // fits.
  call.args["handler"] = 7;
  call.args["eventId"] = std::uint64_t{7};
  EXPECT_EQ(args::required<std::uint64_t>(call, "handler").value(), 7u);
  EXPECT_EQ(args::required<std::uint64_t>(call, "eventId").value(), 7u);
  EXPECT_EQ(args::required<std::int64_t>(call, "eventId").value(), 7);
}

// ---------------------------------------------------------------------------
// Responder

struct AnswerLog {
  std::mutex lock;
  std::vector<Answer> answers;
  // Entry `i` is the thread that delivered `answers[i]`, as both are appended under the same lock.
  std::vector<std::thread::id> threads;

  // The callback keeps a pointer to this log, so the log must be declared first and destroyed
  // last: a responder still unanswered calls it from its destructor.
  Responder responder() {
    return Responder([this](Answer answer) {
      std::lock_guard guard(lock);
      answers.push_back(std::move(answer));
      threads.push_back(std::this_thread::get_id());
    });
  }
};

bool is_error(const Answer& answer) { return answer.status >= 400; }

// Whichever answer comes first wins, of either kind, and neither a second answer nor the
// destructor adds another.
TEST(Responder, AnswersOnceAndIgnoresLaterAnswers) {
  struct Case {
    const char* what;
    void (*first)(Responder&);
    void (*second)(Responder&);
    int status;
    std::string content_type;
    std::string body;
  };
  // JSON answers are serialised, so a text keeps its quotes in the body, while bytes pass
  // unchanged. The length 3 is given because the payload holds a NUL, where a plain literal would
  // end.
  const Case cases[] = {
      {"resolve then reject", [](Responder& r) { r.resolve(json{{"a", 1}}); },
       [](Responder& r) { r.reject("late"); }, 200, "application/json", R"({"a":1})"},
      {"reject then resolve", [](Responder& r) { r.reject("failed to open file at path: /x.md"); },
       [](Responder& r) { r.resolve(nullptr); }, 400, "application/json", R"("failed to open file at path: /x.md")"},
      {"resolve twice", [](Responder& r) { r.resolve(nullptr); }, [](Responder& r) { r.resolve(2); }, 200,
       "application/json", "null"},
      {"bytes then reject", [](Responder& r) { r.resolve_bytes(std::string("a\0\xff", 3)); },
       [](Responder& r) { r.reject("late"); }, 200, "application/octet-stream", std::string("a\0\xff", 3)},
      {"reject twice", [](Responder& r) { r.reject("first"); }, [](Responder& r) { r.reject("second"); }, 400,
       "application/json", R"("first")"},
  };
  for (const Case& c : cases) {
    AnswerLog log;
    {
      Responder responder = log.responder();
      c.first(responder);
      c.second(responder);
    }  // and dropping it after an answer adds nothing
    ASSERT_EQ(log.answers.size(), 1u) << c.what;
    EXPECT_EQ(log.answers[0].status, c.status) << c.what;
    EXPECT_EQ(log.answers[0].content_type, c.content_type) << c.what;
    EXPECT_EQ(log.answers[0].body, c.body) << c.what;
  }
}

// `\xe9` is not valid UTF-8 in these positions. Each such byte becomes U+FFFD, the bytes
// `\xef\xbf\xbd`, and the text around it is kept, so the body is still a readable JSON string.
TEST(Responder, TextsThatAreNotUtf8StillMakeAnAnswer) {
  AnswerLog log;
  Responder responder = log.responder();
  // An OS error text or a path may carry bytes from a foreign locale.
  responder.reject("failed to open file at path: /home/ann/\xe9t\xe9.md");
  ASSERT_EQ(log.answers.size(), 1u);
  EXPECT_TRUE(is_error(log.answers[0]));
  json body = json::parse(log.answers[0].body);
  EXPECT_EQ(body.get<std::string>(), "failed to open file at path: /home/ann/\xef\xbf\xbdt\xef\xbf\xbd.md");
}

// A call whose handler forgets it would otherwise leave the caller waiting, so the destructor
// answers with an error.
TEST(Responder, DroppedWithoutAnswerAnswersAnError) {
  AnswerLog log;
  { Responder responder = log.responder(); }
  ASSERT_EQ(log.answers.size(), 1u);
  EXPECT_TRUE(is_error(log.answers[0]));
  // The page rejects with the error's text: it must be one JSON string.
  json body = json::parse(log.answers[0].body);
  ASSERT_TRUE(body.is_string());
  EXPECT_FALSE(body.get<std::string>().empty());
}

TEST(Responder, MovedFromAnswersNothing) {
  AnswerLog log;
  std::optional<Responder> moved;
  {
    Responder original = log.responder();
    // Moving hands over the duty to answer. The original can still be called but stays silent, and
    // its destructor at the end of the block adds no error either.
    moved.emplace(std::move(original));
    original.resolve("ignored");
    original.reject("ignored");
  }
  EXPECT_TRUE(log.answers.empty());
  moved->resolve("done");
  moved.reset();
  ASSERT_EQ(log.answers.size(), 1u);
  EXPECT_EQ(log.answers[0].body, R"("done")");
}

// After the assignment nothing could answer the first call any more, so it gets its error at once.
// The second call stays pending until `resolve`.
TEST(Responder, AssigningOverAnUnansweredCallAnswersThatCall) {
  AnswerLog first;
  AnswerLog second;
  Responder target = first.responder();
  target = second.responder();
  ASSERT_EQ(first.answers.size(), 1u);
  EXPECT_TRUE(is_error(first.answers[0]));
  EXPECT_TRUE(second.answers.empty());
  target.resolve(true);
  EXPECT_EQ(first.answers.size(), 1u);
  ASSERT_EQ(second.answers.size(), 1u);
  EXPECT_EQ(second.answers[0].body, "true");
}

TEST(Responder, AnswersFromAnotherThreadArrive) {
  AnswerLog log;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The lambda owns the responder by move and is `mutable` so that the captured responder is not
    // const when it answers.
    threads.emplace_back([responder = log.responder(), i]() mutable {
      if (i % 2 == 0) {
        responder.resolve(i);
      } else {
        responder.reject("worker " + std::to_string(i));
      }
    });
  }
  // A responder dropped on a worker still answers.
  threads.emplace_back([responder = log.responder()] {});
  std::vector<std::thread::id> ids;
  for (std::thread& t : threads) {
    // The id is taken before `join`, which resets it.
    ids.push_back(t.get_id());
    t.join();
  }
  ASSERT_EQ(log.answers.size(), 5u);
  std::vector<std::string> bodies;
  for (std::size_t i = 0; i < log.answers.size(); ++i) {
    // An answer is delivered on the thread that gave it, not handed back to the test's thread;
    // that includes the dropped responder's.
    EXPECT_NE(log.threads[i], std::this_thread::get_id());
    EXPECT_NE(std::find(ids.begin(), ids.end(), log.threads[i]), ids.end());
    bodies.push_back(log.answers[i].body);
  }
  for (const char* body : {"0", "2", R"("worker 1")", R"("worker 3")"}) {
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), body), bodies.end()) << body;
  }
  EXPECT_EQ(std::count_if(log.answers.begin(), log.answers.end(), is_error), 3);
}

// A refusal the page acts on carries its code and particulars beside the
// text; the body is the text alone either way, as every caller reads it.
TEST(Responder, OnlyACodedErrorCarriesARefusalBesideItsText) {
  struct Case {
    const char* what;
    Error error;
    json refusal;
  };
  const json path = {{"path", "/notes/a.md"}};
  // The code alone decides: without one the refusal is null even when particulars are given, and a
  // code without particulars gets an empty object as `data`.
  const Case cases[] = {
      {"a plain error", Error{"failed to open file at path: /notes/a.md"}, nullptr},
      {"a code", Error{"forbidden path: /notes/a.md", "forbidden-path", path},
       {{"code", "forbidden-path"}, {"data", path}}},
      {"a code without particulars", Error{"gone", "gone"}, {{"code", "gone"}, {"data", json::object()}}},
      {"particulars without a code are no refusal", Error{"text", "", path}, nullptr},
  };
  for (const Case& c : cases) {
    AnswerLog log;
    // The temporary responder is destroyed at the end of this statement, so the count below also
    // covers its destructor.
    log.responder().reject(c.error);
    ASSERT_EQ(log.answers.size(), 1u) << c.what;
    EXPECT_EQ(log.answers[0].status, 400) << c.what;
    EXPECT_EQ(log.answers[0].content_type, "application/json") << c.what;
    EXPECT_EQ(log.answers[0].body, json(c.error.message).dump()) << c.what;
    EXPECT_EQ(log.answers[0].refusal, c.refusal) << c.what;
  }
  // Nor does any other answer carry one, a failure passed on included.
  AnswerLog log;
  log.responder().resolve(nullptr);
  log.responder().reject("text");
  { Responder dropped = log.responder(); }
  // The failure passes through two `Result` types before the last rejection; its code and data
  // have to survive the conversion.
  Result<int> failed = Error{"forbidden path: /x", "forbidden-path", {{"path", "/x"}}};
  log.responder().reject(failed.failure());
  Result<void> failed_void = failed.failure();
  log.responder().reject(failed_void.failure());
  ASSERT_EQ(log.answers.size(), 5u);
  // The first three are the plain success, the plain text and the dropped responder; the last two
  // are the failures passed on.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(log.answers[i].refusal.is_null()) << i;
  for (std::size_t i = 3; i < 5; ++i) EXPECT_EQ(log.answers[i].refusal["data"]["path"], "/x") << i;
}

// ---------------------------------------------------------------------------
// Channel

struct SentLog {
  std::mutex lock;
  std::vector<std::pair<std::uint64_t, json>> sent;

  Channel channel(std::uint64_t id) {
    return Channel(id, [this](std::uint64_t callback, const json& message) {
      std::lock_guard guard(lock);
      sent.emplace_back(callback, message);
    });
  }
};

// Four messages take the indexes 0 to 3 and the end marker takes 4, so its index equals the number
// of messages sent before it.
TEST(Channel, IndexesFollowSendOrderAndEndCarriesTheNextIndex) {
  SentLog log;
  Channel channel = log.channel(42);
  EXPECT_EQ(channel.id(), 42u);
  const json messages[] = {json{{"type", "Any"}}, json("two"), json(nullptr), json::array({1, 2})};
  for (const json& m : messages) channel.send(m);
  channel.end();

  ASSERT_EQ(log.sent.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log.sent[i].first, 42u);
    EXPECT_EQ(log.sent[i].second, (json{{"message", messages[i]}, {"index", i}})) << i;
  }
  EXPECT_EQ(log.sent[4].first, 42u);
  EXPECT_EQ(log.sent[4].second, (json{{"end", true}, {"index", 4}}));
}

TEST(Channel, EndOfAnEmptyStreamCarriesIndexZero) {
  SentLog log;
  log.channel(1).end();
  ASSERT_EQ(log.sent.size(), 1u);
  EXPECT_EQ(log.sent[0].second, (json{{"end", true}, {"index", 0}}));
}

// The copy continues the count instead of starting its own: a, b and c get 0, 1 and 2, and the end
// sent through the copy gets 3.
TEST(Channel, CopiesShareOneSequence) {
  // A command keeps one copy and hands another to its worker.
  SentLog log;
  Channel channel = log.channel(3);
  Channel copy = channel;
  channel.send("a");
  copy.send("b");
  channel.send("c");
  copy.end();
  ASSERT_EQ(log.sent.size(), 4u);
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(log.sent[i].second["index"], i);
  EXPECT_EQ(log.sent[3].second["index"], 3);
}

TEST(Channel, ConcurrentSendersGetDistinctIndexes) {
  SentLog log;
  Channel channel = log.channel(9);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each worker holds its own copy of the channel, so this also exercises the shared count under
    // contention.
    threads.emplace_back([channel, t] {
      for (int i = 0; i < kPerThread; ++i) channel.send(json{{"thread", t}, {"n", i}});
    });
  }
  for (std::thread& t : threads) t.join();
  channel.end();

  ASSERT_EQ(log.sent.size(), static_cast<std::size_t>(kThreads * kPerThread + 1));
  std::vector<bool> seen(kThreads * kPerThread, false);
  std::vector<std::int64_t> last_index(kThreads, -1);
  std::vector<int> last_n(kThreads, -1);
  // `k + 1` leaves out the last entry, the end marker, which was sent after the join. Messages are
  // identified by their index and not by their place in the log, so the check does not depend on
  // the order in which threads reach it.
  for (std::size_t k = 0; k + 1 < log.sent.size(); ++k) {
    const json& m = log.sent[k].second;
    const std::uint64_t index = m["index"].get<std::uint64_t>();
    // This has to be fatal: a larger index would read past the end of `seen`.
    ASSERT_LT(index, seen.size());
    EXPECT_FALSE(seen[index]) << "index " << index << " given twice";
    seen[index] = true;
    // Within one sender, a later message never gets an earlier index.
    const int t = m["message"]["thread"].get<int>();
    const int n = m["message"]["n"].get<int>();
    // `last_n` and `last_index` start at -1 so that message 0 with index 0 passes; the index is
    // cast to a signed type for that comparison.
    if (n > last_n[t]) {
      EXPECT_GT(static_cast<std::int64_t>(index), last_index[t]) << "thread " << t << " message " << n;
      last_n[t] = n;
      last_index[t] = static_cast<std::int64_t>(index);
    }
  }
  // With no index given twice, 1000 marked entries mean that 0 to 999 were all used, without a
  // gap. The end marker then gets 1000.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kThreads * kPerThread);
  EXPECT_EQ(log.sent.back().second, (json{{"end", true}, {"index", kThreads * kPerThread}}));
}

}  // namespace
}  // namespace corvel
