# Every committed corpus file and every past finding, run through each fuzz
# target's checks by a plain main without libFuzzer (ctest label fuzz-replay).
# Included from tests/CMakeLists.txt, so it is built wherever the tests are.
if(WIN32)
  return()
endif()

set(SGI_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
foreach(target load faults roundtrip)
  add_executable(fuzz_replay_${target} ${SGI_FUZZ_DIR}/${target}_fuzzer.cpp ${SGI_FUZZ_DIR}/replay_main.cpp)
  target_link_libraries(fuzz_replay_${target} PRIVATE sgifilter_static)
  target_include_directories(fuzz_replay_${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(fuzz_replay_${target} PRIVATE ${SGI_WARNINGS})
  add_test(NAME fuzz-replay-${target}
           COMMAND fuzz_replay_${target} ${SGI_FUZZ_DIR}/corpus/${target} ${SGI_FUZZ_DIR}/findings/${target})
  set_tests_properties(fuzz-replay-${target} PROPERTIES LABELS fuzz-replay TIMEOUT 120)
endforeach()

# The command-line host's readers and writers, where the host is built.
if(TARGET sgihost_formats)
  add_executable(fuzz_replay_pictures ${SGI_FUZZ_DIR}/pictures_fuzzer.cpp ${SGI_FUZZ_DIR}/replay_main.cpp)
  target_link_libraries(fuzz_replay_pictures PRIVATE sgihost_formats)
  target_include_directories(fuzz_replay_pictures PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(fuzz_replay_pictures PRIVATE ${SGI_WARNINGS})
  add_test(NAME fuzz-replay-pictures
           COMMAND fuzz_replay_pictures ${SGI_FUZZ_DIR}/corpus/pictures ${SGI_FUZZ_DIR}/findings/pictures)
  set_tests_properties(fuzz-replay-pictures PROPERTIES LABELS fuzz-replay TIMEOUT 120)
endif()
