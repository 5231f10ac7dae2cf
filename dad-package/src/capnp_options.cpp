#include "dad_package/capnp_options.hpp"

#include <string>
#include <string_view>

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

// The library describes a failed check as "expected <condition>", then,
// when the condition compares two values, the values in brackets, then
// "; " and its message. The values come from the message being read (a
// text's last byte, a count) and may hold any byte, a NUL or "; " among
// them, so the whole description is taken by its size, and the message
// starts after the bracket's end. A value is a character or a number, so
// "]; " within it never ends the bracket early.
PackageError capnp_error(const kj::Exception& exception) {
  const kj::StringPtr description = exception.getDescription();
  std::string_view text(description.begin(), description.size());
  if (text.starts_with("expected ")) {
    std::size_t end = text.find("; ");
    if (std::size_t values = text.find(" ["); values < end) {
      if (std::size_t bracket = text.find("]; ", values); bracket != std::string_view::npos) end = bracket + 1;
    }
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return PackageError::capnp(std::string(text));
}

}  // namespace dad_package
