// The reordering behind Interleave and Deinterleave: the front half of a text
// zipped with its back half read backwards, and the unzipping of that.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavix {

// out[2k] = in[k], out[2k+1] = in[n-1-k]; for odd n, out[n-1] = in[n/2].
void ZipFrontWithBack(const char* in, std::size_t n, char* out);

// The inverse: out[k] = in[2k], out[n-1-k] = in[2k+1]; for odd n, out[n/2] = in[n-1].
void UnzipFrontAndBack(const char* in, std::size_t n, char* out);

// Three ZipFrontWithBack passes in one, each reading what the one before wrote.
void ZipThrice(const char* in, std::size_t n, char* out);

// Three UnzipFrontAndBack passes in one: undoes ZipThrice.
void UnzipThrice(const char* in, std::size_t n, char* out);

// A new text: `text` put through `reordering`, one of the four above.
using Reordering = void (*)(const char* in, std::size_t n, char* out);
std::string Reorder(std::string_view text, Reordering reordering);

}  // namespace kavix
