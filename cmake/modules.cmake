# Helpers that turn each source folder into one static library plus, when the folder holds
# *_test.cpp files, one GoogleTest binary registered with CTest.
#
# The library name follows the folder: platform/json -> platform_json, host-kit/quenlo -> host_kit_quenlo.

function(pelorin_module_name out dir)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  string(REPLACE "/" "_" name "${rel}")
  string(REPLACE "-" "_" name "${name}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Adds every folder below (and including) root that holds a CMakeLists.txt.
function(pelorin_add_tree root)
  if(EXISTS ${root}/CMakeLists.txt)
    add_subdirectory(${root})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true ${root}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      pelorin_add_tree(${child})
    endif()
  endforeach()
endfunction()

# Inside a folder's CMakeLists.txt that also has sub-folders of its own.
function(pelorin_add_children)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      pelorin_add_tree(${child})
    endif()
  endforeach()
endfunction()

# pelorin_module(DEPS <libs...> TEST_DEPS <libs...> [HEADER_ONLY])
# Globs the folder's *.cpp (not *_test.cpp) into a static library named after the folder and its
# *_test.cpp into <name>_test, linked with the library, TEST_DEPS and gmock_main.
function(pelorin_module)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXTRA_SOURCES" ${ARGN})
  pelorin_module_name(name ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(sources "")
  set(tests "")
  foreach(src ${all_sources})
    if(src MATCHES "_test\\.cpp$")
      list(APPEND tests ${src})
    else()
      list(APPEND sources ${src})
    endif()
  endforeach()
  list(APPEND sources ${ARG_EXTRA_SOURCES})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(PELORIN_TESTS AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gmock_main Threads::Threads)
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES ENVIRONMENT "TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};TEST_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endif()
  set(PELORIN_MODULE ${name} PARENT_SCOPE)
endfunction()
