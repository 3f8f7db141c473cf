/*
 * Parses a TensorFlow Lite flatbuffer into plain tensor and operator lists, reading each table
 * field by slot through a bounds-checking reader. The anonymous `Flat` helper turns every bad
 * offset or length into an empty value plus a sticky `failed` flag, so `parse` can read a whole
 * section and check once. `parse` walks the root model's operator codes, buffers and first
 * subgraph, in that order, and checks every tensor and code index against what was read. Tensor
 * data keeps raw positions in `file`, and `option` later reads builtin options lazily from the
 * stored `optionsTable` position.
 */
#include "platform/segmentation/TfliteModel.h"

#include <cstring>
#include <limits>

namespace platform {

namespace {

// Bounds-checked access to a flatbuffer. Every failed check sets `failed`
// and yields an empty value, so a parse can run to the end and be judged once.
struct Flat {
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Sticky: nothing resets it, so one bad read anywhere makes the whole parse fail at its next
    // check.
    bool failed = false;
    // Keeps a hostile file from making us build huge vectors.
    static constexpr uint32_t kMaxElements = 1u << 22;

    bool has(size_t pos, size_t bytes)
    {
        // Testing `pos > size` first keeps `size - pos` from wrapping. For example, size 10, pos
        // 8, bytes 4: 4 > 2, so the check fails.
        if (pos > size || bytes > size - pos) {
            failed = true;
            return false;
        }
        return true;
    }

    template <typename T>
    T read(size_t pos)
    {
        // A failed bounds check returns this zero value, so callers see 0 and must consult
        // `failed` to tell it from real data.
        T v{};
        if (has(pos, sizeof(T)))
            std::memcpy(&v, data + pos, sizeof(T));
        return v;
    }

    // Position of the field in the table, 0 when absent.
    size_t field(size_t table, int slot)
    {
        if (table == 0)
            return 0;
        // A table starts with a signed int32 that is subtracted from the table position to reach
        // its vtable.
        const int64_t vtable = int64_t(table) - read<int32_t>(table);
        if (vtable < 0 || !has(size_t(vtable), 4))
            return 0;
        const uint16_t vsize = read<uint16_t>(size_t(vtable));
        // The vtable begins with two uint16 (vtable size, table size), so slot entries start at
        // byte 4. Slot 3 is at byte 10 and needs a vsize of at least 12; a shorter vtable means
        // the field is absent.
        const size_t entry = size_t(4 + 2 * slot);
        if (entry + 2 > vsize)
            return 0;
        const uint16_t off = read<uint16_t>(size_t(vtable) + entry);
        // A zero entry means the field was left at its default and not stored.
        if (off == 0)
            return 0;
        const size_t pos = table + off;
        return has(pos, 1) ? pos : 0;
    }

    // Follows a uoffset at `pos` (0 stands for an absent field, except for
    // the root offset); 0 when it leaves the buffer.
    size_t deref(size_t pos, bool root = false)
    {
        if (pos == 0 && !root)
            return 0;
        const uint32_t off = read<uint32_t>(pos);
        // A uoffset is relative to its own position. The target needs 4 readable bytes because it
        // is either a table's soffset or a vector's length.
        const size_t target = pos + off;
        if (off == 0 || !has(target, 4))
            return 0;
        return target;
    }

    size_t table(size_t table, int slot) { return deref(field(table, slot)); }

    // A vector's first element position and its length.
    std::pair<size_t, uint32_t> vector(size_t table, int slot, size_t elementSize)
    {
        const size_t v = deref(field(table, slot));
        if (v == 0)
            return {0, 0};
        const uint32_t n = read<uint32_t>(v);
        // With n capped at 2^22 and elementSize at most 4, the product cannot overflow.
        if (n > kMaxElements || !has(v + 4, size_t(n) * elementSize))
            return {0, 0};
        return {v + 4, n};
    }

    std::vector<int> ints(size_t table, int slot)
    {
        auto [pos, n] = vector(table, slot, 4);
        std::vector<int> out(n);
        for (uint32_t i = 0; i < n; ++i)
            out[i] = read<int32_t>(pos + 4 * i);
        return out;
    }

    std::string string(size_t table, int slot)
    {
        auto [pos, n] = vector(table, slot, 1);
        // An absent or rejected vector yields an empty string. The bytes are taken by length, so
        // no terminator is needed.
        return pos ? std::string(reinterpret_cast<const char*>(data + pos), n) : std::string();
    }

    // The table elements of a vector of tables.
    std::vector<size_t> tables(size_t table, int slot)
    {
        auto [pos, n] = vector(table, slot, 4);
        std::vector<size_t> out;
        out.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            // Each element is its own uoffset relative to its slot. One bad element discards the
            // whole list and marks the parse failed.
            const size_t t = deref(pos + 4 * i);
            if (t == 0) {
                failed = true;
                return {};
            }
            out.push_back(t);
        }
        return out;
    }

    int64_t scalar(size_t table, int slot, int bytes, int64_t fallback)
    {
        const size_t pos = field(table, slot);
        if (pos == 0)
            return fallback;
        // Any width other than 1, 2 or 4 reads 8 bytes.
        switch (bytes) {
        case 1: return read<int8_t>(pos);
        case 2: return read<int16_t>(pos);
        case 4: return read<int32_t>(pos);
        default: return read<int64_t>(pos);
        }
    }
};

} // namespace

int64_t TfliteModel::option(const Operator& op, int slot, int bytes, int64_t fallback) const
{
    // Uses a fresh reader over the parsed `file`. An `optionsTable` of 0 makes `field` return 0,
    // so the fallback is used.
    Flat f{reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size())};
    const int64_t v = f.scalar(op.optionsTable, slot, bytes, fallback);
    return f.failed ? fallback : v;
}

bool TfliteModel::parse(const QByteArray& bytes, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Stored before the reader is built, so every position and every tensor data pointer refers to
    // `file`'s own bytes.
    file = bytes;
    tensors.clear();
    operators.clear();
    Flat f{reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size())};
    // Needs the 4-byte root offset plus the 4-byte file identifier at offset 4.
    if (f.size < 8)
        return fail(QStringLiteral("file too short"));
    if (std::memcmp(f.data + 4, "TFL3", 4) != 0)
        return fail(QStringLiteral("not a TensorFlow Lite model"));

    // Model: 1 operator_codes, 2 subgraphs, 4 buffers.
    const size_t model = f.deref(0, true);
    if (model == 0)
        return fail(QStringLiteral("no root table"));
    struct Code {
        int builtin;
        std::string custom;
    };
    std::vector<Code> codes;
    for (size_t c : f.tables(model, 1)) {
        // OperatorCode: 0 deprecated_builtin_code (int8), 1 custom_code, 3 builtin_code (int32).
        const int deprecated = int(f.scalar(c, 0, 1, 0));
        const int builtin = int(f.scalar(c, 3, 4, 0));
        // Both code fields are read and the larger one is kept. For example, deprecated 4 and
        // builtin 0 give 4.
        codes.push_back({std::max(deprecated, builtin), f.string(c, 1)});
    }
    std::vector<std::pair<const uint8_t*, size_t>> buffers;
    for (size_t b : f.tables(model, 4)) {
        auto [pos, n] = f.vector(b, 0, 1);
        // A buffer without data becomes (nullptr, 0). Tensors index this list directly, so its
        // order is preserved.
        buffers.emplace_back(pos ? f.data + pos : nullptr, n);
    }
    const std::vector<size_t> subgraphs = f.tables(model, 2);
    // Covers any failure while reading codes, buffers or the subgraph list. Only the first
    // subgraph is used.
    if (f.failed || subgraphs.empty())
        return fail(QStringLiteral("damaged model structure"));

    // SubGraph: 0 tensors, 1 inputs, 2 outputs, 3 operators.
    const size_t graph = subgraphs.front();
    for (size_t t : f.tables(graph, 0)) {
        // Tensor: 0 shape, 1 type (int8), 2 buffer (uint32), 3 name.
        Tensor tensor;
        tensor.shape = f.ints(t, 0);
        tensor.type = int(f.scalar(t, 1, 1, 0));
        tensor.name = f.string(t, 3);
        // The int32 is masked to its unsigned value, so -1 becomes 4294967295 and fails the range
        // check. An absent field reads 0 and selects buffer 0.
        const int64_t buffer = f.scalar(t, 2, 4, 0) & 0xffffffff;
        if (buffer >= int64_t(buffers.size()))
            return fail(QStringLiteral("tensor %1 names a missing buffer").arg(tensors.size()));
        tensor.data = buffers[size_t(buffer)].first;
        tensor.dataSize = buffers[size_t(buffer)].second;
        // Far above what a segmentation network needs; keeps a damaged file
        // from asking for gigabytes.
        constexpr int64_t kMaxTensorElements = int64_t(1) << 22;
        int64_t elements = 1;
        for (int d : tensor.shape) {
            // Each dimension is capped before multiplying, so the product stays below 2^44 and
            // cannot overflow. A shape of [1,256,256,3] gives 196608 elements and passes. An empty
            // shape counts as 1 element.
            if (d < 0 || d > kMaxTensorElements)
                return fail(QStringLiteral("tensor %1 has a bad shape").arg(tensors.size()));
            elements *= d;
            if (elements > kMaxTensorElements)
                return fail(QStringLiteral("tensor %1 is too large").arg(tensors.size()));
        }
        tensors.push_back(std::move(tensor));
    }
    inputs = f.ints(graph, 1);
    outputs = f.ints(graph, 2);
    const int tensorCount = int(tensors.size());
    // -1 is allowed only where `allowOptional` is set, which is for operator inputs.
    auto validIndices = [tensorCount](const std::vector<int>& v, bool allowOptional) {
        for (int i : v)
            if (i >= tensorCount || i < (allowOptional ? -1 : 0))
                return false;
        return true;
    };
    if (!validIndices(inputs, false) || !validIndices(outputs, false))
        return fail(QStringLiteral("graph inputs or outputs out of range"));

    for (size_t o : f.tables(graph, 3)) {
        // Operator: 0 opcode_index, 1 inputs, 2 outputs, 4 builtin_options, 5 custom_options.
        Operator op;
        const int64_t index = f.scalar(o, 0, 4, 0) & 0xffffffff;
        if (index >= int64_t(codes.size()))
            return fail(QStringLiteral("operator %1 names a missing code").arg(operators.size()));
        const Code& code = codes[size_t(index)];
        // Custom ops are marked -1, and their name is in `customCode`.
        op.builtinCode = code.builtin == Custom ? -1 : code.builtin;
        op.customCode = code.custom;
        op.inputs = f.ints(o, 1);
        op.outputs = f.ints(o, 2);
        // Only the position is kept; `option` reads fields from it on demand.
        op.optionsTable = f.table(o, 4);
        auto [pos, n] = f.vector(o, 5, 1);
        if (pos)
            op.customOptions.assign(f.data + pos, f.data + pos + n);
        if (!validIndices(op.inputs, true) || !validIndices(op.outputs, false))
            return fail(QStringLiteral("operator %1 names a missing tensor").arg(operators.size()));
        operators.push_back(std::move(op));
    }
    // Catches failed reads in the tensor and operator sections, whose values were used as zeros
    // until now.
    if (f.failed)
        return fail(QStringLiteral("damaged model structure"));
    if (operators.empty() || inputs.empty() || outputs.empty())
        return fail(QStringLiteral("model has no operators"));
    return true;
}

} // namespace platform
