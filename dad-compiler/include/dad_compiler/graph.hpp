// The tensor graph: tensors, the operations that each produce one new tensor
// from existing ones, and the graph's results. Graphs grow append-only
// through the builders, which check operand shapes as they go; `validate`
// checks a finished graph before compilation.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dad_compiler/compile_error.hpp"

namespace dad_compiler {

// Position of a tensor in its graph's `tensors`.
struct TensorId {
  std::size_t value = 0;
  auto operator<=>(const TensorId&) const = default;
};

// Position of an operation in its graph's `ops`.
struct OpId {
  std::size_t value = 0;
  auto operator<=>(const OpId&) const = default;
};

enum class DType : std::uint8_t { F32 };

// Bytes per element.
constexpr std::size_t size(DType) { return 4; }

enum class TensorKind : std::uint8_t { Input = 0, Weight = 1, Intermediate = 2, Output = 3 };

using Shape = std::vector<std::size_t>;

struct Tensor {
  TensorId id;
  std::string name;
  DType dtype = DType::F32;
  Shape shape;
  TensorKind kind = TensorKind::Input;
  std::optional<OpId> producer;

  // Product of the dimensions (1 for an empty shape); saturates at the
  // largest machine word instead of wrapping.
  std::size_t elements() const;
};

struct OpKind {
  struct MatMul {
    bool operator==(const MatMul&) const = default;
  };
  struct Add {
    bool operator==(const Add&) const = default;
  };
  struct Mul {
    bool operator==(const Mul&) const = default;
  };
  struct Reshape {
    Shape shape;
    bool operator==(const Reshape&) const = default;
  };
  struct Transpose {
    std::vector<std::size_t> permutation;
    bool operator==(const Transpose&) const = default;
  };
  struct LayerNorm {
    float epsilon = 0.0f;
    bool operator==(const LayerNorm&) const = default;
  };
  struct Softmax {
    std::size_t axis = 0;
    bool operator==(const Softmax&) const = default;
  };
  struct Gelu {
    bool operator==(const Gelu&) const = default;
  };

  std::variant<MatMul, Add, Mul, Reshape, Transpose, LayerNorm, Softmax, Gelu> value;

  bool operator==(const OpKind&) const = default;
};

struct Op {
  OpId id;
  std::string name;
  OpKind kind;
  std::vector<TensorId> inputs;
  TensorId output;
};

using BuildResult = std::expected<TensorId, CompileError>;

struct Graph {
  std::vector<Tensor> tensors;
  std::vector<Op> ops;
  std::vector<TensorId> outputs;

  TensorId tensor(std::string_view name, Shape shape, TensorKind kind, std::optional<OpId> producer);
  TensorId input(std::string_view name, Shape shape);
  TensorId weight(std::string_view name, Shape shape);

  // Appends the output tensor, then the operation; the shape is taken as given.
  [[nodiscard]] BuildResult op(std::string_view name, OpKind kind, std::span<const TensorId> inputs, Shape shape);
  [[nodiscard]] BuildResult matmul(std::string_view name, TensorId lhs, TensorId rhs);
  [[nodiscard]] BuildResult add(std::string_view name, TensorId lhs, TensorId rhs);
  [[nodiscard]] BuildResult binary(std::string_view name, OpKind kind, TensorId lhs, TensorId rhs);
  [[nodiscard]] BuildResult transpose(std::string_view name, TensorId input, std::span<const std::size_t> permutation);
  [[nodiscard]] BuildResult softmax(std::string_view name, TensorId input, std::size_t axis);
  [[nodiscard]] BuildResult layer_norm(std::string_view name, TensorId input, float epsilon);
  [[nodiscard]] BuildResult gelu(std::string_view name, TensorId input);

  // Marks the tensor as a result; an id outside the graph is ignored.
  void mark_output(TensorId tensor);

  [[nodiscard]] std::expected<void, CompileError> validate() const;

 private:
  bool has(TensorId id) const { return id.value < tensors.size(); }
};

// "[2, 3]": a shape as a bracketed list.
std::string shape_text(const Shape& shape);

}  // namespace dad_compiler

template <>
struct std::hash<dad_compiler::TensorId> {
  std::size_t operator()(dad_compiler::TensorId id) const noexcept { return std::hash<std::size_t>{}(id.value); }
};
template <>
struct std::hash<dad_compiler::OpId> {
  std::size_t operator()(dad_compiler::OpId id) const noexcept { return std::hash<std::size_t>{}(id.value); }
};
