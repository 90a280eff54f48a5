#pragma once

#include <QString>

#include <optional>

// The folder that holds what ships beside the program (the service payload among it).
// VARNEL_RESOURCES_DIR names it outright (tests, unusual layouts). Otherwise it sits beside the
// executable's folder: <bin>/../share/varnel in a build tree and in an installed tree alike, and
// Contents/Resources in a macOS bundle. Nothing when there is no application object to ask.
std::optional<QString> applicationResourcesDir();
