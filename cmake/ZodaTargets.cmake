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
#   zoda_api_headers(zoda_controller vantrel.h types.h ...)   # the headers consumers get
#
# It makes the library (shared unless BUILD_SHARED_LIBS is off, or INTERNAL), the name
# zoda::<export name> for use inside this build, C++20 as a usage requirement, the warnings of
# zoda_warnings, a SONAME and version from the project version, and for an installed library
# the export macro header <folder>/<export name>_export.h (ZODA_<EXPORT NAME>_EXPORT, for
# GenerateExportHeader: only what carries it is visible outside the shared library). Every
# header (.h) in SOURCES is reachable inside the build as "<folder>/<name>.h", its path from the
# source root, exactly as the headers include each other. Inside the build a target sees the
# headers of itself and of the targets it links, nothing else of the source tree, so an include
# that breaks the dependency direction fails to compile. Only the headers named by
# zoda_api_headers (with the export macro header and what zoda_configure_header makes) are
# installed, under include/zoda-ttl24/ on that path, as the target's header file set.
#
# Which code a program carries. Inside the build zoda::<name> is the shared library for a
# target marked with zoda_link_shared(), and otherwise a static archive of the very objects the
# shared library is made of (nothing is compiled twice). So the programs, tests and benchmarks
# carry our code and the dynamic loader has none of our libraries to open, map and relocate at
# their start-up; the Python module and the Designer plugin, which are loaded into another
# program and must share one copy of the components with whatever else it loads of ours, are
# marked shared. The choice is made for the program or module being linked, all the way down
# the libraries it links, so no program can end up with both copies of a component.
#
# Shared libraries are written to <build>/lib and find each other there and where installed
# through RUNPATH $ORIGIN. A Qt-free library that C programs or other build systems may want
# also gets a pkg-config file: zoda_add_pkg_config(zoda_controller controller REQUIRES platform).
#
# A program, test program, tool or module of ours that is not made by zoda_add_library:
#
#   add_executable(vantrel main.cpp)
#   zoda_target_defaults(vantrel)   # C++20 and the warnings
#   zoda_install_program(vantrel COMPONENT tools)  # into bin/, with a RUNPATH that finds our libraries
#
# Installed programs find our libraries through CMAKE_INSTALL_RPATH ($ORIGIN/../lib/<arch>);
# a module installed elsewhere sets its own INSTALL_RPATH "$ORIGIN/<path to the libdir>".
# Install rules name their component, and each component becomes one Debian package
# (cmake/ZodaPackaging.cmake): lib<export name> (one shared library, a package named after its
# SONAME), runtime (the test window, its desktop entry, icons and man page; the default),
# tools (the command-line tool), development (headers, CMake and pkg-config files, the
# libraries' link names), designer (the Qt Designer plugin) and python (the Python module).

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
    # Which library's header this is, for the closure of the installed headers.
    set_property(GLOBAL PROPERTY ZODA_HEADER_${relative} "${target};${source}")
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
      VERSION ${ZODA_ABI_VERSION}
      SOVERSION ${ZODA_ABI_MAJOR}
      # All of them in one folder, in the build tree as installed, each finding the others
      # beside itself. With the same RUNPATH in both, CMake has nothing to rewrite at install
      # time, so it adds no empty entry to make room for that: the dynamic loader would take
      # one for the current directory, and the card library's loader must never search there.
      LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib"
      BUILD_WITH_INSTALL_RPATH ON
      INSTALL_RPATH "$ORIGIN"
      ZODA_LINK_SHARED ON)
    # A library that happens to call nothing of the C library must still name it, as Debian
    # expects of every shared library; the toolchain would drop it as not needed.
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
  endif()
  zoda_target_defaults(${target})

  _zoda_stage_headers(${target} stage ${headers})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${stage}>
    $<INSTALL_INTERFACE:${ZODA_INSTALL_INCLUDEDIR}>)
  set_property(GLOBAL APPEND PROPERTY ZODA_LIBRARIES ${target})
  set_target_properties(${target} PROPERTIES ZODA_STAGE "${stage}" ZODA_INTERNAL "${ARG_INTERNAL}")

  # zoda::<export name>: the shared library or its static archive, as the program or module
  # being linked asks (zoda_link_shared). Resolved for that program all the way down.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    add_library(${target}_static STATIC $<TARGET_OBJECTS:${target}>)
    set_target_properties(${target}_static PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    add_library(${target}_link INTERFACE)
    target_link_libraries(${target}_link INTERFACE
      $<IF:$<BOOL:$<TARGET_PROPERTY:ZODA_LINK_SHARED>>,${target},${target}_static>)
    add_library(zoda::${ARG_EXPORT_NAME} ALIAS ${target}_link)
  else()
    add_library(zoda::${ARG_EXPORT_NAME} ALIAS ${target})
  endif()
  set_property(GLOBAL PROPERTY ZODA_TARGET_OF_zoda::${ARG_EXPORT_NAME} ${target})
  if(ARG_INTERNAL)
    return()
  endif()

  # The export macro of this library, ZODA_<EXPORT NAME>_EXPORT.
  include(GenerateExportHeader)
  cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE folder)
  set(export_header "${stage}/${folder}/${ARG_EXPORT_NAME}_export.h")
  string(TOUPPER "zoda_${ARG_EXPORT_NAME}" macro_base)
  generate_export_header(${target} BASE_NAME ${macro_base} EXPORT_FILE_NAME "${export_header}")
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

  # The installed headers: a header file set of a target of their own that nothing in the build
  # links. On the library itself, the file set's base folder (the source root) would become an
  # include folder of every target linking it, and with it every header of the tree.
  # Two sets, as the build folder may lie inside the source tree: the headers written by hand
  # and the ones the build makes.
  add_library(${target}_api INTERFACE)
  target_sources(${target}_api INTERFACE FILE_SET HEADERS BASE_DIRS "${PROJECT_SOURCE_DIR}")
  target_sources(${target}_api INTERFACE FILE_SET generated TYPE HEADERS BASE_DIRS "${stage}"
    FILES "${export_header}")
  install(TARGETS ${target}_api
    FILE_SET HEADERS DESTINATION ${ZODA_INSTALL_INCLUDEDIR} COMPONENT development
    FILE_SET generated DESTINATION ${ZODA_INSTALL_INCLUDEDIR} COMPONENT development)

  if(ARG_QT)
    set(export_set ZodaTTL24QtTargets)
    set_property(GLOBAL APPEND PROPERTY ZODA_QT_COMPONENTS ${ARG_EXPORT_NAME})
  else()
    set(export_set ZodaTTL24Targets)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZODA_EXPORT_SETS ${export_set})
  set_property(GLOBAL APPEND PROPERTY ZODA_INSTALLED_LIBRARIES ${target})
  install(TARGETS ${target} EXPORT ${export_set}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib${ARG_EXPORT_NAME} NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endfunction()

# The headers of the library `target` (given as in its SOURCES) that are its API: installed, and
# compiled on their own against the installed tree by .ci/package.sh. The headers of ours they
# include are installed with them (see _zoda_api_header_closure); every other header stays in
# the build.
function(zoda_api_headers target)
  foreach(header IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE source)
    _zoda_add_api_header(${target} "${source}")
  endforeach()
endfunction()

function(_zoda_add_api_header target source)
  get_target_property(api ${target} ZODA_API_HEADERS)
  if(NOT api)
    set(api "")
  endif()
  if(source IN_LIST api)
    return()
  endif()
  list(APPEND api "${source}")
  set_target_properties(${target} PROPERTIES ZODA_API_HEADERS "${api}")
  target_sources(${target}_api INTERFACE FILE_SET HEADERS FILES "${source}")
  set_property(GLOBAL APPEND PROPERTY ZODA_API_HEADER_QUEUE "${source}")
endfunction()

# An installed header includes only installed headers, so a consumer's include never names a
# header the package lacks and no internal header becomes part of the API by being included:
# a header of ours that an installed header includes and that its library does not list with
# zoda_api_headers is a configure error (forward-declare what it needs instead).
function(_zoda_api_header_closure)
  get_property(queue GLOBAL PROPERTY ZODA_API_HEADER_QUEUE)
  while(queue)
    list(POP_FRONT queue header)
    file(STRINGS "${header}" includes REGEX "^#include \"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      get_property(owner GLOBAL PROPERTY ZODA_HEADER_${included})
      if(NOT owner)
        continue()  # generated (export macros, version) or not ours
      endif()
      list(GET owner 0 target)
      list(GET owner 1 source)
      if(NOT TARGET ${target}_api)
        message(FATAL_ERROR "${header} is installed and includes ${included} of ${target}, which is not installed")
      endif()
      get_target_property(api ${target} ZODA_API_HEADERS)
      if(NOT source IN_LIST api)
        message(FATAL_ERROR "${header} is installed and includes ${included}, which ${target} does not "
                            "install: list it with zoda_api_headers or forward-declare what is needed")
      endif()
    endforeach()
  endwhile()
endfunction()

# Makes the headers among the sources of the program or module `target` reachable to its own
# sources as "<folder>/<name>.h", as a library's are, and nothing else of the source tree.
function(zoda_own_headers target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(h|hpp)$")
  _zoda_stage_headers(${target} stage ${sources})
  target_include_directories(${target} PRIVATE "${stage}")
endfunction()

# Marks the program or module `target` as one that links our shared libraries instead of
# carrying their code (see above).
function(zoda_link_shared target)
  set_target_properties(${target} PROPERTIES ZODA_LINK_SHARED ON)
endfunction()

# Makes the header `output` (a path from the source root, e.g. platform/version.h) from
# `template` with configure_file, reachable like the headers of `target` and, when `target` is
# installed, installed with its API headers.
function(zoda_configure_header target template output)
  get_target_property(stage ${target} ZODA_STAGE)
  set(file "${stage}/${output}")
  configure_file("${template}" "${file}" @ONLY)
  if(TARGET ${target}_api)
    target_sources(${target}_api INTERFACE FILE_SET generated FILES "${file}")
  endif()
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

# What zoda::<name> means in the link lists of our libraries, settled once every target is
# declared. The shared libraries and their exported link interfaces name each other's real
# targets. Each static archive links what its shared library links, the private part only for
# linking, so a program carrying it gets the same code as a program loading the library.
function(_zoda_real_link_items out)
  set(items "")
  foreach(item IN LISTS ARGN)
    if(item MATCHES "^(\\$<LINK_ONLY:)?(zoda::[A-Za-z0-9_]+)(>)?$")
      get_property(real GLOBAL PROPERTY ZODA_TARGET_OF_${CMAKE_MATCH_2})
      if(real)
        set(item "${CMAKE_MATCH_1}${real}${CMAKE_MATCH_3}")
      endif()
    endif()
    list(APPEND items "${item}")
  endforeach()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

function(_zoda_settle_links)
  get_property(libraries GLOBAL PROPERTY ZODA_LIBRARIES)
  foreach(target IN LISTS libraries)
    get_target_property(internal ${target} ZODA_INTERNAL)
    if(internal)
      continue()
    endif()
    get_target_property(private ${target} LINK_LIBRARIES)
    get_target_property(public ${target} INTERFACE_LINK_LIBRARIES)
    if(NOT private)
      set(private "")
    endif()
    if(NOT public)
      set(public "")
    endif()
    if(TARGET ${target}_static)
      set(static_links ${public})
      foreach(item IN LISTS private)
        if(NOT item IN_LIST public AND NOT item MATCHES "zoda_warnings")
          list(APPEND static_links "$<LINK_ONLY:${item}>")
        endif()
      endforeach()
      set_target_properties(${target}_static PROPERTIES INTERFACE_LINK_LIBRARIES "${static_links}")
      foreach(property INCLUDE_DIRECTORIES COMPILE_FEATURES COMPILE_DEFINITIONS COMPILE_OPTIONS)
        get_target_property(value ${target} INTERFACE_${property})
        if(value)
          set_target_properties(${target}_static PROPERTIES INTERFACE_${property} "${value}")
        endif()
      endforeach()
    endif()
    _zoda_real_link_items(private ${private})
    _zoda_real_link_items(public ${public})
    set_target_properties(${target} PROPERTIES LINK_LIBRARIES "${private}" INTERFACE_LINK_LIBRARIES "${public}")
  endforeach()
endfunction()

# The CMake package ZodaTTL24: its config file, version file and the exported targets. Called
# once, after every library is declared.
function(zoda_install_package)
  _zoda_settle_links()
  _zoda_api_header_closure()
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
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  if(NOT ARG_COMPONENT)
    set(ARG_COMPONENT runtime)
  endif()
  file(RELATIVE_PATH bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/${bin_to_lib};$ORIGIN/../lib")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${ARG_COMPONENT})
endfunction()

# Appends to the list `out_var` what an interpreter that is not built with the sanitizers needs
# to load our modules of a sanitizer build: their runtimes first (LD_PRELOAD), and no leak report
# for the interpreter's own allocations, which it never frees at exit.
function(zoda_python_sanitizer_environment out_var)
  set(environment ${${out_var}})
  if(ZODA_SANITIZE STREQUAL "thread")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so OUTPUT_VARIABLE tsan OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND environment "LD_PRELOAD=${tsan}")
  elseif(ZODA_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND environment "LD_PRELOAD=${asan}:${ubsan}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
  set(${out_var} ${environment} PARENT_SCOPE)
endfunction()
