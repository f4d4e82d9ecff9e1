# The Linux package: desktop integration files (packaging/linux) and a Debian package made by CPack
# (`cpack` in a build directory, or the `package` target). The package's install prefix is /usr;
# the program finds its web-process extension relative to its own location, so any prefix works.

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(SHELL_HOMEPAGE_URL "https://learn.quillmere.com/" CACHE STRING
    "The product's web page, shown by software centres (not the address the program loads)")
set(SHELL_SCREENSHOT_URL "${SHELL_HOMEPAGE_URL}desktop/osterlin.png" CACHE STRING
    "Where software centres fetch the product's screenshot (docs/demo.png, published)")
set(SHELL_PACKAGE_MAINTAINER "Quillmere Desktop Team <desktop@quillmere.com>" CACHE STRING
    "The Debian package's maintainer")
# The release this version was published in; AppStream and the Debian changelog carry it.
set(SHELL_RELEASE_DATE "2026-12-15")
set(SHELL_RELEASE_DATE_RFC2822 "Tue, 15 Dec 2026 00:00:00 +0000")
string(SUBSTRING "${SHELL_RELEASE_DATE}" 0 4 SHELL_RELEASE_YEAR)
set(SHELL_ICON_SIZES 16 22 24 32 48 64 128 256 512)

# The shell names its X11 windows' class (WM_CLASS, instance and class alike) after the package
# name; the launcher entry's StartupWMClass must be that class, or docks and task bars do not tie
# the window to its launcher.
set(SHELL_WM_CLASS "${SHELL_PACKAGE_NAME}")

add_subdirectory(${PROJECT_SOURCE_DIR}/packaging/linux ${CMAKE_BINARY_DIR}/packaging/linux)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${SHELL_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${SHELL_VERSION})
set(CPACK_PACKAGE_VENDOR ${SHELL_AUTHORS})
set(CPACK_PACKAGE_CONTACT ${SHELL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop application of the ${SHELL_AUTHORS} learning hub")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SHELL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${SHELL_HOMEPAGE_URL})
# The long description, below the summary line; Debian asks for lines under 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${SHELL_PRODUCT_NAME} opens the ${SHELL_AUTHORS} learning hub in a window of its own, with a
native window and menu bar around it. The hub's web application is loaded only
from its secure address, and the page reaches the desktop only through a
guarded bridge that grants it nothing on its own.")
# Dependencies: the shared libraries the program and its extension link, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
