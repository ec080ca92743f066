# The C++ libraries fmt, yaml-cpp, RE2 and utf8proc, as the targets fmt::fmt, yaml-cpp,
# PkgConfig::RE2 and PkgConfig::UTF8PROC.
#
# Under PELORIN_STATIC_CXX they are linked into each program instead of being loaded as shared
# objects at each start: loading and relocating a shared object costs page faults at every run,
# and a command-line program started once per command pays that each time. Every library still
# comes from its Debian package: yaml-cpp, RE2 and utf8proc from their static archives, fmt in its
# header-only form (Debian ships no static archive of it); libstdc++ and libgcc go in through
# -static-libstdc++ -static-libgcc on the plug-in program (main/CMakeLists.txt). libcurl, OpenSSL
# and zlib stay shared: the shared objects libcurl itself needs load them anyway.

# A pkg-config module as PkgConfig::<prefix>, linked from its static archive (lib<lib>.a) under
# PELORIN_STATIC_CXX, else from its shared object. pkg-config names the library -l<lib>; with ".a"
# as the only suffix the look-up finds the archive. A cached look-up of the other kind is dropped.
macro(pelorin_pkg_check prefix lib module)
  set(pelorin_saved_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
  if(PELORIN_STATIC_CXX)
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  endif()
  if(DEFINED CACHE{pkgcfg_lib_${prefix}_${lib}})
    string(REGEX MATCH "\\.a$" pelorin_cached_static "${pkgcfg_lib_${prefix}_${lib}}")
    if((PELORIN_STATIC_CXX AND NOT pelorin_cached_static) OR
       (NOT PELORIN_STATIC_CXX AND pelorin_cached_static))
      unset(pkgcfg_lib_${prefix}_${lib} CACHE)
    endif()
  endif()
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
  set(CMAKE_FIND_LIBRARY_SUFFIXES ${pelorin_saved_suffixes})
endmacro()

if(PELORIN_STATIC_CXX)
  # fmt::fmt as fmt's header-only form: the same headers, compiled into each user.
  find_path(PELORIN_FMT_INCLUDE_DIR fmt/format.h REQUIRED)
  foreach(fmt_target fmt::fmt fmt::fmt-header-only)
    add_library(${fmt_target} INTERFACE IMPORTED)
    set_target_properties(${fmt_target} PROPERTIES
                          INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1
                          INTERFACE_INCLUDE_DIRECTORIES ${PELORIN_FMT_INCLUDE_DIR})
  endforeach()
  find_library(PELORIN_YAML_CPP_ARCHIVE NAMES libyaml-cpp.a REQUIRED)
  find_path(PELORIN_YAML_CPP_INCLUDE_DIR yaml-cpp/yaml.h REQUIRED)
  add_library(yaml-cpp STATIC IMPORTED)
  set_target_properties(yaml-cpp PROPERTIES IMPORTED_LOCATION ${PELORIN_YAML_CPP_ARCHIVE}
                        INTERFACE_INCLUDE_DIRECTORIES ${PELORIN_YAML_CPP_INCLUDE_DIR})
else()
  find_package(fmt REQUIRED)
  find_package(yaml-cpp REQUIRED)
endif()
pelorin_pkg_check(RE2 re2 re2)
pelorin_pkg_check(UTF8PROC utf8proc libutf8proc)
