// The window-state file as another program, a full disk or a crash could
// leave it, through the reader and back through the writer.
//
// Input: the file's text.
//
// Invariants: the reader gives either records that the text really holds
// (an object of objects, each with all ten fields of the right type and
// range, the values as written) or nothing; what the writer makes of the
// records reads back as the same records; the monitor test never
// overflows, whatever the numbers.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "input.h"
#include "window_state.h"

namespace {

using corvel::fuzz::check;
using nlohmann::json;
namespace ws = corvel::window_state;

template <typename T>
bool holds(const json& record, const char* key, T value) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) return static_cast<std::int64_t>(value) >= 0 && it->get<std::uint64_t>() == static_cast<std::uint64_t>(value);
  return it->get<std::int64_t>() == static_cast<std::int64_t>(value);
}

bool holds_bool(const json& record, const char* key, bool value) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>() == value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<ws::StateMap> states = ws::parse(text);
  if (!states) return 0;

  // Every record comes from the text, field by field.
  const json document = json::parse(text, nullptr, false);
  check(document.is_object(), "records read from something that is not a JSON object");
  check(document.size() == states->size(), "records made up or lost");
  for (const auto& [label, state] : *states) {
    auto record = document.find(label);
    check(record != document.end() && record->is_object(), "a record for a label the file does not have");
    check(holds(*record, "width", state.width) && holds(*record, "height", state.height) &&
              holds(*record, "x", state.x) && holds(*record, "y", state.y) &&
              holds(*record, "prev_x", state.prev_x) && holds(*record, "prev_y", state.prev_y) &&
              holds_bool(*record, "maximized", state.maximized) && holds_bool(*record, "visible", state.visible) &&
              holds_bool(*record, "decorated", state.decorated) &&
              holds_bool(*record, "fullscreen", state.fullscreen),
          "a record whose values differ from the file's: " + label);

    const std::vector<ws::Rect> monitors = {
        {state.x, state.y, static_cast<std::int32_t>(state.width & 0x7fffffff),
         static_cast<std::int32_t>(state.height & 0x7fffffff)},
        {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
         std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()}};
    const bool on = ws::corner_on_monitor(state, monitors);
    // The saved rectangle's own top-left corner lies on a monitor made from
    // it, unless that monitor has no area.
    if ((state.width & 0x7fffffff) > 0 && (state.height & 0x7fffffff) > 0) {
      check(on, "the top-left corner is not on a monitor that starts there");
    }
  }

  const std::string written = ws::serialize(*states);
  const std::optional<ws::StateMap> again = ws::parse(written);
  check(again.has_value(), "the writer's text does not read back:\n" + written);
  check(*again == *states, "the records change on a round trip:\n" + written);
  check(ws::serialize(*again) == written, "the writer's text is not stable");
  return 0;
}
