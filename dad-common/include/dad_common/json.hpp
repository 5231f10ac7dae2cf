// The program's one JSON writer. Records are built as nlohmann::ordered_json
// (field order); free-form documents as nlohmann::json (keys in byte
// order). Text is produced here, not by nlohmann, so that floats, escaping
// and layout follow our fixed rules.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace dad_common::json {

// Compact (no blanks) or pretty (two blanks per level); no final newline.
std::string dump(const nlohmann::ordered_json& value, bool pretty);
std::string dump(const nlohmann::json& value, bool pretty);

// Shortest round-trip text of a double: "0.0", "80.0", "0.000075", "1e-7",
// "1e16"; plain decimal from 1e-5 up to below 1e16; NaN and infinity give
// "null".
std::string float_text(double value);

// The debug form of a double (log lines): the same digits, plain decimal
// from 1e-4 up to below 1e16, "NaN", "inf" and "-inf".
std::string float_debug_text(double value);

}  // namespace dad_common::json
