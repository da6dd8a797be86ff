#include "plugin/operations.h"

namespace kavix {

// Built by static initialisation when the library loads, before any call; no
// caller exists yet to hear of a failure there.
const std::string VersionBanner =  // NOLINT(cert-err58-cpp)
    "VelmKavix Version 1.0 Build 20251109";

}  // namespace kavix
