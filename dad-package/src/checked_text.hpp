// Text fields of the profile messages: Cap'n Proto hands text over without
// checking its encoding, so every text is validated here before it is kept.
#pragma once

#include <capnp/blob.h>
#include <expected>
#include <string>

#include "dad_common/text.hpp"
#include "dad_package/package_error.hpp"

namespace dad_package::profile_files {

// An absent text reads as empty. The bytes are copied first and the copy is
// checked: in a mapped file, another program may change them meanwhile.
[[nodiscard]] inline std::expected<std::string, PackageError> checked_text(capnp::Text::Reader text) {
  std::string copy(text.begin(), text.size());
  if (auto problem = dad_common::utf8_error(copy)) return std::unexpected(PackageError::utf8(*problem));
  return copy;
}

}  // namespace dad_package::profile_files
