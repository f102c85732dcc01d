# How every target of this project is declared.
#
# A library of ours (one per folder):
#
#   zoda_add_library(zoda_controller
#     EXPORT_NAME controller        # ZodaTTL24::controller (default: the name without "zoda_")
#     [QT]                          # links Qt: exported in the Qt half of the package, which
#                                   # makes find_package(ZodaTTL24) look for Qt6
#     [INTERNAL]                    # part of a program or of the tests: static, not installed
#     SOURCES vantrel.cpp vantrel.h ...)
#   target_link_libraries(zoda_controller PUBLIC zoda::platform)
#
# It makes the library (shared unless BUILD_SHARED_LIBS is off, or INTERNAL), the alias
# zoda::<export name> for use inside this build, C++20 as a usage requirement, the warnings of
# zoda_warnings, and a SONAME and version from the project version. Every header (.h) in SOURCES
# is public: it is reachable as "<folder>/<name>.h", its path from the source root, exactly as
# the headers include each other, and it is installed under include/zoda-ttl24/ on that path.
# Inside the build a target sees the headers of itself and of the targets it links, nothing else
# of the source tree, so an include that breaks the dependency direction fails to compile.
#
# Shared libraries are written to <build>/lib and find each other there and where installed
# through RUNPATH $ORIGIN. A Qt-free library that C programs or other build systems may want
# also gets a pkg-config file: zoda_add_pkg_config(zoda_controller controller REQUIRES platform).
#
# A program, test program, tool or module of ours that is not made by zoda_add_library:
#
#   add_executable(vantrel main.cpp)
#   zoda_target_defaults(vantrel)   # C++20 and the warnings
#   zoda_install_program(vantrel)  # install into bin/ with a RUNPATH that finds our libraries
#
# Installed programs find our libraries through CMAKE_INSTALL_RPATH ($ORIGIN/../lib/<arch>);
# a module installed elsewhere sets its own INSTALL_RPATH "$ORIGIN/<path to the libdir>".
# Install rules name their component: runtime (programs, shared libraries, data; the default),
# development (headers, CMake and pkg-config files), designer (the Qt Designer plugin) or
# python (the Python module). Each becomes one Debian package (cmake/ZodaPackaging.cmake).

include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Folder under include/ of every installed header.
set(ZODA_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/zoda-ttl24")
set(ZODA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/ZodaTTL24")
set(ZODA_STAGED_INCLUDE_ROOT "${PROJECT_BINARY_DIR}/include")

# The warnings every target of ours compiles with; -Werror only where ZODA_WERROR asks for it.
add_library(zoda_warnings INTERFACE)
add_library(zoda::warnings ALIAS zoda_warnings)
target_compile_options(zoda_warnings INTERFACE -Wall -Wextra $<$<BOOL:${ZODA_WERROR}>:-Werror>)

# C++20 and our warnings for `target`; the warnings stay inside this build.
function(zoda_target_defaults target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_compile_features(${target} INTERFACE cxx_std_20)
  else()
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:zoda_warnings>)
  endif()
endfunction()

# Links each public header of `target` into its own include folder in the build tree, under the
# header's path from the source root, and returns that folder in `out_dir`.
function(_zoda_stage_headers target out_dir)
  set(stage "${ZODA_STAGED_INCLUDE_ROOT}/${target}")
  # Started afresh at each configure, so a header that left SOURCES is no longer reachable.
  file(REMOVE_RECURSE "${stage}")
  foreach(header IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE source)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    cmake_path(GET relative PARENT_PATH folder)
    file(MAKE_DIRECTORY "${stage}/${folder}")
    file(CREATE_LINK "${source}" "${stage}/${relative}" SYMBOLIC)
  endforeach()
  set(${out_dir} "${stage}" PARENT_SCOPE)
endfunction()

function(zoda_add_library target)
  cmake_parse_arguments(ARG "QT;INTERNAL" "EXPORT_NAME" "SOURCES" ${ARGN})
  if(NOT ARG_EXPORT_NAME)
    string(REGEX REPLACE "^zoda_" "" ARG_EXPORT_NAME "${target}")
  endif()
  set(headers ${ARG_SOURCES})
  list(FILTER headers INCLUDE REGEX "\\.(h|hpp)$")

  if(ARG_INTERNAL)
    add_library(${target} STATIC ${ARG_SOURCES})
  else()
    add_library(${target} ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES
      EXPORT_NAME ${ARG_EXPORT_NAME}
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}
      # All of them in one folder, in the build tree as installed, each finding the others
      # beside itself. With the same RUNPATH in both, CMake has nothing to rewrite at install
      # time, so it adds no empty entry to make room for that: the dynamic loader would take
      # one for the current directory, and the card library's loader must never search there.
      LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib"
      BUILD_WITH_INSTALL_RPATH ON
      INSTALL_RPATH "$ORIGIN")
    # A library that happens to call nothing of the C library must still name it, as Debian
    # expects of every shared library; the toolchain would drop it as not needed.
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
  endif()
  add_library(zoda::${ARG_EXPORT_NAME} ALIAS ${target})
  zoda_target_defaults(${target})

  _zoda_stage_headers(${target} stage ${headers})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${stage}>
    $<INSTALL_INTERFACE:${ZODA_INSTALL_INCLUDEDIR}>)
  if(ARG_INTERNAL)
    return()
  endif()

  if(ARG_QT)
    set(export_set ZodaTTL24QtTargets)
    set_property(GLOBAL APPEND PROPERTY ZODA_QT_COMPONENTS ${ARG_EXPORT_NAME})
  else()
    set(export_set ZodaTTL24Targets)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZODA_EXPORT_SETS ${export_set})
  install(TARGETS ${target} EXPORT ${export_set}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  foreach(header IN LISTS headers)
    cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE source)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    cmake_path(GET relative PARENT_PATH folder)
    install(FILES "${source}" DESTINATION "${ZODA_INSTALL_INCLUDEDIR}/${folder}" COMPONENT development)
  endforeach()
endfunction()

# Makes the header `output` (a path from the source root, e.g. platform/version.h) from
# `template` with configure_file, reachable and installed like the public headers of `target`.
function(zoda_configure_header target template output)
  set(file "${ZODA_STAGED_INCLUDE_ROOT}/${target}/${output}")
  configure_file("${template}" "${file}" @ONLY)
  cmake_path(GET output PARENT_PATH folder)
  install(FILES "${file}" DESTINATION "${ZODA_INSTALL_INCLUDEDIR}/${folder}" COMPONENT development)
endfunction()

# A pkg-config file zoda-ttl24-<name>.pc for the library `target`, requiring the .pc files of
# REQUIRES. Written at install time, so its prefix is the one installed into.
function(zoda_add_pkg_config target name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "REQUIRES" ${ARGN})
  set(requires "")
  foreach(required IN LISTS ARG_REQUIRES)
    list(APPEND requires "zoda-ttl24-${required} = ${PROJECT_VERSION}")
  endforeach()
  list(JOIN requires ", " ZODA_PC_REQUIRES)
  set(ZODA_PC_NAME "zoda-ttl24-${name}")
  set(ZODA_PC_DESCRIPTION "${ARG_DESCRIPTION}")
  get_target_property(ZODA_PC_LIBRARY ${target} OUTPUT_NAME)
  if(NOT ZODA_PC_LIBRARY)
    set(ZODA_PC_LIBRARY ${target})
  endif()
  set(template "${CMAKE_CURRENT_BINARY_DIR}/${ZODA_PC_NAME}.pc.in")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${ZODA_PC_NAME}.pc")
  # The prefix is left for the second pass at install time.
  set(ZODA_PC_PREFIX "@ZODA_PC_PREFIX@")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/zoda-ttl24.pc.in" "${template}" @ONLY)
  install(CODE "set(ZODA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${template}\" \"${output}\" @ONLY)" COMPONENT development)
  install(FILES "${output}" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT development)
endfunction()

# The CMake package ZodaTTL24: its config file, version file and the exported targets. Called
# once, after every library is declared.
function(zoda_install_package)
  get_property(export_sets GLOBAL PROPERTY ZODA_EXPORT_SETS)
  list(REMOVE_DUPLICATES export_sets)
  foreach(export_set IN LISTS export_sets)
    install(EXPORT ${export_set} NAMESPACE ZodaTTL24:: DESTINATION ${ZODA_INSTALL_CMAKEDIR}
      COMPONENT development)
  endforeach()
  get_property(ZODA_QT_COMPONENTS GLOBAL PROPERTY ZODA_QT_COMPONENTS)
  configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/ZodaTTL24Config.cmake.in"
    "${PROJECT_BINARY_DIR}/ZodaTTL24Config.cmake" INSTALL_DESTINATION ${ZODA_INSTALL_CMAKEDIR})
  write_basic_package_version_file("${PROJECT_BINARY_DIR}/ZodaTTL24ConfigVersion.cmake"
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES "${PROJECT_BINARY_DIR}/ZodaTTL24Config.cmake" "${PROJECT_BINARY_DIR}/ZodaTTL24ConfigVersion.cmake"
    DESTINATION ${ZODA_INSTALL_CMAKEDIR} COMPONENT development)
endfunction()

# Installs the program `target` into bin/. Installed, it finds our libraries through
# $ORIGIN/<bin to lib>; in the build tree it sits one folder below the build root, beside lib/,
# so $ORIGIN/../lib finds them there. The same RUNPATH serves both places, so CMake has nothing
# to rewrite at install time and pads nothing: its padding is empty elements, which the dynamic
# loader takes for the current directory, where the card library must never be looked for.
function(zoda_install_program target)
  file(RELATIVE_PATH bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/${bin_to_lib};$ORIGIN/../lib")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endfunction()
