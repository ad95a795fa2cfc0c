# The libFuzzer targets, one executable per file in targets/ (fuzz_<file name>),
# each linked against CORE, a core built with the same sanitizers and with
# coverage for libFuzzer (-fsanitize=fuzzer-no-link). Included by the fuzz
# project (fuzz/CMakeLists.txt) and by the main build when VARNEX_FUZZ is on.
function(varnex_fuzz_targets core sanitizers)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/targets/*.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(fuzz_${name} ${src})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer -Wall -Wextra)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,${sanitizers})
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    target_link_libraries(fuzz_${name} PRIVATE ${core})
    # In the build directory's top, where scripts/fuzz looks for them.
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endforeach()
endfunction()
