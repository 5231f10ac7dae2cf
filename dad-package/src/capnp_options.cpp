#include "dad_package/capnp_options.hpp"

namespace dad_package {

capnp::ReaderOptions capnp_reader_options(std::size_t message_words) {
  capnp::ReaderOptions options;
  options.nestingLimit = 64;
  // Every word is visited at most a few times by our readers; eight times the
  // size leaves ample room, and the floor covers tiny messages.
  options.traversalLimitInWords = 8 * message_words + 1024;
  return options;
}

}  // namespace dad_package

namespace dad_package {

PackageError capnp_error(const kj::Exception& exception) {
  std::string_view text = exception.getDescription().cStr();
  if (text.starts_with("expected ")) {
    if (auto end = text.find("; "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return PackageError::capnp(std::string(text));
}

}  // namespace dad_package
