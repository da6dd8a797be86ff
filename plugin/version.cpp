#include "plugin/operations.h"

namespace kavix {

// Built by static initialisation when the library loads, before any call.
const std::string VersionBanner = "VelmKavix Version 1.0 Build 20251109";

}  // namespace kavix
