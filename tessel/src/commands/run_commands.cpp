// The commands that run a loaded application: "run-diagnostic" waits for a
// completion word in tile memory and reads results through the tile debug
// interface; "run-output" drives a fixed host handshake with two host
// buffers of its own; "host-run" runs named host calls through a session.
// Every error passes unchanged except a failed wait of an output phase of
// "run-output", which gets the phase as its context.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>

#include "commands/handlers.hpp"
#include "dad_common/file_io.hpp"
#include "dad_common/log.hpp"
#include "dad_common/text.hpp"
#include "dad_driver/device.hpp"
#include "dad_driver/host_session.hpp"
#include "device_bringup.hpp"
#include "command_files.hpp"
#include "tile_diagnostics.hpp"

namespace tessel {

namespace log = dad_common::log;
namespace reg = dad_driver::reg;
using namespace std::chrono_literals;

namespace {

constexpr auto mark_timeout = 10s;
constexpr auto completion_timeout = 10s;
constexpr std::uint32_t completed_state = 3;

template <typename T>
std::expected<T, Error> lift(dad_driver::Result<T>&& result) {
  if (!result) return std::unexpected(Error::from(result.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

#define RUN_TRY(expression)                                                                          \
  do {                                                                                               \
    if (auto run_try_ = (expression); !run_try_) return std::unexpected(std::move(run_try_).error()); \
  } while (0)

// The C library's clock and sleep, which a simulated device steps between polls.
std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void sleep_100us() {
  timespec interval{0, 100'000};
  nanosleep(&interval, nullptr);
}

const dad_package::Binding* find_output(const dad_package::Application& application, std::string_view name) {
  for (const auto& binding : application.outputs)
    if (binding.name == name) return &binding;
  return nullptr;
}

// Logs what the tiles were doing and fails; a device error while looking is
// reported in its place.
Outcome diagnose_timeout(const dad_driver::Device& device, const dad_package::Application& application) {
  const Error timed_out = Error::text("diagnostic completion timed out");
  auto states = lift(count_context_states(device, application));
  if (!states) return std::unexpected(std::move(states).error());
  auto records = lift(inspect_diagnostic_tiles(device));
  if (!records) return std::unexpected(std::move(records).error());
  log::error("tessel", "diagnostic application did not complete",
             {{"states", log::debug(states_text(*states))},
              {"context_diagnostics", log::debug(context_diagnostics_text(*records))},
              {"error", log::text(timed_out.message)}});
  return std::unexpected(timed_out);
}

// Polls context 0 of the completion tile until it stops in state 3, then
// checks the completion word.
Outcome wait_for_completion(const dad_driver::Device& device, const dad_package::Application& application,
                            const dad_package::RegionSlice& completion) {
  const auto tile = static_cast<std::uint16_t>(completion.tile);
  const std::int64_t deadline = monotonic_ns() + std::chrono::nanoseconds(completion_timeout).count();
  for (;;) {
    auto state = lift(device.tile_context_state(tile, 0));
    if (!state) return std::unexpected(std::move(state).error());
    if (*state == completed_state) {
      auto word = lift(device.read_tile_word(tile, completion.tile_address));
      if (!word) return std::unexpected(std::move(word).error());
      if (*word == 1) return {};
      return std::unexpected(Error::text("coordinator trapped before storing completion"));
    }
    if (monotonic_ns() >= deadline) return diagnose_timeout(device, application);
    sleep_100us();
  }
}

}  // namespace

Outcome run(const RunDiagnostic& command) {
  auto application = read_package(command.package);
  if (!application) return std::unexpected(std::move(application).error());
  if (application->entry_points.empty()) return std::unexpected(Error::text("package has no entry point"));
  const auto& entry = application->entry_points.front();
  const auto* binding = find_output(*application, command.binding);
  if (binding == nullptr) return std::unexpected(Error::text("unknown output binding " + command.binding));
  std::vector<std::size_t> selected = command.slice;
  if (selected.empty())
    for (std::size_t i = 0; i < binding->slices.size(); ++i) selected.push_back(i);

  auto device = bring_up_device(*application, command.bootloader, command.configuration, command.device, 0);
  if (!device) return std::unexpected(std::move(device).error());
  for (std::uint16_t tile : command.break_on_sync_tile) RUN_TRY(lift(device->set_break_on_sync(tile, true)));
  RUN_TRY(lift(device->write_config(reg::host_access_control, reg::host_access_enable)));
  // Preloaded before the release, even when 0.
  RUN_TRY(lift(device->write_config(reg::gs2, entry.external_syncs)));
  RUN_TRY(lift(device->set_mark(1)));

  const auto* completion = find_output(*application, "completion");
  if (completion == nullptr || completion->slices.empty())
    return std::unexpected(Error::text("package has no completion binding"));
  RUN_TRY(wait_for_completion(*device, *application, completion->slices.front()));

  for (std::size_t index : selected) {
    if (index >= binding->slices.size())
      return std::unexpected(Error::text(fmt::format("binding slice {} is out of range", index)));
    const auto& slice = binding->slices[index];
    if (slice.size != 4) return std::unexpected(Error::text("diagnostic binding slices must contain one u32"));
    auto value = lift(device->read_tile_word(static_cast<std::uint16_t>(slice.tile), slice.tile_address));
    if (!value) return std::unexpected(std::move(value).error());
    fmt::print("binding={} slice={} physicalTile={} value={}\n", binding->name, index, slice.tile, *value);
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

  Outcome attach(const dad_driver::HostBuffer& buffer, std::uint32_t index) {
    RUN_TRY(lift(device_->write_config(reg::host_access_control, reg::host_access_enable)));
    RUN_TRY(lift(buffer.attach(*device_, index)));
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
Outcome grant(const dad_driver::Device& device, std::uint32_t credits) {
  RUN_TRY(lift(device.write_config(reg::gs2, credits)));
  return lift(device.wait_mark(reg::gs2, 0, mark_timeout));
}

}  // namespace

Outcome run(const RunOutput& command) {
  auto application = read_package(command.package);
  if (!application) return std::unexpected(std::move(application).error());
  auto entry = select_entry_point(*application, command.entry);
  if (!entry) return std::unexpected(std::move(entry).error());
  // Checked in this order, so the subtraction never goes below zero.
  const std::size_t offset = command.page_offset;
  if (command.size == 0 || offset > command.page_size || command.size > command.page_size - offset)
    return std::unexpected(Error::text("output slice is outside the attached host page"));

  auto device = bring_up_device(*application, command.bootloader, command.configuration, command.device, 0);
  if (!device) return std::unexpected(std::move(device).error());
  auto page = lift(dad_driver::HostBuffer::create(command.page_size));
  if (!page) return std::unexpected(std::move(page).error());
  auto command_page = lift(dad_driver::HostBuffer::create(4096));
  if (!command_page) return std::unexpected(std::move(command_page).error());
  // Declared after the buffers: detached before they are unmapped.
  OutputAttachments attachments(*device);

  RUN_TRY(lift(device->set_mark(1)));
  RUN_TRY(lift(device->wait_mark(reg::gs2, 0, mark_timeout)));
  RUN_TRY(attachments.attach(*command_page, 1));
  RUN_TRY(attachments.attach(*page, 0));
  RUN_TRY(grant(*device, 1));
  const std::uint32_t syncs = (*entry)->external_syncs;
  if (syncs < 7) return std::unexpected(Error::text("entry point has too few output phases"));
  RUN_TRY(grant(*device, syncs - 7));
  for (unsigned phase = 0; phase < 6; ++phase) {
    RUN_TRY(lift(device->write_config(reg::gs2, 1)));
    if (auto used = device->wait_mark(reg::gs2, 0, mark_timeout); !used)
      return std::unexpected(Error::from(used.error()).context(fmt::format("host output phase {}", phase)));
  }
  // The device's writes to the page are visible from here on.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const auto slice = page->bytes().subspan(offset, command.size);
  if (auto written = dad_common::write_file(command.output, slice); !written)
    return std::unexpected(Error::from(written.error()));
  attachments.detach();
  fmt::print("entry={} outputBytes={} output={} directOutput=EXPERIMENTAL\n", (*entry)->name, command.size,
             display_path(command.output));
  return {};
}

Outcome run(const HostRun& command) {
  auto application = read_package(command.package);
  if (!application) return std::unexpected(std::move(application).error());
  dad_package::HostExchange protocol = application->host_exchange;
  // The last pair for a name wins.
  std::map<std::string, Path> inputs, outputs;
  for (const auto& [name, path] : command.input) inputs[name] = path;
  for (const auto& [name, path] : command.output) outputs[name] = path;

  auto device = bring_up_device(*application, command.bootloader, command.configuration, command.device,
                                protocol.startup_mark);
  if (!device) return std::unexpected(std::move(device).error());
  // Declared after the device: the session detaches its pages first.
  auto session = lift(dad_driver::HostSession::create(*device, std::move(protocol)));
  if (!session) return std::unexpected(std::move(session).error());
  RUN_TRY(lift(session->start()));

  for (const auto& name : command.calls) {
    std::vector<std::uint8_t> input;
    if (const auto path = inputs.find(name); path != inputs.end()) {
      auto bytes = dad_common::read_file(path->second);
      if (!bytes) return std::unexpected(Error::from(bytes.error()));
      input = std::move(*bytes);
    }
    auto output = lift(session->invoke(name, input));
    if (!output) return std::unexpected(std::move(output).error());
    if (const auto path = outputs.find(name); path != outputs.end()) {
      if (auto written = dad_common::write_file(path->second, *output); !written)
        return std::unexpected(Error::from(written.error()));
    } else if (!output->empty()) {
      return std::unexpected(Error::text(fmt::format("call {} produced {} bytes without --output", name, output->size())));
    }
  }
  fmt::print("hostCalls={} directHostRun=PASS\n", application->entry_points.size());
  return {};
}

}  // namespace tessel
