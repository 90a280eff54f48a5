#pragma once
#include <string_view>

namespace varnel::service {
// The dashboard document (dashboard/index.html) the service serves at "/", embedded at build time.
std::string_view dashboardDocument();
}
