// Digests: the 32-byte SHA-256 values that identify blobs and whole
// applications, and their 64-character text form, under the package's own
// names for what dad_common computes.
#pragma once

#include "dad_common/sha256.hpp"

namespace dad_package {

using dad_common::Digest;
using dad_common::hex_digest;
using dad_common::sha256;

}  // namespace dad_package
