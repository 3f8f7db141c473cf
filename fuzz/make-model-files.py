#!/usr/bin/env python3
"""Writes the small segmentation-model files the model reader is tested with.

A TensorFlow Lite file is a flatbuffer; these are written by hand, field by
field, so that each shows one thing: a tiny well-formed graph (a 1x1
convolution and a logistic, 4x4 pixels) as a fuzzing seed, and damaged
graphs that the inference runtime would abort on, as reproducers that the
reader must refuse. Run it after changing it; its outputs are committed:

    fuzz/corpus/fuzz_model/tiny-graph
    fuzz/reproducers/fuzz_model/<what-it-shows>
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Builtin operator codes and tensor types of the schema.
CONV_2D, LOGISTIC, MUL = 3, 14, 18
FLOAT32 = 0


class Table:
    """Fields by slot: ('i8'|'u32'|'i32', value) or ('ref', child)."""

    def __init__(self, **slots):
        self.fields = slots  # slot number (as 'sN') -> field


class Vector:
    def __init__(self, kind, items):
        self.kind = kind  # 'i32', 'bytes' or 'tables'
        self.items = items


def write(root):
    """Lays out every object after the one that refers to it, so that each
    offset points forward, as the format's unsigned offsets require."""
    out = bytearray(struct.pack('<I', 0) + b'TFL3')
    pending = []  # (position of a 4-byte offset, object it refers to)

    def align(n):
        while len(out) % n:
            out.append(0)

    def place(obj):
        align(4)
        if isinstance(obj, Table):
            slots = sorted((int(k[1:]), v) for k, v in obj.fields.items())
            count = max(s for s, _ in slots) + 1 if slots else 0
            layout, size = {}, 4
            for slot, (kind, _) in slots:
                width = {'i8': 1, 'u32': 4, 'i32': 4, 'ref': 4}[kind]
                size += (-size) % width
                layout[slot] = size
                size += width
            size += (-size) % 4
            vtable = struct.pack('<HH', 4 + 2 * count, size)
            vtable += b''.join(struct.pack('<H', layout.get(s, 0)) for s in range(count))
            vpos = len(out)
            out.extend(vtable)
            align(4)
            start = len(out)
            out.extend(bytearray(size))
            # soffset: the table's position minus its vtable's.
            struct.pack_into('<i', out, start, start - vpos)
            for slot, (kind, value) in slots:
                at = start + layout[slot]
                if kind == 'i8':
                    struct.pack_into('<b', out, at, value)
                elif kind == 'u32':
                    struct.pack_into('<I', out, at, value)
                elif kind == 'i32':
                    struct.pack_into('<i', out, at, value)
                else:
                    pending.append((at, value))
            return start
        if isinstance(obj, Vector):
            start = len(out)
            out.extend(struct.pack('<I', len(obj.items)))
            if obj.kind == 'i32':
                out.extend(b''.join(struct.pack('<i', v) for v in obj.items))
            elif obj.kind == 'bytes':
                out.extend(obj.items)
            else:
                for item in obj.items:
                    pending.append((len(out), item))
                    out.extend(b'\0\0\0\0')
            return start
        raise TypeError(obj)

    pending.append((0, root))
    while pending:
        at, obj = pending.pop(0)
        target = place(obj)
        struct.pack_into('<I', out, at, target - at)
    return bytes(out)


def floats(*values):
    return Vector('bytes', struct.pack('<%df' % len(values), *values))


def model(tensors, operators, inputs, outputs, buffers, codes):
    """tensors: (shape, buffer index); operators: (code index, inputs, outputs)."""
    return Table(
        s0=('u32', 3),
        s1=('ref', Vector('tables', [Table(s0=('i8', c), s3=('i32', c)) for c in codes])),
        s2=('ref', Vector('tables', [Table(
            s0=('ref', Vector('tables', [Table(s0=('ref', Vector('i32', shape)), s1=('i8', FLOAT32), s2=('u32', buf))
                                         for shape, buf in tensors])),
            s1=('ref', Vector('i32', inputs)),
            s2=('ref', Vector('i32', outputs)),
            s3=('ref', Vector('tables', [Table(s0=('u32', code), s1=('ref', Vector('i32', ins)),
                                               s2=('ref', Vector('i32', outs)))
                                         for code, ins, outs in operators])))])),
        s4=('ref', Vector('tables', [Table(s0=('ref', data)) if data else Table() for data in buffers])))


# Tensors of the tiny graph: 0 input, 1 weights, 2 bias, 3 convolved, 4 output;
# 5 a spare of the output's shape; 6 a constant of that shape. Buffer 0 is the
# empty one, as converters write.
PIXELS = [1, 4, 4]
TENSORS = [(PIXELS + [3], 0), ([1, 1, 1, 3], 1), ([1], 2), (PIXELS + [1], 0), (PIXELS + [1], 0), (PIXELS + [1], 0),
           (PIXELS + [1], 3)]
BUFFERS = [None, floats(0.25, 0.5, 0.25), floats(1.0), floats(*[0.5] * 16)]
CODES = [CONV_2D, LOGISTIC, MUL]
CONV, SIGMOID, TIMES = 0, 1, 2


def graph(operators):
    return write(model(TENSORS, operators, [0], [4], BUFFERS, CODES))


FILES = {
    'corpus/fuzz_model/tiny-graph': graph([(CONV, [0, 1, 2], [3]), (SIGMOID, [3], [4])]),
    # The logistic runs first, on what the convolution writes only later.
    'reproducers/fuzz_model/read-before-written': graph([(SIGMOID, [3], [4]), (CONV, [0, 1, 2], [3])]),
    # A product with a tensor that nothing writes and that holds no data.
    'reproducers/fuzz_model/read-never-written': graph([(CONV, [0, 1, 2], [3]), (TIMES, [3, 5], [4])]),
    # Two operators write the output.
    'reproducers/fuzz_model/written-twice': graph(
        [(CONV, [0, 1, 2], [3]), (SIGMOID, [3], [4]), (SIGMOID, [3], [4])]),
    # The second convolution's result is never read.
    'reproducers/fuzz_model/result-never-read': graph(
        [(CONV, [0, 1, 2], [3]), (CONV, [0, 1, 2], [5]), (SIGMOID, [3], [4])]),
    # The logistic writes over a constant that the product then reads.
    'reproducers/fuzz_model/constant-overwritten': graph(
        [(CONV, [0, 1, 2], [3]), (SIGMOID, [3], [6]), (TIMES, [3, 6], [4])]),
    # The logistic writes over the graph's input.
    'reproducers/fuzz_model/input-overwritten': graph(
        [(SIGMOID, [0], [0]), (CONV, [0, 1, 2], [3]), (SIGMOID, [3], [4])]),
}

for name, data in FILES.items():
    path = os.path.join(HERE, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
