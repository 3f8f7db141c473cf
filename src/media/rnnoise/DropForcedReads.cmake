# Lets the compiler drop loads of the translated module whose values go
# unused. wasm2c puts an empty asm statement after every load, so that with
# guard pages a load past the module's memory still traps even when nothing
# reads its value; the statement also takes the value in a general register,
# moving every float loaded out of its vector register and back, and keeps the
# compiler from merging or moving loads. rnnoise is a fixed module whose
# accesses stay in its memory: a dropped load is one that would not have
# trapped, and loads whose values are used, and all stores, still fault in
# the guard region as before. A few per cent of its time per frame.
# Run with -DFILE=the generated C source; fails if the statement has changed.
file(READ "${FILE}" source)
set(forced "#define wasm_asm __asm__\n")
string(FIND "${source}" "${forced}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "rnnoise: ${FILE} has no '#define wasm_asm __asm__' to replace (another wasm2c?)")
endif()
string(REPLACE "${forced}" "#define wasm_asm(X)\n" source "${source}")
file(WRITE "${FILE}" "${source}")
