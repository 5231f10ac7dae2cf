// The loader parks all sixteen exchange blocks and clears ccsr bits 0x402
// while tiles stream; this guard remembers the operational values and puts
// them back when it ends, whatever path the load took.
#include "exchange_buffer_guard.hpp"

#include "dad_common/log.hpp"
#include "dad_common/log_target.hpp"
#include "dad_common/result.hpp"
#include "dad_driver/loader.hpp"

namespace dad_driver {

namespace log = dad_common::log;

namespace {
constexpr std::uint32_t streaming_ccsr_bits = 0x402;
}  // namespace

void warn_exchange_blocks_not_restored(const DriverError& error) {
  log::warn(log_target, "exchange block registers not restored", {{"error", log::text(error.to_string())}});
}

ExchangeBufferGuard::ExchangeBufferGuard(const Device& device, std::uint32_t saved_ccsr)
    : device_(&device), saved_ccsr_(saved_ccsr) {
  for (unsigned i = 0; i < xb::instances; ++i) operational_[i] = xb::control(i / 8);
}

Result<ExchangeBufferGuard> ExchangeBufferGuard::create(const Device& device) {
  DAD_TRY_ASSIGN(const std::uint32_t saved, device.read_config(reg::ccsr));
  // A failure part-way leaves what was parked parked; there is no guard yet.
  for (unsigned i = 0; i < xb::instances; ++i) DAD_TRY(device.write_config(xb::address(i), xb::parked));
  DAD_TRY(device.write_config(reg::ccsr, saved & ~streaming_ccsr_bits));
  DAD_TRY(device.read_config(reg::ccsr));
  return ExchangeBufferGuard(device, saved);
}

ExchangeBufferGuard::ExchangeBufferGuard(ExchangeBufferGuard&& other) noexcept
    : device_(other.device_), saved_ccsr_(other.saved_ccsr_) {
  std::copy(std::begin(other.operational_), std::end(other.operational_), operational_);
  other.device_ = nullptr;
}

ExchangeBufferGuard::~ExchangeBufferGuard() {
  if (device_ == nullptr) return;
  if (auto restored = restore_all(); !restored) warn_exchange_blocks_not_restored(restored.error());
}

Result<void> ExchangeBufferGuard::restore_primary() const {
  for (unsigned i = 0; i < 8; ++i) DAD_TRY(device_->write_config(xb::address(i), operational_[i]));
  return {};
}

Result<void> ExchangeBufferGuard::restore_all() const {
  for (unsigned i = 0; i < xb::instances; ++i) DAD_TRY(device_->write_config(xb::address(i), operational_[i]));
  DAD_TRY(device_->write_config(reg::ccsr, saved_ccsr_));
  DAD_TRY(device_->read_config(reg::ccsr));
  return {};
}

}  // namespace dad_driver
