# add_tessary_test(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
#
# One QtTest executable per unit. Every test gets the label "unit" unless it
# names its own labels. A sanitizer build tree (TESSARY_SANITIZE set) compiles
# only the tests labelled "sanitize" (AddressSanitizer + UBSan) or "tsan"
# (ThreadSanitizer).
add_custom_target(tessary_sanitize_tests)
add_custom_target(tessary_tsan_tests)

function(add_tessary_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(TESSARY_SANITIZE AND NOT "sanitize" IN_LIST T_LABELS AND NOT "tsan" IN_LIST T_LABELS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/support)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TESSARY_PLATFORM=sim;TESSARY_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}/bin")
  if("sanitize" IN_LIST T_LABELS)
    add_dependencies(tessary_sanitize_tests ${name})
  endif()
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(tessary_tsan_tests ${name})
  endif()
endfunction()

# A test on a private X server with openbox (scripts/xvfb-run-test.sh),
# labelled "gui": once per QT_SCALE_FACTOR in SCALES as NAME_<scale>x, or once
# as NAME without SCALES. Screenshots go to build/screenshots. Not built in
# the sanitizer trees. RUNNER names another desktop script of scripts/
# (sway-run-test.sh: headless sway with waybar's tray, under XWayland).
function(add_tessary_screen_test name)
  cmake_parse_arguments(T "" "TIMEOUT;RUNNER" "SOURCES;LIBS;SCALES;ENVIRONMENT" ${ARGN})
  if(NOT T_RUNNER)
    set(T_RUNNER xvfb-run-test.sh)
  endif()
  if(TESSARY_SANITIZE)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/support)
  set(env "TESSARY_PLATFORM=sim;TESSARY_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
  foreach(variable ${T_ENVIRONMENT})
    string(APPEND env ";${variable}")
  endforeach()
  set(command bash ${CMAKE_SOURCE_DIR}/scripts/${T_RUNNER} $<TARGET_FILE:${name}>)
  if(NOT T_SCALES)
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES LABELS "gui" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  endif()
  foreach(scale ${T_SCALES})
    add_test(NAME ${name}_${scale}x COMMAND ${command})
    set_tests_properties(${name}_${scale}x PROPERTIES
      LABELS "gui" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "QT_SCALE_FACTOR=${scale};${env}")
  endforeach()
endfunction()
