#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The parts of a TensorFlow Lite model file that an inference graph needs,
// read from the flatbuffer by field slot with every offset bounds-checked
// (a damaged file is rejected, never read past its end).
struct TfliteModel {
    enum TensorType { Float32 = 0, Float16 = 1, Int32 = 2 };

    struct Tensor {
        std::vector<int> shape;
        int type = -1;
        std::string name;
        // Constant contents (empty for activations); points into `file`.
        const uint8_t* data = nullptr;
        size_t dataSize = 0;
    };

    struct Operator {
        int builtinCode = -1; // -1 for a custom operator
        std::string customCode;
        std::vector<int> inputs;
        std::vector<int> outputs;
        // Position of the builtin options table in `file`, 0 when absent.
        size_t optionsTable = 0;
        std::vector<uint8_t> customOptions;
    };

    // Builtin operator codes of the schema.
    enum Builtin {
        Add = 0,
        Conv2D = 3,
        DepthwiseConv2D = 4,
        Dequantize = 6,
        Logistic = 14,
        Mul = 18,
        Relu = 19,
        Relu6 = 21,
        ResizeBilinear = 23,
        Custom = 32,
        Mean = 40,
        HardSwish = 117,
    };

    QByteArray file;
    std::vector<Tensor> tensors;
    std::vector<Operator> operators;
    std::vector<int> inputs;
    std::vector<int> outputs;

    // A scalar field of an operator's builtin options (`bytes` wide, signed),
    // or `fallback` when the table or the field is absent.
    int64_t option(const Operator& op, int slot, int bytes, int64_t fallback) const;

    // Reads the first subgraph; false with a reason on any malformed or
    // out-of-bounds structure.
    bool parse(const QByteArray& bytes, QString* error);
};

} // namespace platform
