// What the program that loaded the plugin asks of it beyond the exports'
// contract, read from the program itself (KAVIX_HOST_MAY_REPLACE in
// plugin.h); a program that says nothing gets the contract.
#pragma once

#include <string>

namespace kavix {

// Whether an output may replace the file that stands under `target` now.
bool HostLetsReplace(const std::string& target);

}  // namespace kavix
