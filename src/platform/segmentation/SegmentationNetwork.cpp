/*
 * Turns a TFLite model into an XNNPACK graph that runs on the CPU. fromBytes has TfliteModel parse
 * the bytes, then build checks the input and output shapes and the order in which tensors are
 * written and read, defines one graph node per operator in file order, and binds the runtime to
 * two fixed buffers. A caller fills input() with height × width × 3 RGB floats, calls run(), and
 * reads height × width probabilities from output(). Opaque holds all state: the parsed model,
 * float copies of the constants, and the per-tensor XNNPACK value ids that tie operators to
 * tensors.
 */
#include "platform/segmentation/SegmentationNetwork.h"

#include "platform/segmentation/TfliteModel.h"

#include <QFile>

#include <xnnpack.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Used as the open bound of a clamp range when an operation has no activation.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Widens an IEEE half to a float bit by bit. For example 0x3C00 has exponent 15 and mantissa 0,
// which gives float exponent 15 + 112 = 127, so the result is 1.0f.
float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ff;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: normalise
            // Shifts until the implicit leading bit appears. e counts the shifts after the first,
            // and each shift lowers the exponent by one. For example mantissa 0x200 needs one
            // shift (e = 0), which gives 2^-15; that equals 0x200 × 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400) == 0);
            bits = sign | uint32_t(127 - 15 - e) << 23 | (mantissa & 0x3ff) << 13;
        }
    } else if (exponent == 0x1f) {
        // Infinity or NaN: the float exponent is all ones, and the mantissa is carried over so a
        // NaN stays a NaN.
        bits = sign | 0x7f800000 | mantissa << 13;
    } else {
        // A normal number: rebias the exponent from 15 to 127 and widen the mantissa from 10 bits
        // to 23 bits.
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float f;
    // memcpy reinterprets the bits without breaking the aliasing rules.
    std::memcpy(&f, &bits, 4);
    return f;
}

// call_once runs xnn_initialize once even when several networks load at the same time. Its result
// is cached, so a failure is never retried.
bool initializeXnnpack()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = xnn_initialize(nullptr) == xnn_status_success; });
    return ok;
}

// The clamp range of a fused activation (schema: 0 none, 1 relu, 2 relu_n1_to_1, 3 relu6).
bool activationRange(int64_t activation, float& lo, float& hi)
{
    switch (activation) {
    case 0: lo = -kInf; hi = kInf; return true;
    case 1: lo = 0; hi = kInf; return true;
    case 2: lo = -1; hi = 1; return true;
    case 3: lo = 0; hi = 6; return true;
    default: return false;
    }
}

// Product of the dimensions. An empty shape (a scalar) counts as one element.
size_t elementCount(const std::vector<int>& shape)
{
    size_t n = 1;
    for (int d : shape)
        n *= size_t(d);
    return n;
}

} // namespace

// Everything one loaded network owns. build fills it, and after that only run() touches the
// runtime.
struct SegmentationNetwork::Opaque {
    TfliteModel model;
    // Float copies of the constant tensors (aligned, fp16 widened); must outlive the runtime.
    std::vector<std::vector<float>> constants;
    // Indexed like model.tensors. Each entry points into a vector held in constants, and XNNPACK
    // reads the weights through that pointer.
    std::vector<const float*> constantOf; // per tensor, null for activations
    // XNN_INVALID_VALUE_ID until defineValue has defined the tensor. The check at the top of
    // defineValue relies on this.
    std::vector<uint32_t> valueOf;        // per tensor, XNN value id
    xnn_subgraph_t subgraph = nullptr;
    xnn_runtime_t runtime = nullptr;
    // The runtime is bound to the data pointers of input and output in build, so these vectors
    // must not be resized afterwards.
    std::vector<float> input;
    std::vector<float> output;
    int width = 0;
    int height = 0;

    // The runtime is deleted before the subgraph it was created from.
    ~Opaque()
    {
        if (runtime)
            xnn_delete_runtime(runtime);
        if (subgraph)
            xnn_delete_subgraph(subgraph);
    }

    bool build(QString* error);
    bool checkDataFlow(QString* error) const;
    // The inputs the runtime reads: the size and axes operands of resize and
    // mean are taken from the shapes instead.
    size_t dataInputs(const TfliteModel::Operator& op) const
    {
        // Only the first operand of Mean and ResizeBilinear is data. Both checkDataFlow and
        // defineOperator use this count, so they agree on what an operator reads.
        const bool dataOnly = op.builtinCode == TfliteModel::Mean || op.builtinCode == TfliteModel::ResizeBilinear;
        return dataOnly ? std::min<size_t>(1, op.inputs.size()) : op.inputs.size();
    }
    bool makeConstant(int tensor, QString* error);
    bool defineValue(int tensor, QString* error);
    bool defineOperator(const TfliteModel::Operator& op, int index, QString* error);
    // The output shape the operation computes from its inputs' shapes; empty
    // when they do not fit together. The runtime sizes its buffers by the
    // declared shapes, so a file whose shapes disagree must not get that far.
    std::vector<int> expectedOutput(const TfliteModel::Operator& op) const;
};

std::vector<int> SegmentationNetwork::Opaque::expectedOutput(const TfliteModel::Operator& op) const
{
    // Looks up the shape of the operator's i-th input. The caller must already know that input
    // exists.
    auto shape = [&](size_t i) -> const std::vector<int>& { return model.tensors[size_t(op.inputs[i])].shape; };
    auto hasInput = [&](size_t i) { return i < op.inputs.size() && op.inputs[i] >= 0; };
    auto biasFits = [&](int channels) {
        return !hasInput(2) || shape(2) == std::vector<int>{channels};
    };
    auto inRange = [](int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; };
    // Spatial output size of a convolution window.
    auto window = [&](int size, int kernel, int64_t stride, int64_t dilation, bool same) {
        if (!inRange(stride, 1, 64) || !inRange(dilation, 1, 64) || kernel < 1)
            return -1;
        const int64_t extent = int64_t(kernel - 1) * dilation + 1;
        if (same)
            return int((size + stride - 1) / stride);
        return size < extent ? -1 : int((size - extent) / stride + 1);
    };
    const std::vector<int>& in = shape(0);
    switch (op.builtinCode) {
    case TfliteModel::Conv2D:
    case TfliteModel::DepthwiseConv2D: {
        if (!hasInput(1) || in.size() != 4 || shape(1).size() != 4)
            return {};
        const auto& f = shape(1);
        const bool depthwise = op.builtinCode == TfliteModel::DepthwiseConv2D;
        // A value of 0 in the padding option is taken as SAME, as in the Conv2D case of
        // defineOperator.
        const bool same = model.option(op, 0, 1, 0) == 0;
        const int dilationSlot = depthwise ? 5 : 4;
        // Height uses the stride_h slot (2) and the second dilation slot; width uses the stride_w
        // slot (1) and the first dilation slot.
        const int oh = window(in[1], f[1], model.option(op, 2, 4, 1), model.option(op, dilationSlot + 1, 4, 1), same);
        const int ow = window(in[2], f[2], model.option(op, 1, 4, 1), model.option(op, dilationSlot, 4, 1), same);
        // A regular filter is [out, kh, kw, in]. A depthwise filter is [1, kh, kw, out], where out
        // must be a whole multiple of the input channels.
        const int channels = depthwise ? f[3] : f[0];
        const bool fits = depthwise ? (f[0] == 1 && in[3] > 0 && f[3] % in[3] == 0) : f[3] == in[3];
        if (oh < 1 || ow < 1 || !fits || !biasFits(channels))
            return {};
        return {in[0], oh, ow, channels};
    }
    case TfliteModel::Add:
    case TfliteModel::Mul: {
        if (!hasInput(1))
            return {};
        const auto& a = in;
        const auto& b = shape(1);
        // Broadcasts from the last dimension back. For example [1,64,64,16] with [16] gives
        // [1,64,64,16], while sizes 3 and 4 in the same position reject the pair.
        std::vector<int> out(std::max(a.size(), b.size()));
        for (size_t i = 0; i < out.size(); ++i) {
            const int da = i < a.size() ? a[a.size() - 1 - i] : 1;
            const int db = i < b.size() ? b[b.size() - 1 - i] : 1;
            if (da != db && da != 1 && db != 1)
                return {};
            out[out.size() - 1 - i] = std::max(da, db);
        }
        return out;
    }
    case TfliteModel::HardSwish:
    case TfliteModel::Relu:
    case TfliteModel::Relu6:
    case TfliteModel::Logistic:
        return in;
    case TfliteModel::Mean:
        if (in.size() != 4)
            return {};
        // Only a spatial mean that keeps the dimensions is accepted, matching the check in
        // defineOperator.
        return {in[0], 1, 1, in[3]};
    case TfliteModel::ResizeBilinear: {
        // The target size comes from the declared output, so only batch and channels are checked
        // against the input.
        const auto& o = model.tensors[size_t(op.outputs[0])].shape;
        if (in.size() != 4 || o.size() != 4 || o[1] < 1 || o[2] < 1)
            return {};
        return {in[0], o[1], o[2], in[3]};
    }
    case -1: {
        // Transposed convolution: any output within one kernel of the full size.
        const auto& o = model.tensors[size_t(op.outputs[0])].shape;
        if (!hasInput(1) || in.size() != 4 || shape(1).size() != 4 || o.size() != 4 || op.customOptions.size() < 12)
            return {};
        const auto& f = shape(1);
        int32_t params[3];
        std::memcpy(params, op.customOptions.data(), 12);
        if (!inRange(params[1], 1, 64) || !inRange(params[2], 1, 64) || f[3] != in[3] || !biasFits(f[0]))
            return {};
        // The full transposed size is (in − 1) × stride + kernel. For example in 64, stride 2 and
        // kernel 4 give 130, so a declared output of 127 to 130 is accepted.
        const int64_t fullH = int64_t(in[1] - 1) * params[2] + f[1];
        const int64_t fullW = int64_t(in[2] - 1) * params[1] + f[2];
        if (!inRange(fullH - o[1], 0, f[1] - 1) || !inRange(fullW - o[2], 0, f[2] - 1))
            return {};
        return {in[0], o[1], o[2], f[0]};
    }
    default:
        return {};
    }
}

// Copies the tensor's bytes into a float vector, widening half floats. The byte count must match
// the element count exactly.
bool SegmentationNetwork::Opaque::makeConstant(int index, QString* error)
{
    const TfliteModel::Tensor& t = model.tensors[size_t(index)];
    const size_t n = elementCount(t.shape);
    const size_t width = t.type == TfliteModel::Float32 ? 4 : t.type == TfliteModel::Float16 ? 2 : 0;
    if (width == 0 || t.dataSize != n * width) {
        *error = QStringLiteral("constant tensor %1 has an unexpected type or size").arg(index);
        return false;
    }
    std::vector<float> values(n);
    if (width == 4) {
        std::memcpy(values.data(), t.data, n * 4);
    } else {
        for (size_t i = 0; i < n; ++i) {
            uint16_t h;
            std::memcpy(&h, t.data + 2 * i, 2);
            values[i] = halfToFloat(h);
        }
    }
    constants.push_back(std::move(values));
    constantOf[size_t(index)] = constants.back().data();
    return true;
}

bool SegmentationNetwork::Opaque::defineValue(int index, QString* error)
{
    // A tensor read by several operators is defined only once and keeps its first id.
    if (valueOf[size_t(index)] != XNN_INVALID_VALUE_ID)
        return true;
    const TfliteModel::Tensor& t = model.tensors[size_t(index)];
    std::vector<size_t> dims(t.shape.begin(), t.shape.end());
    uint32_t externalId = XNN_INVALID_VALUE_ID;
    uint32_t flags = 0;
    // External id 0 is the graph's input and id 1 its output. build binds exactly these two ids to
    // its buffers.
    if (index == model.inputs[0]) {
        externalId = 0;
        flags = XNN_VALUE_FLAG_EXTERNAL_INPUT;
    } else if (index == model.outputs[0]) {
        externalId = 1;
        flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
    } else if (t.data && !constantOf[size_t(index)] && !makeConstant(index, error)) {
        return false;
    }
    uint32_t id = XNN_INVALID_VALUE_ID;
    if (xnn_define_tensor_value(subgraph, xnn_datatype_fp32, dims.size(), dims.data(),
                                constantOf[size_t(index)], externalId, flags, &id)
        != xnn_status_success) {
        *error = QStringLiteral("tensor %1 rejected by the runtime").arg(index);
        return false;
    }
    valueOf[size_t(index)] = id;
    return true;
}

// Adds the XNNPACK node for one operator after defining the values it reads and writes. It must be
// called in file order, because a Dequantize only turns its output into a constant for the
// operators after it.
bool SegmentationNetwork::Opaque::defineOperator(const TfliteModel::Operator& op, int index, QString* error)
{
    auto fail = [&](const QString& why) {
        *error = QStringLiteral("operator %1: %2").arg(index).arg(why);
        return false;
    };
    auto shape = [&](int tensor) -> const std::vector<int>& { return model.tensors[size_t(tensor)].shape; };
    auto needInputs = [&](size_t n) {
        if (op.inputs.size() < n || op.outputs.size() != 1)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (op.inputs[i] < 0)
                return false;
        return true;
    };
    // Every operation here reads its first input.
    if (!needInputs(1))
        return fail(QStringLiteral("missing input or output"));
    auto value = [&](int tensor) { return tensor < 0 ? XNN_INVALID_VALUE_ID : valueOf[size_t(tensor)]; };

    // Defines no node. The output tensor takes the input's type and bytes, so later readers see a
    // constant that makeConstant widens.
    if (op.builtinCode == TfliteModel::Dequantize) {
        // Half-precision weights: widened once here, so the graph sees plain constants.
        if (!needInputs(1) || !model.tensors[size_t(op.inputs[0])].data)
            return fail(QStringLiteral("dequantize of a non-constant"));
        const TfliteModel::Tensor& in = model.tensors[size_t(op.inputs[0])];
        TfliteModel::Tensor& out = model.tensors[size_t(op.outputs[0])];
        if (in.shape != out.shape)
            return fail(QStringLiteral("dequantize changes the shape"));
        out.type = in.type;
        out.data = in.data;
        out.dataSize = in.dataSize;
        return true;
    }
    // Mean axes and resize sizes are never defined as values; the declared shapes stand in for
    // them.
    for (size_t k = 0; k < dataInputs(op); ++k) {
        if (op.inputs[k] >= 0 && !defineValue(op.inputs[k], error))
            return false;
    }
    for (int o : op.outputs)
        if (!defineValue(o, error))
            return false;
    if (op.outputs.size() != 1)
        return fail(QStringLiteral("expected one output"));
    const std::vector<int>& declared = model.tensors[size_t(op.outputs[0])].shape;
    // Runs before any node is defined. A zero dimension or a shape that disagrees with
    // expectedOutput stops here, so the runtime never sizes a buffer by a wrong shape.
    if (declared.empty() || expectedOutput(op) != declared
        || std::find(declared.begin(), declared.end(), 0) != declared.end())
        return fail(QStringLiteral("shapes do not fit together"));
    const uint32_t out = value(op.outputs[0]);
    float lo = -kInf, hi = kInf;
    xnn_status status = xnn_status_invalid_parameter;

    switch (op.builtinCode) {
    case TfliteModel::Conv2D: {
        // Options: 0 padding, 1 stride_w, 2 stride_h, 3 activation, 4 dilation_w, 5 dilation_h.
        if (!needInputs(3) || shape(op.inputs[1]).size() != 4)
            return fail(QStringLiteral("bad convolution"));
        if (!activationRange(model.option(op, 3, 1, 0), lo, hi))
            return fail(QStringLiteral("unknown activation"));
        const auto& f = shape(op.inputs[1]);
        const bool same = model.option(op, 0, 1, 0) == 0;
        // All explicit paddings are zero because the SAME flag lets XNNPACK derive them. Then come
        // kernel h and w, stride h and w, and dilation h and w, with one group from f[3] input to
        // f[0] output channels.
        status = xnn_define_convolution_2d(
            subgraph, 0, 0, 0, 0, uint32_t(f[1]), uint32_t(f[2]),
            uint32_t(model.option(op, 2, 4, 1)), uint32_t(model.option(op, 1, 4, 1)),
            uint32_t(model.option(op, 5, 4, 1)), uint32_t(model.option(op, 4, 4, 1)),
            1, size_t(f[3]), size_t(f[0]), lo, hi,
            value(op.inputs[0]), value(op.inputs[1]), value(op.inputs[2]), out,
            same ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0);
        break;
    }
    case TfliteModel::DepthwiseConv2D: {
        // Options: 0 padding, 1 stride_w, 2 stride_h, 3 depth_multiplier, 4 activation, 5/6 dilation w/h.
        if (!needInputs(3) || shape(op.inputs[1]).size() != 4 || shape(op.inputs[0]).size() != 4)
            return fail(QStringLiteral("bad depthwise convolution"));
        if (!activationRange(model.option(op, 4, 1, 0), lo, hi))
            return fail(QStringLiteral("unknown activation"));
        const auto& f = shape(op.inputs[1]);
        const int channels = shape(op.inputs[0])[3];
        // The depth multiplier is the number of filter outputs per input channel. For example 32
        // filter outputs over 16 channels gives 2.
        if (channels <= 0 || f[3] % channels != 0)
            return fail(QStringLiteral("bad depth multiplier"));
        const bool same = model.option(op, 0, 1, 0) == 0;
        status = xnn_define_depthwise_convolution_2d(
            subgraph, 0, 0, 0, 0, uint32_t(f[1]), uint32_t(f[2]),
            uint32_t(model.option(op, 2, 4, 1)), uint32_t(model.option(op, 1, 4, 1)),
            uint32_t(model.option(op, 6, 4, 1)), uint32_t(model.option(op, 5, 4, 1)),
            uint32_t(f[3] / channels), size_t(channels), lo, hi,
            value(op.inputs[0]), value(op.inputs[1]), value(op.inputs[2]), out,
            same ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0);
        break;
    }
    case TfliteModel::Add:
    case TfliteModel::Mul:
        if (!needInputs(2) || !activationRange(model.option(op, 0, 1, 0), lo, hi))
            return fail(QStringLiteral("bad binary operation"));
        status = op.builtinCode == TfliteModel::Add
            ? xnn_define_add2(subgraph, lo, hi, value(op.inputs[0]), value(op.inputs[1]), out, 0)
            : xnn_define_multiply2(subgraph, lo, hi, value(op.inputs[0]), value(op.inputs[1]), out, 0);
        break;
    case TfliteModel::HardSwish:
        status = xnn_define_hardswish(subgraph, value(op.inputs[0]), out, 0);
        break;
    case TfliteModel::Relu:
        status = xnn_define_clamp(subgraph, 0, kInf, value(op.inputs[0]), out, 0);
        break;
    case TfliteModel::Relu6:
        status = xnn_define_clamp(subgraph, 0, 6, value(op.inputs[0]), out, 0);
        break;
    case TfliteModel::Logistic:
        status = xnn_define_sigmoid(subgraph, value(op.inputs[0]), out, 0);
        break;
    case TfliteModel::Mean: {
        // Only the spatial mean with kept dimensions (squeeze-and-excite blocks).
        if (!needInputs(2))
            return fail(QStringLiteral("bad mean"));
        const auto& in = shape(op.inputs[0]);
        const auto& o = shape(op.outputs[0]);
        if (in.size() != 4 || o.size() != 4 || o[1] != 1 || o[2] != 1 || o[3] != in[3])
            return fail(QStringLiteral("only a spatial mean with kept dimensions is supported"));
        // When both spatial dimensions are averaged and kept, the result equals a global average
        // pool.
        status = xnn_define_global_average_pooling_2d(subgraph, -kInf, kInf, value(op.inputs[0]), out, 0);
        break;
    }
    case TfliteModel::ResizeBilinear: {
        // Options: 2 align_corners, 3 half_pixel_centers.
        const auto& o = shape(op.outputs[0]);
        if (!needInputs(1) || o.size() != 4)
            return fail(QStringLiteral("bad resize"));
        // With neither option set this is the legacy mode. align_corners wins over
        // half_pixel_centers, and half_pixel_centers alone needs no flag.
        uint32_t flags = XNN_FLAG_TENSORFLOW_LEGACY_MODE;
        if (model.option(op, 2, 1, 0))
            flags = XNN_FLAG_ALIGN_CORNERS;
        else if (model.option(op, 3, 1, 0))
            flags = 0;
        status = xnn_define_static_resize_bilinear_2d(subgraph, size_t(o[1]), size_t(o[2]),
                                                      value(op.inputs[0]), out, flags);
        break;
    }
    case -1: {
        if (op.customCode != "Convolution2DTransposeBias")
            return fail(QStringLiteral("unsupported custom operation %1").arg(QString::fromStdString(op.customCode)));
        // Inputs: data, weights [out, kh, kw, in], bias. Options: padding, stride_w, stride_h as int32.
        if (!needInputs(3) || op.customOptions.size() < 12)
            return fail(QStringLiteral("bad transposed convolution"));
        int32_t params[3];
        std::memcpy(params, op.customOptions.data(), 12);
        const auto& f = shape(op.inputs[1]);
        const auto& in = shape(op.inputs[0]);
        const auto& o = shape(op.outputs[0]);
        if (f.size() != 4 || in.size() != 4 || o.size() != 4 || params[1] < 1 || params[2] < 1)
            return fail(QStringLiteral("bad transposed convolution shape"));
        // Padding that yields the declared output size.
        auto padding = [](int input, int output, int kernel, int stride, uint32_t& before, uint32_t& after,
                          uint32_t& adjustment) {
            // The padding is what makes the full size shrink to the declared size. For example in
            // 64, stride 2, kernel 4 and output 128 give total 2, split as 1 before and 1 after.
            // The shape check above keeps total between 0 and kernel − 1, so adjustment stays 0
            // there.
            const int total = (input - 1) * stride + kernel - output;
            adjustment = total < 0 ? uint32_t(-total) : 0;
            const int t = std::max(total, 0);
            before = uint32_t(t / 2);
            after = uint32_t(t - t / 2);
        };
        uint32_t top, bottom, left, right, adjH, adjW;
        padding(in[1], o[1], f[1], params[2], top, bottom, adjH);
        padding(in[2], o[2], f[2], params[1], left, right, adjW);
        // XNNPACK takes the paddings as top, right, bottom, left, and the weights as [out, kh, kw,
        // in] with f[3] input and f[0] output channels.
        status = xnn_define_deconvolution_2d(
            subgraph, top, right, bottom, left, adjH, adjW, uint32_t(f[1]), uint32_t(f[2]),
            uint32_t(params[2]), uint32_t(params[1]), 1, 1, 1, size_t(f[3]), size_t(f[0]), -kInf, kInf,
            value(op.inputs[0]), value(op.inputs[1]), value(op.inputs[2]), out, 0);
        break;
    }
    default:
        return fail(QStringLiteral("unsupported operation %1").arg(op.builtinCode));
    }
    if (status != xnn_status_success)
        return fail(QStringLiteral("rejected by the runtime (status %1)").arg(int(status)));
    return true;
}

// The runtime trusts its graph: it asserts, and so aborts the process, where
// a value has no memory or two producers. It plans memory from the operators
// in file order, gives a value no memory when no operator reads it, and
// treats a constant or an external input as written once and for all. So
// every operator may read only what exists when it runs (a constant, the
// graph's input or an earlier operator's result), writes a tensor of its own
// that something reads, and the graph's output is written.
bool SegmentationNetwork::Opaque::checkDataFlow(QString* error) const
{
    // A single pass in file order. Each tensor is marked available when it can be read, written
    // when an operator produces it, and read when an operator consumes it.
    const size_t count = model.tensors.size();
    const int graphInput = model.inputs[0];
    const int graphOutput = model.outputs[0];
    auto isConstant = [&](int t) { return model.tensors[size_t(t)].data != nullptr; };
    std::vector<bool> available(count, false), written(count, false), read(count, false);
    // The graph input and all constants exist before the first operator runs.
    available[size_t(graphInput)] = true;
    for (size_t t = 0; t < count; ++t)
        if (isConstant(int(t)))
            available[t] = true;
    for (size_t i = 0; i < model.operators.size(); ++i) {
        const TfliteModel::Operator& op = model.operators[i];
        auto fail = [&](const QString& why) {
            *error = QStringLiteral("operator %1: %2").arg(i).arg(why);
            return false;
        };
        if (op.outputs.size() != 1)
            return fail(QStringLiteral("expected one output"));
        for (size_t k = 0; k < dataInputs(op); ++k) {
            const int t = op.inputs[k];
            if (t < 0)
                continue;
            if (!available[size_t(t)])
                return fail(QStringLiteral("tensor %1 is read before anything writes it").arg(t));
            read[size_t(t)] = true;
        }
        const int out = op.outputs[0];
        if (written[size_t(out)])
            return fail(QStringLiteral("tensor %1 is written twice").arg(out));
        // An operator may not write the graph input or a constant, because the runtime treats
        // those as fixed.
        if (out == graphInput || isConstant(out))
            return fail(QStringLiteral("tensor %1 is the input or a constant, not a result").arg(out));
        written[size_t(out)] = true;
        available[size_t(out)] = true;
    }
    // A result nobody reads would get no memory from the runtime. Dequantize is exempt because its
    // output becomes a constant, and the graph output is read by the caller.
    for (size_t i = 0; i < model.operators.size(); ++i) {
        const TfliteModel::Operator& op = model.operators[i];
        const int out = op.outputs[0];
        if (op.builtinCode != TfliteModel::Dequantize && !read[size_t(out)] && out != graphOutput)
            return *error = QStringLiteral("operator %1: its output is never used").arg(i), false;
    }
    if (!written[size_t(graphOutput)])
        return *error = QStringLiteral("no operator writes the graph's output"), false;
    return true;
}

bool SegmentationNetwork::Opaque::build(QString* error)
{
    // Checks everything before calling XNNPACK, so a malformed file ends in an error message
    // rather than in one of the runtime's assertions.
    if (model.inputs.size() != 1 || model.outputs.size() != 1)
        return *error = QStringLiteral("expected one input and one output"), false;
    const auto& in = model.tensors[size_t(model.inputs[0])].shape;
    const auto& out = model.tensors[size_t(model.outputs[0])].shape;
    // The network must map one [1, h, w, 3] image to a [1, h, w, 1] mask of the same height and
    // width.
    if (in.size() != 4 || in[0] != 1 || in[3] != 3 || out.size() != 4 || out[0] != 1 || out[3] != 1
        || out[1] != in[1] || out[2] != in[2] || in[1] < 1 || in[2] < 1)
        return *error = QStringLiteral("unexpected input or output shape"), false;
    height = in[1];
    width = in[2];
    if (!checkDataFlow(error))
        return false;
    if (!initializeXnnpack())
        return *error = QStringLiteral("XNNPACK is not available on this processor"), false;
    // Two external values, the input (id 0) and the output (id 1).
    if (xnn_create_subgraph(2, 0, &subgraph) != xnn_status_success)
        return *error = QStringLiteral("cannot create the graph"), false;
    constants.reserve(model.tensors.size());
    constantOf.assign(model.tensors.size(), nullptr);
    valueOf.assign(model.tensors.size(), XNN_INVALID_VALUE_ID);
    for (size_t i = 0; i < model.operators.size(); ++i)
        if (!defineOperator(model.operators[i], int(i), error))
            return false;
    // Catches a graph whose operators never touch the declared input or output.
    if (valueOf[size_t(model.inputs[0])] == XNN_INVALID_VALUE_ID
        || valueOf[size_t(model.outputs[0])] == XNN_INVALID_VALUE_ID)
        return *error = QStringLiteral("the graph does not connect input and output"), false;
    // No thread pool: one thread measured faster for this small network.
    if (xnn_create_runtime_v2(subgraph, nullptr, 0, &runtime) != xnn_status_success)
        return *error = QStringLiteral("cannot create the runtime"), false;
    // The buffers are sized from the shapes checked above, height × width × 3 floats for the input
    // and height × width for the output.
    input.assign(size_t(width * height * 3), 0.f);
    output.assign(size_t(width * height), 0.f);
    // The ids match the external ids given in defineValue.
    const xnn_external_value externals[2] = {{0, input.data()}, {1, output.data()}};
    if (xnn_setup_runtime(runtime, 2, externals) != xnn_status_success)
        return *error = QStringLiteral("cannot set up the runtime"), false;
    return true;
}

SegmentationNetwork::SegmentationNetwork()
    : _opaque(std::make_unique<Opaque>())
{
}

SegmentationNetwork::~SegmentationNetwork() = default;

// Reads the whole file and hands it to fromBytes. An open failure puts the path and the system's
// reason into *error.
std::unique_ptr<SegmentationNetwork> SegmentationNetwork::load(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    return fromBytes(file.readAll(), error);
}

std::unique_ptr<SegmentationNetwork> SegmentationNetwork::fromBytes(const QByteArray& bytes, QString* error)
{
    // Lets a caller pass a null error pointer; messages then go to a local string.
    QString ignored;
    if (!error)
        error = &ignored;
    std::unique_ptr<SegmentationNetwork> net(new SegmentationNetwork);
    // On failure the partly built network is destroyed, and its destructor releases whatever
    // runtime or subgraph was created.
    if (!net->_opaque->model.parse(bytes, error) || !net->_opaque->build(error))
        return nullptr;
    return net;
}

int SegmentationNetwork::width() const { return _opaque->width; }
int SegmentationNetwork::height() const { return _opaque->height; }
float* SegmentationNetwork::input() { return _opaque->input.data(); }
const float* SegmentationNetwork::output() const { return _opaque->output.data(); }

// Reads the input buffer and overwrites the output buffer. It returns false when XNNPACK reports
// an error.
bool SegmentationNetwork::run()
{
    return xnn_invoke_runtime(_opaque->runtime) == xnn_status_success;
}

} // namespace platform
