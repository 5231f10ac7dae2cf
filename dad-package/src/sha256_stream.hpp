// The application's canonical stream, fed into an incremental SHA-256.
#pragma once

#include "dad_common/sha256.hpp"
#include "dad_package/build_digest.hpp"

namespace dad_package {

class Application;

using dad_common::Sha256Stream;

// Feeds the application's canonical stream into `hasher`.
void hash_application(Sha256Stream& hasher, const Application& application);

}  // namespace dad_package
