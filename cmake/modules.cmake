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

# Adds every folder below dir that holds a CMakeLists.txt (and not the folders below that one).
function(pelorin_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      pelorin_add_tree(${child})
    endif()
  endforeach()
endfunction()

# Adds root itself when it holds a CMakeLists.txt, else the folders below it that do.
function(pelorin_add_tree root)
  if(EXISTS ${root}/CMakeLists.txt)
    add_subdirectory(${root})
  else()
    pelorin_add_subfolders(${root})
  endif()
endfunction()

# Inside a folder's CMakeLists.txt that also has sub-folders of its own.
function(pelorin_add_children)
  pelorin_add_subfolders(${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# The layers, bottom up, and the layers each may use. A module's layer is the first part of its name
# (host_kit_quenlo_terminal is in host_kit). Tools, benchmarks and fuzz harnesses are programs
# outside the layers; tests may use anything through TEST_DEPS.
set(PELORIN_USES_platform platform)
set(PELORIN_USES_core platform core)
set(PELORIN_USES_host_kit platform host_kit)
set(PELORIN_USES_pelorin_client platform core host_kit pelorin_client)
set(PELORIN_USES_i18n platform host_kit i18n)
set(PELORIN_USES_utils platform core host_kit pelorin_client i18n utils)
set(PELORIN_USES_plugin platform core host_kit pelorin_client i18n utils plugin)
set(PELORIN_USES_emulator platform emulator)
set(PELORIN_USES_testing platform testing)
set(PELORIN_LAYER_RE "^(platform|core|host_kit|pelorin_client|i18n|utils|plugin|emulator|testing)(_|$)")

function(pelorin_layer_of out name)
  if(name MATCHES "${PELORIN_LAYER_RE}")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Refuses a dependency on a module of a layer above (or beside) the module's own.
function(pelorin_check_layers name)
  pelorin_layer_of(layer ${name})
  if(NOT layer)
    return()
  endif()
  foreach(dep ${ARGN})
    pelorin_layer_of(dep_layer "${dep}")
    if(dep_layer AND NOT dep_layer IN_LIST PELORIN_USES_${layer})
      message(FATAL_ERROR "${name} (layer ${layer}) may not use ${dep} (layer ${dep_layer}): "
                          "a module uses only modules of the layers ${PELORIN_USES_${layer}}")
    endif()
  endforeach()
endfunction()

# The include folders through which a module is seen. Each is a folder of the build tree holding
# links to the module's own headers, under their paths from the repository root
# (module_include/platform_json/platform/json/json.h -> platform/json/json.h), so that a target
# sees only the modules it links: an include of a module it does not declare does not compile.
# Headers in sub-folders that are modules of their own are left to them. Test helpers in a library
# folder (*_fixture.h, *_test_support.h, test_*.h) go to a second folder that only the module's tests see,
# internal headers (*_internal.h) to a third that only the module itself and its tests see.
function(pelorin_module_includes name)
  set(public ${PROJECT_BINARY_DIR}/module_include/${name})
  set(tests ${PROJECT_BINARY_DIR}/module_include/${name}.test)
  set(internal ${PROJECT_BINARY_DIR}/module_include/${name}.internal)
  file(REMOVE_RECURSE ${public} ${tests} ${internal})
  file(MAKE_DIRECTORY ${public} ${tests} ${internal})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.inc)
  foreach(header ${headers})
    get_filename_component(dir ${header} DIRECTORY)
    set(nested FALSE)
    while(dir)
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
        set(nested TRUE)
        break()
      endif()
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
    if(nested)
      continue()
    endif()
    get_filename_component(file_name ${header} NAME)
    if(NOT name MATCHES "^testing" AND file_name MATCHES "(_fixture|_test_support)\\.h$|^test_")
      set(root ${tests})
    elseif(file_name MATCHES "_internal\\.h$")
      set(root ${internal})
    else()
      set(root ${public})
    endif()
    get_filename_component(link_dir ${root}/${rel}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${link_dir})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${rel}/${header} SYMBOLIC)
  endforeach()
  set(PELORIN_INCLUDE_PUBLIC ${public} PARENT_SCOPE)
  set(PELORIN_INCLUDE_TESTS ${tests} PARENT_SCOPE)
  set(PELORIN_INCLUDE_INTERNAL ${internal} PARENT_SCOPE)
endfunction()

# pelorin_module(DEPS <libs...> TEST_DEPS <libs...> [EXTRA_SOURCES <files...>])
# Globs the folder's *.cpp (not *_test.cpp) into a static library named after the folder and its
# *_test.cpp into <name>_test, linked with the library, TEST_DEPS and gmock_main. The library sees
# its own headers and those of DEPS (and of what their headers need); DEPS may name only modules of
# the module's layer or below.
function(pelorin_module)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXTRA_SOURCES" ${ARGN})
  pelorin_module_name(name ${CMAKE_CURRENT_SOURCE_DIR})
  pelorin_check_layers(${name} ${ARG_DEPS})
  pelorin_module_includes(${name})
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
    target_include_directories(${name} PUBLIC ${PELORIN_INCLUDE_PUBLIC}
                               PRIVATE ${PELORIN_INCLUDE_INTERNAL})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    # The test support and every test that uses it take their hang guards from CTest's time-out.
    if(name STREQUAL "testing")
      target_compile_definitions(${name} PUBLIC PELORIN_TEST_TIMEOUT_SECONDS=${PELORIN_TEST_TIMEOUT})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PELORIN_INCLUDE_PUBLIC})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  # The module's test helpers, for its own tests and for tests of other modules that name
  # <name>_test_support in their TEST_DEPS.
  file(GLOB_RECURSE test_headers ${PELORIN_INCLUDE_TESTS}/*.h)
  if(PELORIN_TESTS AND test_headers)
    add_library(${name}_test_support INTERFACE)
    target_include_directories(${name}_test_support INTERFACE ${PELORIN_INCLUDE_TESTS})
    target_link_libraries(${name}_test_support INTERFACE ${name})
  endif()
  if(PELORIN_TESTS AND tests)
    add_executable(${name}_test ${tests})
    target_include_directories(${name}_test PRIVATE ${PELORIN_INCLUDE_TESTS}
                               ${PELORIN_INCLUDE_INTERNAL})
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gmock_main Threads::Threads)
    # The listing of a test program's tests may take longer than the default 5 seconds on a
    # loaded machine, above all in the ThreadSanitizer build.
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES TIMEOUT ${PELORIN_TEST_TIMEOUT}
                         ENVIRONMENT "TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};TEST_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endif()
  set(PELORIN_MODULE ${name} PARENT_SCOPE)
endfunction()

# Packs a file as gzip bytes for a generated C++ source: sets bytes_var to the byte list
# ("0x1f,0x8b,...,") and size_var to its length, and re-runs the configure step when the file
# changes. The gzip header's time stamp is zeroed, so that the bytes only change with the text.
function(pelorin_pack_gzip source bytes_var size_var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  get_filename_component(name ${source} NAME)
  set(packed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  file(REMOVE ${packed})
  file(ARCHIVE_CREATE OUTPUT ${packed} PATHS ${source} FORMAT raw COMPRESSION GZip)
  file(READ ${packed} hex HEX)
  string(SUBSTRING "${hex}" 0 8 hex_head)
  string(SUBSTRING "${hex}" 16 -1 hex_tail)
  set(hex "${hex_head}00000000${hex_tail}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${bytes_var} "${bytes}" PARENT_SCOPE)
  set(${size_var} ${size} PARENT_SCOPE)
endfunction()
