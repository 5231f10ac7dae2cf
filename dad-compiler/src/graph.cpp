// Graph building and validation. Builders check the shape rules of their
// operation and leave the graph unchanged when they fail; they do not check
// for empty shapes or zero dimensions, which `validate` rejects later.
#include "dad_compiler/graph.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace dad_compiler {
namespace {

// Wraps the text in `CompileError::graph` so every builder and `validate` can return it directly
// as the failure branch of its result.
[[nodiscard]] std::unexpected<CompileError> graph_error(std::string text) {
  return std::unexpected(CompileError::graph(std::move(text)));
}

}  // namespace

// Multiplies the dimensions in order and saturates at the largest `size_t` on overflow, so byte
// counts built on it stay huge instead of wrapping to a small number. A shape of [2, 3, 4] gives
// 24; an empty shape gives 1, because the loop never runs.
std::size_t Tensor::elements() const {
  std::size_t product = 1;
  for (std::size_t dimension : shape) {
    if (__builtin_mul_overflow(product, dimension, &product)) return std::numeric_limits<std::size_t>::max();
  }
  return product;
}

// Renders a shape as `[2, 3]`; the matmul error uses it to show both operand shapes.
std::string shape_text(const Shape& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

// The new tensor's id is its index in `tensors`, which `validate` later requires. Every tensor
// made here is F32.
TensorId Graph::tensor(std::string_view name, Shape shape, TensorKind kind, std::optional<OpId> producer) {
  TensorId id{tensors.size()};
  tensors.push_back(Tensor{id, std::string(name), DType::F32, std::move(shape), kind, producer});
  return id;
}

TensorId Graph::input(std::string_view name, Shape shape) {
  return tensor(name, std::move(shape), TensorKind::Input, std::nullopt);
}

TensorId Graph::weight(std::string_view name, Shape shape) {
  return tensor(name, std::move(shape), TensorKind::Weight, std::nullopt);
}

// Checks every input id before touching `tensors` or `ops`, so a failed call leaves both
// unchanged. The output tensor takes the op's name, and its producer is `ops.size()`, the id the
// op receives when it is pushed just after. That keeps `validate`'s producer check true.
BuildResult Graph::op(std::string_view name, OpKind kind, std::span<const TensorId> inputs, Shape shape) {
  if (std::ranges::any_of(inputs, [&](TensorId id) { return !has(id); }))
    return graph_error(fmt::format("{}: unknown input", name));
  OpId id{ops.size()};
  TensorId output = tensor(name, std::move(shape), TensorKind::Intermediate, id);
  ops.push_back(Op{id, std::string(name), std::move(kind), {inputs.begin(), inputs.end()}, output});
  return output;
}

// Accepts only two rank-2 operands whose inner dimensions agree. For example, [4, 8] x [8, 16]
// gives [4, 16], while [4, 8] x [4, 8] fails and reports both shapes.
BuildResult Graph::matmul(std::string_view name, TensorId lhs, TensorId rhs) {
  if (!has(lhs) || !has(rhs)) return graph_error(fmt::format("{}: unknown input", name));
  const Shape& left = tensors[lhs.value].shape;
  const Shape& right = tensors[rhs.value].shape;
  if (left.size() != 2 || right.size() != 2 || left[1] != right[0])
    return graph_error(fmt::format("{}: incompatible matmul {} x {}", name, shape_text(left), shape_text(right)));
  Shape shape{left[0], right[1]};
  // `op` takes a span, and this local array outlives the call it is passed to.
  const TensorId operands[] = {lhs, rhs};
  return op(name, OpKind{OpKind::MatMul{}}, operands, std::move(shape));
}

BuildResult Graph::add(std::string_view name, TensorId lhs, TensorId rhs) {
  return binary(name, OpKind{OpKind::Add{}}, lhs, rhs);
}

// Shapes must match exactly, with no broadcasting, so [2, 3] + [3] fails. The output copies the
// left operand's shape.
BuildResult Graph::binary(std::string_view name, OpKind kind, TensorId lhs, TensorId rhs) {
  if (!has(lhs) || !has(rhs)) return graph_error(fmt::format("{}: unknown input", name));
  if (tensors[lhs.value].shape != tensors[rhs.value].shape)
    return graph_error(fmt::format("{}: binary shapes differ", name));
  Shape shape = tensors[lhs.value].shape;
  const TensorId operands[] = {lhs, rhs};
  return op(name, std::move(kind), operands, std::move(shape));
}

// The permutation needs one entry per axis, each below the rank and used once. With source [2, 3,
// 4] and permutation {2, 0, 1}, the output is [4, 2, 3]. {0, 0, 1} fails on the repeated 0, and
// {1, 0} fails on its length.
BuildResult Graph::transpose(std::string_view name, TensorId input, std::span<const std::size_t> permutation) {
  if (!has(input)) return graph_error(fmt::format("{}: unknown input", name));
  const Shape& source = tensors[input.value].shape;
  const std::size_t rank = source.size();
  std::vector<bool> seen(rank, false);
  bool valid = permutation.size() == rank;
  for (std::size_t axis : permutation) {
    if (!valid) break;
    // The bounds test runs before `seen[axis]` is read, so an out-of-range axis never indexes the
    // vector.
    valid = axis < rank && !seen[axis];
    if (valid) seen[axis] = true;
  }
  if (!valid) return graph_error(fmt::format("{}: invalid transpose permutation", name));
  Shape shape;
  for (std::size_t axis : permutation) shape.push_back(source[axis]);
  const TensorId operands[] = {input};
  OpKind kind{OpKind::Transpose{{permutation.begin(), permutation.end()}}};
  return op(name, std::move(kind), operands, std::move(shape));
}

// The axis must name an existing dimension: rank 2 allows axes 0 and 1 only. The output keeps the
// input shape.
BuildResult Graph::softmax(std::string_view name, TensorId input, std::size_t axis) {
  if (!has(input)) return graph_error(fmt::format("{}: unknown input", name));
  if (axis >= tensors[input.value].shape.size())
    return graph_error(fmt::format("{}: softmax axis out of range", name));
  Shape shape = tensors[input.value].shape;
  const TensorId operands[] = {input};
  return op(name, OpKind{OpKind::Softmax{axis}}, operands, std::move(shape));
}

// Only the input id is checked; `epsilon` is stored as given, and the shape passes through.
BuildResult Graph::layer_norm(std::string_view name, TensorId input, float epsilon) {
  if (!has(input)) return graph_error(fmt::format("{}: unknown input", name));
  Shape shape = tensors[input.value].shape;
  const TensorId operands[] = {input};
  return op(name, OpKind{OpKind::LayerNorm{epsilon}}, operands, std::move(shape));
}

BuildResult Graph::gelu(std::string_view name, TensorId input) {
  if (!has(input)) return graph_error(fmt::format("{}: unknown input", name));
  Shape shape = tensors[input.value].shape;
  const TensorId operands[] = {input};
  return op(name, OpKind{OpKind::Gelu{}}, operands, std::move(shape));
}

// An unknown id is ignored without an error. Otherwise the tensor's kind is overwritten to Output,
// whatever it was before, and the id is appended to `outputs`.
void Graph::mark_output(TensorId id) {
  if (!has(id)) return;
  tensors[id.value].kind = TensorKind::Output;
  outputs.push_back(id);
}

// Stops at the first failure. Each tensor must sit at the index of its id and have a non-empty
// shape with no zero dimension. Each op must sit at its id, name only existing tensors, and be the
// recorded producer of its output. Finally, at least one tensor must be marked as an output.
std::expected<void, CompileError> Graph::validate() const {
  for (std::size_t position = 0; position < tensors.size(); ++position) {
    const Tensor& tensor = tensors[position];
    bool valid = tensor.id.value == position && !tensor.shape.empty() &&
                 std::ranges::find(tensor.shape, std::size_t{0}) == tensor.shape.end();
    if (!valid) return graph_error(fmt::format("invalid tensor {}", tensor.name));
  }
  for (std::size_t position = 0; position < ops.size(); ++position) {
    const Op& op = ops[position];
    bool valid = op.id.value == position && std::ranges::all_of(op.inputs, [&](TensorId id) { return has(id); }) &&
                 has(op.output) && tensors[op.output.value].producer == op.id;
    if (!valid) return graph_error(fmt::format("invalid op {}", op.name));
  }
  if (outputs.empty()) return graph_error("graph has no outputs");
  return {};
}

}  // namespace dad_compiler
