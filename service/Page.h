#pragma once
#include <string_view>

namespace varnel::service {
// The dashboard page, embedded at build time.
std::string_view pageHtml();
}
