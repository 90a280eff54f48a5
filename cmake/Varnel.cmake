# Shared helpers for Varnel's targets.

# varnel_warnings(target): our warning set, as errors only where asked (VARNEL_WERROR).
option(VARNEL_WERROR "Treat warnings as errors" OFF)
function(varnel_warnings target)
  target_compile_options(${target} PRIVATE ${VARNEL_WARNINGS})
  if(VARNEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# varnel_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ENVIRONMENT ...]
#                 [OWN_DISPLAY])
# Builds one test executable and registers it with CTest. Every test runs with the private
# display and session bus that scripts/test provides, and the web engine flags this machine needs.
function(varnel_add_test)
  cmake_parse_arguments(T "OWN_DISPLAY" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  varnel_warnings(${T_NAME})
  if(T_OWN_DISPLAY)
    # A test that plays the window manager would hold every other test's windows unmapped on a
    # shared display: it gets a display (and bus) of its own.
    add_test(NAME ${T_NAME} COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-session $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QTWEBENGINE_DISABLE_SANDBOX=1;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu;VARNEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};VARNEL_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENVIRONMENT}")
endfunction()
