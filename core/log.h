// The one logging facade: a record goes through GLib's structured logging,
// whose writer (installed by the shell) formats it and puts it out.
#pragma once

#include <string_view>

namespace corvel::logging {

enum class Level { kTrace = 1, kDebug = 2, kInfo = 3, kWarn = 4, kError = 5 };

// The structured-logging field that carries our own level, since GLib has
// no trace level.
inline constexpr char kLevelField[] = "CORVEL_LEVEL";

// Logs one record; `target` becomes the GLib log domain.
void log(Level level, std::string_view target, std::string_view message);

}  // namespace corvel::logging
