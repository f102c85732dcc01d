# Debian packages through CPack (`cpack -G DEB` in the build tree), one per install component:
#   runtime      zoda-ttl24                   the program, the shared libraries, desktop entry, icons, man page
#   development  zoda-ttl24-dev               headers, CMake package ZodaTTL24, pkg-config files
#   designer     zoda-ttl24-designer-plugin   the Qt Designer plugin that offers TNibbox
#   python       python3-zoda-ttl24           the Python module
# A component that nothing installs into makes no package.
set(CPACK_PACKAGE_NAME zoda-ttl24)
set(CPACK_PACKAGE_VENDOR "ZODA-TTL24 test program team")
# A placeholder address until the team has one of its own.
set(ZODA_PACKAGE_MAINTAINER "ZODA-TTL24 test program team <zoda-ttl24@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${ZODA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries, for the packages whose binaries link them (the designer plugin, the
# Python module): the dependency on them is the component dependency on runtime below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/lib")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Program and libraries")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zoda-ttl24)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"test program and components for ZODA-TTL24 USB digital I/O cards
vantrel-test tests up to eight ZODA-TTL24 cards of 24 lines each: it opens a
card, sets its direction, writes and reads data words and runs the self-
test. Without the card maker's library it works on built-in simulated cards
and shows them in a panel of their own.

This package holds the program and the shared libraries of its components,
the card controller TVantrel and the hex entry box TNibbox.")

# The libraries' folder is the dynamic loader's: its cache is renewed by the trigger.
file(WRITE "${PROJECT_BINARY_DIR}/packaging/runtime-control/triggers" "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/packaging/runtime-control/triggers")

set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "Development files")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME zoda-ttl24-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "qt6-base-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
"development files of the ZODA-TTL24 components
Headers, the CMake package ZodaTTL24 (find_package(ZodaTTL24)) and pkg-
config files for programs built on the card controller TVantrel, the
simulated cards and the hex entry box TNibbox.")

set(CPACK_COMPONENT_DESIGNER_DISPLAY_NAME "Qt Designer plugin")
set(CPACK_DEBIAN_DESIGNER_PACKAGE_NAME zoda-ttl24-designer-plugin)
set(CPACK_DEBIAN_DESIGNER_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DESIGNER_DEPENDS runtime)
set(CPACK_DEBIAN_DESIGNER_PACKAGE_ENHANCES "designer-qt6")
set(CPACK_COMPONENT_DESIGNER_DESCRIPTION
"Qt Designer plugin for the ZODA-TTL24 hex entry box
Offers TNibbox in Qt Designer's widget box (group ZODA-TTL24), with its
Hexvalue and maxlength in the property editor and its About box in the
context menu.")

set(CPACK_COMPONENT_PYTHON_DISPLAY_NAME "Python module")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zoda-ttl24)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
"Python module for ZODA-TTL24 USB digital I/O cards
Drives ZODA-TTL24 cards, or the built-in simulated cards, through the card
controller TVantrel from Python 3.")

# Every Debian package carries its copyright file and a changelog in /usr/share/doc/<package>/.
set(zoda_package_of_runtime zoda-ttl24)
set(zoda_package_of_development zoda-ttl24-dev)
set(zoda_package_of_designer zoda-ttl24-designer-plugin)
set(zoda_package_of_python python3-zoda-ttl24)
string(TIMESTAMP zoda_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
get_cmake_property(zoda_components COMPONENTS)
foreach(component IN LISTS zoda_components)
  set(package "${zoda_package_of_${component}}")
  if(NOT package)
    message(FATAL_ERROR "install component '${component}' has no Debian package: use runtime, development, designer or python")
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
