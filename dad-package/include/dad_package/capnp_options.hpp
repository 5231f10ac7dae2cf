// Reader settings shared by the package, cycle-profile and memory-profile
// readers.
#pragma once

#include <capnp/message.h>
#include <cstddef>
#include <kj/exception.h>

#include "dad_package/package_error.hpp"

namespace dad_package {

// The nesting limit stays at 64. The traversal limit is bounded by a small
// multiple of the message's own size in words, so that a small crafted file
// (pointers that alias one large list) cannot make a reader visit or copy
// without bound; a message from an ordinary writer never comes near it.
capnp::ReaderOptions capnp_reader_options(std::size_t message_words);

// The Cap'n Proto error for a library exception: its description without
// the failed condition that the library puts first ("expected ...; ").
PackageError capnp_error(const kj::Exception& exception);

}  // namespace dad_package
