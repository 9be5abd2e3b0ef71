# vontrix_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [LABELS <l...>]
#                  [PROCESSORS <n>])
# One ctest entry per test program, so that every program gets its own shared-memory
# namespace and programs can run in parallel. The namespace also carries a hash of the
# build folder, so two build trees on one machine never share a project table.
# PROCESSORS counts the cores a program keeps busy (a crowd of workers), so that ctest runs
# fewer programs beside it and none of them starves.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

string(MD5 _vontrix_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_vontrix_build_hash}" 0 8 VONTRIX_BUILD_HASH)

function(vontrix_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;PROCESSORS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The folders come from the support library as the program runs: a folder written into every
  # test's command line would make each clone of the tree compile every test anew.
  target_compile_definitions(${T_NAME} PRIVATE
    "VONTRIX_TEST_BIN_DIR=vt::binDir().string()"
    "VONTRIX_TEST_SOURCE_DIR=vt::sourceDir().string()"
    "VONTRIX_TEST_WORK_DIR=vt::workDir().string()")
  # Every test program owns what it starts: its group keeper ends what is left when it ends.
  target_link_libraries(${T_NAME} PRIVATE vontrix_test_support vontrix_test_program)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "VONTRIX_SHM_NAMESPACE=t${VONTRIX_BUILD_HASH}_${T_NAME};SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
  if(T_PROCESSORS)
    set_tests_properties(${T_NAME} PROPERTIES PROCESSORS ${T_PROCESSORS})
  endif()
endfunction()
