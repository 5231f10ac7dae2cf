// Placeholder logger: accepts events and prints nothing until the real
// line formats land.
#include "dad_common/log.hpp"

namespace dad_common::log {

void configure_from_environment() {}
bool enabled(Level, std::string_view) { return false; }
void event(Level, std::string_view, std::string_view, std::initializer_list<Field>) {}
Span::Span(Level, std::string_view, std::string_view, std::initializer_list<Field>) {}
Span::~Span() = default;

}  // namespace dad_common::log
