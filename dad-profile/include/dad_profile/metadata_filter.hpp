// A requirement that a step carry a metadata entry of a given name, and
// optionally of a given value. A present but empty value accepts only an
// empty metadata value.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "dad_package/profile_types.hpp"

namespace dad_profile {

struct MetadataFilter {
  std::string name;
  std::optional<std::string> value;

  bool satisfied_by(std::span<const dad_package::ProfileMetadata> entries) const;
};

// Every filter must be met, each by any entry of its own.
bool all_satisfied(std::span<const MetadataFilter> filters, std::span<const dad_package::ProfileMetadata> entries);

}  // namespace dad_profile
