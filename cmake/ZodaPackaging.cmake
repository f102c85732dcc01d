# Debian packages through CPack (`cpack -G DEB` in the build tree), one per install component:
#   lib<name>    lib<library><SOVERSION>      one shared library, e.g. libzoda-controller2
#   runtime      zoda-ttl24                   the test window, desktop entry, icons, man page
#   tools        zoda-ttl24-tools             the command-line tool vantrel and its man page (no Qt)
#   development  zoda-ttl24-dev               headers, CMake package ZodaTTL24, pkg-config files
#   designer     zoda-ttl24-designer-plugin   the Qt Designer plugin that offers TNibbox
#   python       python3-zoda-ttl24           the Python module (on the libraries only, no Qt)
# A component that nothing installs into makes no package.
set(CPACK_PACKAGE_NAME zoda-ttl24)
set(CPACK_PACKAGE_VENDOR "ZODA-TTL24 test program team")
# A placeholder address until the team has one of its own.
set(ZODA_PACKAGE_MAINTAINER "ZODA-TTL24 test program team <zoda-ttl24@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${ZODA_PACKAGE_MAINTAINER}")
# Each package's synopsis is the first line of its own description below. CPack puts this
# summary before every description unless it is CPack's default, so it is left at that.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries, for the packages whose binaries link them (the designer plugin, the
# Python module, one library another): the dependency on them is the component dependency on
# their packages below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/lib")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Within one SONAME a later version only adds to the ABI (docs/abi.md).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# CPack writes postinst and postrm scripts that call ldconfig into every package with a library
# under /usr/lib; Debian replaced those calls by the ldconfig trigger each library package
# carries, so the scripts are taken out again once the packages are made.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/ZodaDebWithoutLdconfigScripts.cmake")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# libmodbus is loaded by the drivers when remote cards or the service are used, not linked, so
# shlibdeps does not see it: the packages that carry the drivers' code depend on it by name,
# Debian's name for its SONAME (libmodbus.so.5: libmodbus5).
if(NOT ZODA_LIBMODBUS_SONAME MATCHES "^lib(.+)\\.so\\.([0-9]+)$")
  message(FATAL_ERROR "libmodbus's SONAME ${ZODA_LIBMODBUS_SONAME} gives no Debian package name")
endif()
set(zoda_libmodbus_stem "${CMAKE_MATCH_1}")
set(zoda_libmodbus_major "${CMAKE_MATCH_2}")
if(zoda_libmodbus_stem MATCHES "[0-9]$")
  set(zoda_libmodbus_package "lib${zoda_libmodbus_stem}-${zoda_libmodbus_major}")
else()
  set(zoda_libmodbus_package "lib${zoda_libmodbus_stem}${zoda_libmodbus_major}")
endif()
set(zoda_libmodbus_depends "${zoda_libmodbus_package} (>= ${ZODA_LIBMODBUS_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${zoda_libmodbus_depends}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${zoda_libmodbus_depends}")
set(CPACK_DEBIAN_LIBDRIVERS_PACKAGE_DEPENDS "${zoda_libmodbus_depends}")

# The window: no library of ours, it carries their code.
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Test window")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zoda-ttl24)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"test window for ZODA-TTL24 USB digital I/O cards
vantrel-test tests up to eight ZODA-TTL24 cards of 24 lines each: it opens a
card, sets its direction, writes and reads data words and runs the self-
test. Without the card maker's library it works on built-in simulated cards
and shows them in a panel of their own.
.
This package holds the program with its desktop entry, icons and manual.")

# The command-line tool: no Qt, and no library of ours either (it carries their code), so a
# headless test bench installs it alone.
set(CPACK_COMPONENT_TOOLS_DISPLAY_NAME "Command-line tool")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zoda-ttl24-tools)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"command-line tool for ZODA-TTL24 USB digital I/O cards
vantrel opens, reads, writes, watches and line-tests ZODA-TTL24 cards from
the shell and from scripts of test benches, one command a job, with exit
statuses a script can test and JSON output on request. It runs without a
display and without Qt, on the card maker's library or on the built-in
simulated cards.")

# One package per shared library, named after its SONAME as Debian's policy asks, so that a new
# SONAME is a new package that can be installed beside the old one.
set(zoda_library_summary_zoda_platform "component base of the ZODA-TTL24 components")
set(zoda_library_text_zoda_platform
"The component base (owner, name, published properties), the application
facade through which the components show their boxes, and exceptions, on
which the ZODA-TTL24 card controller and hex entry box are built. No Qt.")
set(zoda_library_summary_zoda_controller "ZODA-TTL24 card controller TVantrel")
set(zoda_library_text_zoda_controller
"The controller opens ZODA-TTL24 USB digital I/O cards, sets the direction
of their 24 lines, writes and reads data words and runs the loopback line
test, through a driver table it is given. No Qt.")
set(zoda_library_summary_zoda_drivers "ZODA-TTL24 card drivers and simulated cards")
set(zoda_library_text_zoda_drivers
"The drivers behind the ZODA-TTL24 card controller: the loader of the card
maker's library, which it never takes from the current or a relative
folder, the built-in simulated cards with line faults, the call trace, and
the binding that chooses among them. No Qt.")
set(zoda_library_summary_zoda_hex "hex conversion of the ZODA-TTL24 hex entry box")
set(zoda_library_text_zoda_hex
"Turns the text of the ZODA-TTL24 hex entry box into its 32-bit value, as
the box and programs without Qt read hexadecimal digits. No Qt.")
set(zoda_library_summary_zoda_hexentry "ZODA-TTL24 hex entry box TNibbox for Qt")
set(zoda_library_text_zoda_hexentry
"TNibbox is a Qt line edit for a 32-bit value in hexadecimal: typing is
limited to hex digits and to its maximum length, and on focus loss or Enter
the text becomes its value, rewritten as zero-padded uppercase hex.")

# The libraries' folder is the dynamic loader's: its cache is renewed by the trigger.
file(WRITE "${PROJECT_BINARY_DIR}/packaging/library-control/triggers" "activate-noawait ldconfig\n")
get_property(zoda_installed_libraries GLOBAL PROPERTY ZODA_INSTALLED_LIBRARIES)
set(zoda_library_packages "")
foreach(library IN LISTS zoda_installed_libraries)
  get_target_property(export_name ${library} EXPORT_NAME)
  string(TOUPPER "LIB${export_name}" component)
  string(REPLACE "_" "-" package "lib${library}${ZODA_ABI_MAJOR}")
  set(zoda_package_of_lib${export_name} ${package})
  list(APPEND zoda_library_packages ${package})
  set(CPACK_DEBIAN_${component}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${component}_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_${component}_DISPLAY_NAME "${library} library")
  if(NOT zoda_library_summary_${library})
    message(FATAL_ERROR "the library ${library} has no package description in cmake/ZodaPackaging.cmake")
  endif()
  set(CPACK_COMPONENT_${component}_DESCRIPTION "${zoda_library_summary_${library}}\n${zoda_library_text_${library}}")
  set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/packaging/library-control/triggers")
  # The libraries of ours it links, as package dependencies (= this version).
  get_target_property(links ${library} LINK_LIBRARIES)
  set(depends "")
  foreach(link IN LISTS links)
    if(link IN_LIST zoda_installed_libraries)
      get_target_property(link_export ${link} EXPORT_NAME)
      list(APPEND depends lib${link_export})
    endif()
  endforeach()
  set(CPACK_COMPONENT_${component}_DEPENDS ${depends})
endforeach()

set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "Development files")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME zoda-ttl24-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS)
foreach(library IN LISTS zoda_installed_libraries)
  get_target_property(export_name ${library} EXPORT_NAME)
  list(APPEND CPACK_COMPONENT_DEVELOPMENT_DEPENDS lib${export_name})
endforeach()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "qt6-base-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
"development files of the ZODA-TTL24 components
Headers, the CMake package ZodaTTL24 (find_package(ZodaTTL24)) and pkg-
config files for programs built on the card controller TVantrel, the
simulated cards and the hex entry box TNibbox.")

set(CPACK_COMPONENT_DESIGNER_DISPLAY_NAME "Qt Designer plugin")
set(CPACK_DEBIAN_DESIGNER_PACKAGE_NAME zoda-ttl24-designer-plugin)
set(CPACK_DEBIAN_DESIGNER_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DESIGNER_DEPENDS libhexentry libhex libplatform)
set(CPACK_DEBIAN_DESIGNER_PACKAGE_ENHANCES "designer-qt6")
set(CPACK_COMPONENT_DESIGNER_DESCRIPTION
"Qt Designer plugin for the ZODA-TTL24 hex entry box
Offers TNibbox in Qt Designer's widget box (group ZODA-TTL24, with an icon
of its own), with its Hexvalue and maxlength in the property editor and its
About box in the context menu.")

set(CPACK_COMPONENT_PYTHON_DISPLAY_NAME "Python module")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zoda-ttl24)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The libraries only: no Qt, nor the window.
set(CPACK_COMPONENT_PYTHON_DEPENDS libcontroller libdrivers libplatform)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
"Python module for ZODA-TTL24 USB digital I/O cards
The module zoda_ttl24 drives ZODA-TTL24 cards, or the built-in simulated
cards, through the card controller TVantrel from Python 3 test benches:
opening cards, their direction, data words and the loopback line test. It
needs the card libraries only, no Qt.")

# Every Debian package carries its copyright file and a changelog in /usr/share/doc/<package>/.
set(zoda_package_of_runtime zoda-ttl24)
set(zoda_package_of_tools zoda-ttl24-tools)
set(zoda_package_of_development zoda-ttl24-dev)
set(zoda_package_of_designer zoda-ttl24-designer-plugin)
set(zoda_package_of_python python3-zoda-ttl24)
string(TIMESTAMP zoda_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
get_cmake_property(zoda_components COMPONENTS)
foreach(component IN LISTS zoda_components)
  set(package "${zoda_package_of_${component}}")
  if(NOT package)
    message(FATAL_ERROR "install component '${component}' has no Debian package: use lib<library>, runtime, tools, development, designer or python")
  endif()
  set(changelog "${PROJECT_BINARY_DIR}/packaging/doc/${package}/changelog")
  file(WRITE "${changelog}" "${package} (${PROJECT_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}.

 -- ${ZODA_PACKAGE_MAINTAINER}  ${zoda_changelog_date}
")
  add_custom_command(OUTPUT "${changelog}.gz"
    COMMAND gzip -9 -n -c "${changelog}" > "${changelog}.gz"
    DEPENDS "${changelog}")
  list(APPEND zoda_changelogs "${changelog}.gz")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${changelog}.gz"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${component})
endforeach()
add_custom_target(zoda_changelogs ALL DEPENDS ${zoda_changelogs})

include(CPack)
