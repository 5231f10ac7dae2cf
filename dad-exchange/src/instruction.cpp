// Encoding and timing of exchange instruction words. Every operation is a
// handful of bit operations on one word; the kinds are told apart by the
// prefix of their top bits, tested in a fixed order.
#include "dad_exchange/instruction.hpp"

namespace dad_exchange {

namespace {

// Each kind's fixed bits; the encoders OR their fields into these.
constexpr std::uint32_t delay_base = 0x40A00000;
constexpr std::uint32_t delay_pic_base = 0x60000000;
constexpr std::uint32_t delay_xpic_base = 0x64000000;
constexpr std::uint32_t send_base = 0x78000000;
constexpr std::uint32_t send_off_base = 0x70000000;

// A field of `width` bits starting at bit `shift`.
struct Field {
  unsigned shift;
  unsigned width;
  // width ones moved up to shift. For example, delay_cycles gives 0x7FFFF, and pic_a gives 0x7F <<
  // 19.
  constexpr std::uint32_t mask() const { return ((std::uint32_t{1} << width) - 1) << shift; }
  // Bits of value above width are dropped; for example, pic_a.put(200) stores 200 & 127 = 72. This
  // is how the encoders other than encode_send cut their operands.
  constexpr std::uint32_t put(std::uint32_t value) const { return (value << shift) & mask(); }
  constexpr std::uint32_t get(std::uint32_t word) const { return (word & mask()) >> shift; }
  constexpr std::uint32_t max() const { return (std::uint32_t{1} << width) - 1; }
};

constexpr Field delay_cycles{0, 19};
// The PIC and XPIC fields together fill the low 26 bits, below the 6-bit prefix that is_delay_pic
// and is_delay_xpic test. The send fields fill 27 bits, below a 5-bit prefix.
constexpr Field pic_a{19, 7}, pic_b{18, 1}, pic_c{0, 18};
constexpr Field xpic_a{14, 12}, xpic_b{13, 1}, xpic_c{0, 13};
constexpr Field send_count{21, 6}, send_base_word{3, 18}, send_direction{0, 3};
// The send-offset word splits its 12-bit count: low six bits at 21, high six at 14.
constexpr Field off_count_low{21, 6}, off_count_high{14, 6}, off_base_word{3, 11};

// Rejoins the split count. For example, 100 is stored as 36 in the low field and 1 in the high
// field, and 36 | (1 << 6) = 100.
std::uint32_t send_off_count(std::uint32_t word) {
  return off_count_low.get(word) | (off_count_high.get(word) << 6);
}

}  // namespace

// The advance is cycles + 1, so delay(56) occupies 57 cycles. Values above 0x7FFFF lose their high
// bits.
std::uint32_t delay(std::uint32_t cycles) { return delay_base | delay_cycles.put(cycles); }

std::uint32_t delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return delay_pic_base | pic_a.put(a) | pic_b.put(b) | pic_c.put(c);
}

std::uint32_t delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return delay_xpic_base | xpic_a.put(a) | xpic_b.put(b) | xpic_c.put(c);
}

std::expected<std::uint32_t, ExchangeError> encode_send(std::uint32_t count_minus_one, std::uint32_t direction,
                                                        std::uint32_t base_word) {
  // Each operand must fit its field: count_minus_one up to 63, direction up to 7, base_word up to
  // 2^18 - 1.
  if (count_minus_one > send_count.max() || direction > send_direction.max() || base_word > send_base_word.max()) {
    return schedule_error(ScheduleReason::SendInstructionOperand);
  }
  return send_base | send_count.put(count_minus_one) | send_base_word.put(base_word) | send_direction.put(direction);
}

std::uint32_t send_off(std::uint32_t count_minus_one, std::uint32_t direction, std::uint32_t base_word) {
  // count_minus_one >> 6 fills the high field. Counts above 4095 lose their excess bits without an
  // error.
  return send_off_base | off_count_low.put(count_minus_one) | off_count_high.put(count_minus_one >> 6) |
         off_base_word.put(base_word) | send_direction.put(direction);
}

// Unlike the other tests, this one compares every bit outside the 19-bit cycle field. The two
// framing words match none of these five tests, which gives them advance 0.
bool is_delay(std::uint32_t word) { return (word & ~delay_cycles.mask()) == delay_base; }
bool is_delay_pic(std::uint32_t word) { return (word & 0xFC000000) == delay_pic_base; }
bool is_delay_xpic(std::uint32_t word) { return (word & 0xFC000000) == delay_xpic_base; }
// The send and send-offset bases differ in bit 27, which lies inside the 5-bit test. Neither 5-bit
// prefix matches the PIC or XPIC bases.
bool is_send(std::uint32_t word) { return (word & 0xF8000000) == send_base; }
bool is_send_off(std::uint32_t word) { return (word & 0xF8000000) == send_off_base; }

// The five tests are mutually exclusive on their bases, so at most one matches and their order
// does not change the result. A send with count_minus_one 63 advances 64 cycles.
std::uint32_t instruction_advance(std::uint32_t instruction) {
  if (is_delay(instruction)) return delay_cycles.get(instruction) + 1;
  if (is_delay_pic(instruction)) return pic_a.get(instruction) + 1;
  if (is_delay_xpic(instruction)) return xpic_a.get(instruction) + 1;
  if (is_send(instruction)) return send_count.get(instruction) + 1;
  if (is_send_off(instruction)) return send_off_count(instruction) + 1;
  return 0;
}

std::expected<void, ExchangeError> set_instruction_advance(std::uint32_t& instruction, std::uint32_t advance) {
  // The wait field stores advance - 1, so an advance of 0 has no encoding.
  if (advance == 0) return schedule_error(ScheduleReason::ZeroEventAdvance);
  const std::uint32_t value = advance - 1;
  // The wait field of each delay-type kind, and the failure when the value does not fit it.
  struct Wait {
    bool (*matches)(std::uint32_t);
    Field field;
    ScheduleReason overflow;
  };
  // Only these three kinds have a rewritable wait. A send word or framing word falls through to
  // FirstEventNotDelay.
  static constexpr Wait waits[] = {
      {is_delay, delay_cycles, ScheduleReason::DelayAdvanceOverflow},
      {is_delay_pic, pic_a, ScheduleReason::PicDelayAdvanceOverflow},
      {is_delay_xpic, xpic_a, ScheduleReason::XpicDelayAdvanceOverflow},
  };
  for (const Wait& wait : waits) {
    if (!wait.matches(instruction)) continue;
    // The largest advances are 2^19 for a delay, 128 for a PIC word and 4096 for an XPIC word. For
    // example, advance 129 on a PIC word fails and leaves the word unchanged.
    if (value > wait.field.max()) return schedule_error(wait.overflow);
    // Only the wait field is replaced, so the word's other operands survive.
    instruction = (instruction & ~wait.field.mask()) | wait.field.put(value);
    return {};
  }
  return schedule_error(ScheduleReason::FirstEventNotDelay);
}

std::expected<std::uint32_t, ExchangeError> plan_event_cycles(std::span<const std::uint32_t> row) {
  std::uint32_t total = 0;
  for (std::uint32_t word : row) {
    // Framing words add 0. For example, entry, delay(10), a send with count_minus_one 3, then
    // return totals 11 + 4 = 15 cycles.
    if (__builtin_add_overflow(total, instruction_advance(word), &total)) {
      return schedule_error(ScheduleReason::PlanEventHorizonOverflow);
    }
  }
  return total;
}

std::expected<void, ExchangeError> validate_count(std::uint32_t count) {
  // Both bounds are inclusive, so 1 and 4148 pass.
  if (count < 1 || count > max_exchange_count) return std::unexpected(ExchangeError::count(count));
  return {};
}

}  // namespace dad_exchange
