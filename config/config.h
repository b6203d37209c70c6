// Fixed configuration of the program: nothing here is read at run time.
#pragma once

#include <string_view>

#include "version.h"

namespace corvel::config {

inline constexpr std::string_view kPackageName = "corvel";
inline constexpr std::string_view kProductName = "Corvel";
inline constexpr std::string_view kVersion = CORVEL_VERSION;
inline constexpr std::string_view kAppId = "app.corvel.Corvel";

// The page is served from a scheme of our own so that it has an origin no
// remote content can share.
inline constexpr std::string_view kPageScheme = "corvel";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "corvel://localhost";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr int kDefaultWidth = 800;
inline constexpr int kDefaultHeight = 600;

}  // namespace corvel::config
