// The product's own settings that the user does not edit.
#pragma once

#include <string_view>

namespace lumbrevane {

// The product web site, opened by the status window's link; the link shows its domain name.
inline constexpr std::string_view siteURL = "https://lumbrevane.app/";

}  // namespace lumbrevane
