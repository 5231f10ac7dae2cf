// The commands that run a loaded application: "run-diagnostic" waits for a
// completion word in tile memory and reads results through the tile debug
// interface; "run-output" drives a fixed host handshake with two host
// buffers of its own; "host-run" runs named host calls through a session.
// Every error passes unchanged except a failed wait of an output phase of
// "run-output", which gets the phase as its context.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <map>

#include "application_launch.hpp"
#include "command_files.hpp"
#include "commands/handlers.hpp"
#include "dad_common/file_io.hpp"
#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"
#include "dad_driver/device.hpp"
#include "dad_driver/host_session.hpp"
#include "dad_driver/polling.hpp"
#include "standard_output.hpp"
#include "tile_diagnostics.hpp"

namespace tessel {

namespace log = dad_common::log;
namespace reg = dad_driver::reg;
using namespace std::chrono_literals;

namespace {

constexpr auto mark_timeout = 10s;
constexpr auto completion_timeout = 10s;
constexpr std::uint32_t completed_state = 3;

const dad_package::Binding* find_output(const dad_package::Application& application, std::string_view name) {
  for (const auto& binding : application.outputs)
    if (binding.name == name) return &binding;
  return nullptr;
}

// Logs what the tiles were doing and fails; a device error while looking is
// reported in its place.
[[nodiscard]] Outcome diagnose_timeout(const dad_driver::Device& device, const dad_package::Application& application) {
  const Error timed_out = Error::text("diagnostic completion timed out");
  DAD_TRY_ASSIGN(const ContextStateCounts states, count_context_states(device, application));
  DAD_TRY_ASSIGN(const std::vector<ContextDiagnostic> records, inspect_diagnostic_tiles(device));
  log::error(log_target, "diagnostic application did not complete",
             {{"states", log::debug(states_text(states))},
              {"context_diagnostics", log::debug(context_diagnostics_text(records))},
              {"error", log::text(timed_out.message)}});
  return std::unexpected(timed_out);
}

// Polls context 0 of the completion tile until it stops in state 3, then
// checks the completion word.
[[nodiscard]] Outcome wait_for_completion(const dad_driver::Device& device, const dad_package::Application& application,
                                          const dad_package::RegionSlice& completion) {
  const auto tile = static_cast<std::uint16_t>(completion.tile);
  DAD_TRY(dad_driver::poll_until(
      completion_timeout, dad_driver::PollPace::sleep,
      [&]() -> std::expected<bool, Error> {
        DAD_TRY_ASSIGN(const std::uint32_t state, device.tile_context_state(tile, 0));
        return state == completed_state;
      },
      [&] { return diagnose_timeout(device, application); }));
  DAD_TRY_ASSIGN(const std::uint32_t word, device.read_tile_word(tile, completion.tile_address));
  if (word == 1) return {};
  return std::unexpected(Error::text("coordinator trapped before storing completion"));
}

}  // namespace

Outcome run(const RunDiagnostic& command) {
  DAD_TRY_ASSIGN(const dad_package::Application application, read_package(command.package));
  if (application.entry_points.empty()) return std::unexpected(Error::text("package has no entry point"));
  const auto& entry = application.entry_points.front();
  const auto* binding = find_output(application, command.binding);
  if (binding == nullptr) return std::unexpected(Error::text("unknown output binding " + command.binding));
  std::vector<std::size_t> selected = command.slice;
  if (selected.empty())
    for (std::size_t i = 0; i < binding->slices.size(); ++i) selected.push_back(i);

  DAD_TRY_ASSIGN(const dad_driver::Device device,
                 bring_up_device(application, command.bootloader, command.configuration, command.device, 0));
  DAD_TRY(release_application(device, entry, command.break_on_sync_tile, ReleaseOrder::CreditsBeforeRelease));

  const auto* completion = find_output(application, "completion");
  if (completion == nullptr || completion->slices.empty())
    return std::unexpected(Error::text("package has no completion binding"));
  DAD_TRY(wait_for_completion(device, application, completion->slices.front()));

  for (std::size_t index : selected) {
    if (index >= binding->slices.size())
      return std::unexpected(Error::text(fmt::format("binding slice {} is out of range", index)));
    const auto& slice = binding->slices[index];
    if (slice.size != 4) return std::unexpected(Error::text("diagnostic binding slices must contain one u32"));
    DAD_TRY_ASSIGN(const std::uint32_t value,
                   device.read_tile_word(static_cast<std::uint16_t>(slice.tile), slice.tile_address));
    print_result("binding={} slice={} physicalTile={} value={}\n", binding->name, index, slice.tile, value);
  }
  return {};
}

namespace {

// The two buffers of "run-output", detached when the command ends: on
// success in the fixed order 0 then 1, and on a failure after an attach the
// same way, so that memory the device may still write is never unmapped
// while attached.
class OutputAttachments {
 public:
  explicit OutputAttachments(const dad_driver::Device& device) : device_(&device) {}
  OutputAttachments(const OutputAttachments&) = delete;
  ~OutputAttachments() { detach(); }

  [[nodiscard]] Outcome attach(const dad_driver::HostBuffer& buffer, std::uint32_t index) {
    DAD_TRY(device_->write_config(reg::host_access_control, reg::host_access_enable));
    DAD_TRY(buffer.attach(*device_, index));
    attached_[index] = true;
    return {};
  }
  void detach() {
    for (std::uint32_t index : {0u, 1u})
      if (attached_[index]) device_->detach_buffer(index);
    attached_[0] = attached_[1] = false;
  }

 private:
  const dad_driver::Device* device_;
  bool attached_[2] = {false, false};
};

// Grants `credits` on gs2 and waits until the device has used them.
[[nodiscard]] Outcome grant(const dad_driver::Device& device, std::uint32_t credits) {
  DAD_TRY(device.write_config(reg::gs2, credits));
  DAD_TRY(device.wait_mark(reg::gs2, 0, mark_timeout));
  return {};
}

}  // namespace

Outcome run(const RunOutput& command) {
  DAD_TRY_ASSIGN(const dad_package::Application application, read_package(command.package));
  DAD_TRY_ASSIGN(const dad_package::EntryPoint* entry, select_entry_point(application, command.entry));
  // Checked in this order, so the subtraction never goes below zero.
  const std::size_t offset = command.page_offset;
  if (command.size == 0 || offset > command.page_size || command.size > command.page_size - offset)
    return std::unexpected(Error::text("output slice is outside the attached host page"));

  DAD_TRY_ASSIGN(const dad_driver::Device device,
                 bring_up_device(application, command.bootloader, command.configuration, command.device, 0));
  DAD_TRY_ASSIGN(const dad_driver::HostBuffer page, dad_driver::HostBuffer::create(command.page_size));
  DAD_TRY_ASSIGN(const dad_driver::HostBuffer command_page, dad_driver::HostBuffer::create(4096));
  // Declared after the buffers: detached before they are unmapped.
  OutputAttachments attachments(device);

  DAD_TRY(device.set_mark(1));
  DAD_TRY(device.wait_mark(reg::gs2, 0, mark_timeout));
  DAD_TRY(attachments.attach(command_page, 1));
  DAD_TRY(attachments.attach(page, 0));
  DAD_TRY(grant(device, 1));
  const std::uint32_t syncs = entry->external_syncs;
  if (syncs < 7) return std::unexpected(Error::text("entry point has too few output phases"));
  DAD_TRY(grant(device, syncs - 7));
  for (unsigned phase = 0; phase < 6; ++phase) {
    DAD_TRY(device.write_config(reg::gs2, 1));
    if (auto used = device.wait_mark(reg::gs2, 0, mark_timeout); !used)
      return std::unexpected(Error(used.error()).context(fmt::format("host output phase {}", phase)));
  }
  // The device's writes to the page are visible from here on.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  DAD_TRY(dad_common::write_file(command.output, page.bytes().subspan(offset, command.size)));
  attachments.detach();
  print_result("entry={} outputBytes={} output={} directOutput=EXPERIMENTAL\n", entry->name, command.size,
               display_path(command.output));
  return {};
}

Outcome run(const HostRun& command) {
  DAD_TRY_ASSIGN(const dad_package::Application application, read_package(command.package));
  dad_package::HostExchange protocol = application.host_exchange;
  // The last pair for a name wins.
  std::map<std::string, Path> inputs, outputs;
  for (const auto& [name, path] : command.input) inputs[name] = path;
  for (const auto& [name, path] : command.output) outputs[name] = path;

  DAD_TRY_ASSIGN(
      const dad_driver::Device device,
      bring_up_device(application, command.bootloader, command.configuration, command.device, protocol.startup_mark));
  // Declared after the device: the session detaches its pages first.
  DAD_TRY_ASSIGN(dad_driver::HostSession session, dad_driver::HostSession::create(device, std::move(protocol)));
  DAD_TRY(session.start());

  for (const auto& name : command.calls) {
    std::vector<std::uint8_t> input;
    if (const auto path = inputs.find(name); path != inputs.end()) {
      DAD_TRY_ASSIGN(input, dad_common::read_file(path->second));
    }
    DAD_TRY_ASSIGN(const std::vector<std::uint8_t> output, session.invoke(name, input));
    if (const auto path = outputs.find(name); path != outputs.end()) {
      DAD_TRY(dad_common::write_file(path->second, output));
    } else if (!output.empty()) {
      return std::unexpected(
          Error::text(fmt::format("call {} produced {} bytes without --output", name, output.size())));
    }
  }
  print_result("hostCalls={} directHostRun=PASS\n", application.entry_points.size());
  return {};
}

}  // namespace tessel
