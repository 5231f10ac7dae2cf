// A host-exchange session: the package's host pages laid out in one
// page-aligned arena, attached to the device in the protocol's order, and
// the named host calls run through them with one gs2 handshake per phase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "dad_driver/device.hpp"
#include "dad_package/application.hpp"

namespace dad_driver {

// Where one page lies in the arena; `size` is the page's own, not rounded.
struct HostPageRange {
  std::size_t offset = 0;
  std::size_t size = 0;
  bool operator==(const HostPageRange&) const = default;
};

using HostPageMap = std::map<std::uint32_t, HostPageRange>;

struct HostPageLayout {
  HostPageMap pages;
  std::size_t end = 0;  // the end of the last page
};

// Lays the pages out in list order, each at the first multiple of
// `page_size` at or after the previous page's end; a repeated index keeps
// its later range.
[[nodiscard]] Result<HostPageLayout> layout_host_pages(std::span<const dad_package::HostPage> pages,
                                                       std::size_t page_size);

// A call's input or output length: the largest file_offset + size of its slices.
[[nodiscard]] Result<std::uint64_t> host_call_length(const dad_package::HostCall& call, bool inputs);

// The arena edits of a call; each checks its slices against the layout.
[[nodiscard]] Result<void> copy_input(std::span<std::uint8_t> arena, const HostPageMap& pages,
                                      const dad_package::HostCall& call, std::span<const std::uint8_t> input);
[[nodiscard]] Result<void> poison_output(std::span<std::uint8_t> arena, const HostPageMap& pages,
                                         const dad_package::HostCall& call);
[[nodiscard]] Result<std::vector<std::uint8_t>> copy_output(std::span<const std::uint8_t> arena,
                                                            const HostPageMap& pages,
                                                            const dad_package::HostCall& call);

// Every output slice reads this until the device writes it.
inline constexpr std::uint8_t host_output_poison = 0xA5;

class HostSession {
 public:
  // Takes the protocol over and allocates the arena; attaches nothing.
  [[nodiscard]] static Result<HostSession> create(const Device& device, dad_package::HostExchange protocol);
  // The same with a given system page size (a power of two).
  [[nodiscard]] static Result<HostSession> create(const Device& device, dad_package::HostExchange protocol,
                                                  std::size_t page_size);

  HostSession(HostSession&& other) noexcept;
  HostSession& operator=(HostSession&&) = delete;
  HostSession(const HostSession&) = delete;
  // Detaches the attached pages, the most recent first, then frees the arena.
  ~HostSession();

  [[nodiscard]] Result<void> start();
  [[nodiscard]] Result<void> attach();
  [[nodiscard]] Result<void> acknowledge_device() const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> invoke(std::string_view name, std::span<const std::uint8_t> input);
  [[nodiscard]] Result<dad_package::HostCall> prepare(std::string_view name, std::span<const std::uint8_t> input);
  [[nodiscard]] Result<std::vector<std::uint8_t>> drive(const dad_package::HostCall& call);
  [[nodiscard]] Result<void> drive_handshake(const dad_package::HostCall& call) const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> collect(const dad_package::HostCall& call) const;

  const dad_package::HostExchange& protocol() const { return protocol_; }
  std::span<const std::uint8_t> arena() const { return storage_.bytes(); }
  const HostPageMap& pages() const { return pages_; }
  const std::vector<std::uint32_t>& attached_pages() const { return attached_pages_; }

 private:
  HostSession(const Device& device, dad_package::HostExchange protocol, HostBuffer storage, HostPageMap pages)
      : device_(&device), protocol_(std::move(protocol)), storage_(std::move(storage)), pages_(std::move(pages)) {}
  void detach_attached();

  const Device* device_;
  dad_package::HostExchange protocol_;
  HostBuffer storage_;
  HostPageMap pages_;
  std::vector<std::uint32_t> attached_pages_;
};

}  // namespace dad_driver
