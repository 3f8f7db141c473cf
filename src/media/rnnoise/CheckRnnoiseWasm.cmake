# Fails unless the rnnoise WebAssembly module has exactly the imports and
# exports the C glue is written against. Run with -DOBJDUMP=... -DWASM=...
execute_process(COMMAND "${OBJDUMP}" -x "${WASM}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "rnnoise: wasm-objdump failed on ${WASM}")
endif()

set(found "")
string(REGEX MATCHALL "\n - [a-z]+\\[[0-9]+\\][^\n]*" lines "${dump}")
foreach(line IN LISTS lines)
  if(line MATCHES "<([A-Za-z0-9_]+)> <- ([a-z]+\\.[a-z]+)$")
    list(APPEND found "import ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  elseif(line MATCHES " - ([a-z]+)\\[[0-9]+\\]( <([A-Za-z0-9_]+)>)? -> \"([a-z]+)\"$")
    if(CMAKE_MATCH_3)
      list(APPEND found "export ${CMAKE_MATCH_3} ${CMAKE_MATCH_4}")
    else()
      list(APPEND found "export ${CMAKE_MATCH_1} ${CMAKE_MATCH_4}")
    endif()
  endif()
endforeach()

set(expected
  "import emscripten_resize_heap a.a"
  "import emscripten_memcpy_big a.b"
  "export memory c"
  "export __wasm_call_ctors d"
  "export rnnoise_init e"
  "export rnnoise_create f"
  "export malloc g"
  "export rnnoise_destroy h"
  "export free i"
  "export rnnoise_process_frame j"
  "export table k")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " found_text "${found}")
  string(REPLACE ";" "\n  " expected_text "${expected}")
  message(FATAL_ERROR "rnnoise: ${WASM} does not have the expected imports and exports.\n"
                      "Expected:\n  ${expected_text}\nFound:\n  ${found_text}")
endif()
