# Shared build settings for every folder of the tree.

set(WENDRO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2)
# GCC 12's libstdc++ trips its own -Wrestrict on `"text" + std::string` at -O2 (a known false
# positive in the compiler, not in our code).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND WENDRO_WARNINGS -Wno-restrict)
endif()

# wendro_library(NAME [SOURCES ...] [LIBS ...] [PKG ...])
# One library per folder. Without SOURCES it takes every .cpp of the folder that is not a test
# (name_test.cpp), a fuzz target (name_fuzz.cpp) or main.cpp.
function(wendro_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PKG" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER ARG_SOURCES EXCLUDE REGEX "(_test|_fuzz|/main)\\.cpp$")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${WENDRO_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  foreach(pkg ${ARG_PKG})
    target_link_libraries(${name} PUBLIC PkgConfig::${pkg})
  endforeach()
endfunction()

# wendro_program(NAME SOURCES ... LIBS ...): a program in the shared bin folder, installed.
function(wendro_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${WENDRO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# wendro_fuzz_target(NAME [SOURCES ...] LIBS ...): a libFuzzer target in the shared fuzz
# folder, built with clang in a configure of its own (scripts/fuzz). Its entry is NAME.cpp of the
# folder; SOURCES adds the few library files it needs, for targets that must stay clear of code
# the fuzzing compiler cannot build.
function(wendro_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${WENDRO_WARNINGS} -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# wendro_fuzz_targets(LIBS ...): one target for every name_fuzz.cpp of the folder.
function(wendro_fuzz_targets)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(source ${sources})
    get_filename_component(fuzz_name ${source} NAME_WE)
    wendro_fuzz_target(${fuzz_name} LIBS ${ARG_LIBS})
  endforeach()
endfunction()

# wendro_tests(NAME [SOURCES ...] LIBS ... [ENV VAR=VALUE ...] [LABELS ...] [TIMEOUT s]
#              [AS_TEST_USER])
# One GoogleTest binary per folder; without SOURCES it takes every *_test.cpp of the folder.
# Each test case becomes a CTest test. Every test gets the bin folder and the source root
# in its environment, so it can start the real programs from where they are built.
# AS_TEST_USER runs the whole binary as the unprivileged test user with its own runtime folder:
# for tests that run compositors, and for everything they talk to over a socket.
function(wendro_tests name)
  if(NOT WENDRO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "AS_TEST_USER" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  # A folder whose tests are not written yet still configures.
  if(NOT ARG_SOURCES)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${WENDRO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Every run of the binary (listing its tests too) goes through a small wrapper that sets the
  # test environment. CTest's ENVIRONMENT property cannot be used: gtest_discover_tests splits a
  # list value into separate property arguments, so all but the first variable would be lost.
  set(env_lines "")
  foreach(entry "WENDRO_TEST_BIN_DIR=${WENDRO_BIN_DIR}" "WENDRO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "WENDRO_TEST_AS_USER=${PROJECT_SOURCE_DIR}/scripts/as-test-user" ${ARG_ENV})
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} var)
    math(EXPR value_start "${eq} + 1")
    string(SUBSTRING "${entry}" ${value_start} -1 value)
    string(REPLACE "'" "'\\''" value "${value}")
    string(APPEND env_lines "export ${var}='${value}'\n")
  endforeach()
  if(ARG_AS_TEST_USER)
    # Listing the tests needs no user; running them does (see scripts/as-test-user).
    set(run_line "case \"$2\" in --gtest_list_tests) exec \"$@\" ;; esac\nexec '${PROJECT_SOURCE_DIR}/scripts/as-test-user' -- \"$@\"\n")
  else()
    set(run_line "exec \"$@\"\n")
  endif()
  set(wrapper ${CMAKE_BINARY_DIR}/test-wrappers/${name})
  file(GENERATE OUTPUT ${wrapper} CONTENT "#!/bin/sh\n${env_lines}${run_line}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${wrapper})
  set(labels)
  if(ARG_LABELS)
    set(labels LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ${labels})
endfunction()

# wendro_tests_as_uids(NAME UID...)
# Runs the whole binary of wendro_tests NAME once more under each UID, in a user namespace that
# maps the caller to it (scripts/as-mapped-uid), as the test NAME_as_uid_UID: for tests whose
# fixtures must not collide with the running uid, whichever a machine gives its test user.
# Skipped where the machine refuses user namespaces.
function(wendro_tests_as_uids name)
  if(NOT TARGET ${name})
    return()
  endif()
  get_target_property(wrapper ${name} CROSSCOMPILING_EMULATOR)
  foreach(uid ${ARGN})
    add_test(NAME ${name}_as_uid_${uid}
             COMMAND ${wrapper} ${PROJECT_SOURCE_DIR}/scripts/as-mapped-uid ${uid} --
                     $<TARGET_FILE:${name}>)
    set_tests_properties(${name}_as_uid_${uid} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endfunction()

# Source-tree paths compiled into programs run from the build tree (see WENDRO_BUILD_TREE_DATA).
function(wendro_build_tree_define target)
  if(WENDRO_BUILD_TREE_DATA)
    target_compile_definitions(${target} PUBLIC WENDRO_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
