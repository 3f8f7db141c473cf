# Lets each function of the translated module keep the address of the
# module's memory in a register. Every load and store goes through the
# instance's memory record, and a store (a byte copy, which may alias
# anything) makes the compiler fetch the address from the record again before
# the next access. With guard pages the memory never moves (growing it only
# opens more of the reservation), so each function takes a copy of the record
# on entry and reads and writes through that. The sanitizer builds check
# bounds against the current size and let the memory move when it grows:
# they keep the record. Same operations in the same order: the same output to
# the bit. A few per cent less time per frame.
# Run with -DFILE=the generated C source; fails if the source's shape has
# changed.
file(READ "${FILE}" source)
set(include "#include \"rnnoise_wasm.h\"\n")
string(FIND "${source}" "${include}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "rnnoise: ${FILE} does not include rnnoise_wasm.h (another wasm2c?)")
endif()
string(REPLACE "${include}" "${include}
#if WASM_RT_MEMCHECK_SIGNAL_HANDLER
#define W2C_MEM_LOCAL wasm_rt_memory_t w2c_mem_local = instance->w2c_c
#define W2C_MEM (&w2c_mem_local)
#else
#define W2C_MEM_LOCAL
#define W2C_MEM (&instance->w2c_c)
#endif
" source "${source}")
string(REGEX REPLACE "([fi](32|64)_(load|store)[0-9a-z_]*)\\(&instance->w2c_c, " "\\1(W2C_MEM, " source "${source}")
string(REGEX REPLACE "\n((static )?[a-z0-9_]+ [A-Za-z0-9_]+\\(Z_rnnoise_instance_t\\* instance[^\n]*\\) {\n)"
       "\n\\1  W2C_MEM_LOCAL;\n" source "${source}")
string(REGEX MATCH "[fi](32|64)_(load|store)[0-9a-z_]*\\(&instance->w2c_c" left "${source}")
string(FIND "${source}" "(W2C_MEM, " done)
string(FIND "${source}" "  W2C_MEM_LOCAL;\n" declared)
if(left OR done EQUAL -1 OR declared EQUAL -1)
  message(FATAL_ERROR "rnnoise: ${FILE}: the module's memory accesses are not of the expected form (another wasm2c?)")
endif()
file(WRITE "${FILE}" "${source}")
