// The host may share the system's libgmp, whose memory functions are not the
// plugin's to change: nothing is kept.
#include "codec/gmp_memory.h"

namespace kavix {

BlockReuse::BlockReuse() = default;
BlockReuse::~BlockReuse() = default;
void ReleaseKeptBlocks() noexcept {}
std::size_t KeptBlockBytes() { return 0; }

}  // namespace kavix
