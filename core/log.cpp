/*
 * Hands a record to GLib's structured logging with two levels: the nearest GLib one, and our own
 * as a digit in a separate field, which keeps apart the levels that GLib's merges.
 */
#include "log.h"

#include <glib.h>

namespace corvel::logging {
namespace {

GLogLevelFlags glib_level(Level level) {
  switch (level) {
    case Level::kTrace:
    case Level::kDebug:
      return G_LOG_LEVEL_DEBUG;
    case Level::kInfo:
      return G_LOG_LEVEL_INFO;
    case Level::kWarn:
    case Level::kError:
      // Critical would abort under G_DEBUG=fatal-criticals; our own level
      // field keeps the record an error.
      return G_LOG_LEVEL_WARNING;
  }
  return G_LOG_LEVEL_INFO;
}

}  // namespace

void log(Level level, std::string_view target, std::string_view message) {
  // kWarn gives "4"; one character is enough only while levels stay below 10.
  const char level_text[2] = {static_cast<char>('0' + static_cast<int>(level)), '\0'};
  // Lengths are explicit because a string_view need not end in a null byte.
  const GLogField fields[] = {
      {"MESSAGE", message.data(), static_cast<gssize>(message.size())},
      {"GLIB_DOMAIN", target.data(), static_cast<gssize>(target.size())},
      {kLevelField, level_text, 1},
  };
  g_log_structured_array(glib_level(level), fields, G_N_ELEMENTS(fields));
}

}  // namespace corvel::logging
