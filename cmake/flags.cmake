# Floating-point settings shared by all module code on every build: results
# must be bit-identical across the x86-64, i686 and Windows builds, so no
# contraction, no fast-math and (on i686) SSE2 instead of x87.
set(QX_FP_FLAGS -frounding-math -ffp-contract=off)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  list(APPEND QX_FP_FLAGS -msse2 -mfpmath=sse)
endif()

# Warnings, as errors with QX_WERROR (CI builds).
set(QX_WARNING_FLAGS -Wall -Wextra)
if(QX_WERROR)
  list(APPEND QX_WARNING_FLAGS -Werror)
  # GCC's sanitizer builds warn "may be used uninitialized" inside libstdc++'s
  # own <regex> (the instrumented inlining defeats its flow analysis): in
  # those builds it stays a warning, so that it cannot stop a CI build; the
  # other builds keep it an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    list(APPEND QX_WARNING_FLAGS -Wno-error=maybe-uninitialized)
  endif()
endif()

function(qx_module_flags target)
  target_compile_options(${target} PRIVATE ${QX_FP_FLAGS} -fno-exceptions -fno-rtti
                         -fvisibility=hidden ${QX_WARNING_FLAGS})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# Tools, tests and benchmarks use the same floating-point settings so that
# expected values computed in tests round the way the module does.
function(qx_tool_flags target)
  target_compile_options(${target} PRIVATE ${QX_FP_FLAGS} ${QX_WARNING_FLAGS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
