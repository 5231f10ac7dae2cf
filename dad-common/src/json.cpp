// Placeholder JSON writer; replaced by the exact writer with the logger.
#include "dad_common/json.hpp"

namespace dad_common::json {

std::string dump(const nlohmann::ordered_json& value, bool pretty) { return value.dump(pretty ? 2 : -1); }
std::string dump(const nlohmann::json& value, bool pretty) { return value.dump(pretty ? 2 : -1); }
std::string float_text(double value) { return nlohmann::json(value).dump(); }

}  // namespace dad_common::json
