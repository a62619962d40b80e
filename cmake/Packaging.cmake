# What `cmake --install` puts beside the program (desktop entry and icons), the macOS application
# bundle, and the packages `cpack` makes (a Debian package; a disk image on macOS).
include(GNUInstallDirs)

set(NV_PRODUCT_NAME "Nordvane Link")
set(NV_RESOURCES ${PROJECT_SOURCE_DIR}/resources)
set(NV_PACKAGE_MAINTAINER "Nordvane <support@nordvane.com>" CACHE STRING "Maintainer named in the packages")

if(APPLE)
    # The Dock icon and the standard application menu stay unless the bundle is built as a
    # menu-bar-only program.
    option(NV_MACOS_MENU_BAR_ONLY "Mark the macOS bundle LSUIElement (no Dock icon, no application menu)" OFF)
    if(NV_MACOS_MENU_BAR_ONLY)
        set(NV_MACOS_UI_ELEMENT true)
    else()
        set(NV_MACOS_UI_ELEMENT false)
    endif()
    set(NV_BUNDLE_EXECUTABLE "${NV_PRODUCT_NAME}")
    configure_file(${NV_RESOURCES}/macos/Info.plist.in ${CMAKE_CURRENT_BINARY_DIR}/Info.plist @ONLY)
    set(NV_TRAY_IMAGES ${NV_RESOURCES}/macos/trayTemplate.png ${NV_RESOURCES}/macos/trayTemplate@2x.png)
    target_sources(nordvane-link PRIVATE ${NV_TRAY_IMAGES})
    set_source_files_properties(${NV_TRAY_IMAGES} TARGET_DIRECTORY nordvane-link
                                PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
    set_target_properties(nordvane-link PROPERTIES
        MACOSX_BUNDLE TRUE
        OUTPUT_NAME "${NV_BUNDLE_EXECUTABLE}"
        MACOSX_BUNDLE_INFO_PLIST ${CMAKE_CURRENT_BINARY_DIR}/Info.plist)
else()
    configure_file(${NV_RESOURCES}/app.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/${NV_APP_ID}.desktop @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${NV_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    set(NV_ICONS ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
    install(FILES ${NV_RESOURCES}/icons/nordvane-link.svg DESTINATION ${NV_ICONS}/scalable/apps
            RENAME ${NV_APP_ID}.svg)
    foreach(size 16 24 32 48 64 128 256)
        install(FILES ${NV_RESOURCES}/icons/nordvane-link-${size}.png DESTINATION ${NV_ICONS}/${size}x${size}/apps
                RENAME ${NV_APP_ID}.png)
    endforeach()

    # The release: its date (seconds since the epoch, UTC) dates the metainfo and the changelog alike.
    set(NV_RELEASE_TIME 1797465600)
    set(NV_BUILD_TIME "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} ${NV_RELEASE_TIME})
    string(TIMESTAMP NV_RELEASE_DATE "%Y-%m-%d" UTC)
    string(TIMESTAMP NV_RELEASE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${NV_BUILD_TIME}")

    # Software centres find the program by its metainfo, which points at the desktop entry.
    configure_file(${NV_RESOURCES}/app.metainfo.xml.in ${CMAKE_CURRENT_BINARY_DIR}/${NV_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${NV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    # The copyright, the changelog and the manual page as Debian keeps them: machine-readable, and compressed the same way
    # on every build (gzip -9n leaves the name and the time out).
    set(NV_DOCS ${CMAKE_INSTALL_DATADIR}/doc/nordvane-link)
    configure_file(${NV_RESOURCES}/debian/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
    configure_file(${NV_RESOURCES}/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
    execute_process(COMMAND gzip -9n --stdout ${CMAKE_CURRENT_BINARY_DIR}/changelog
                    OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
            DESTINATION ${NV_DOCS})
    configure_file(${NV_RESOURCES}/nordvane-link.1.in ${CMAKE_CURRENT_BINARY_DIR}/nordvane-link.1 @ONLY)
    execute_process(COMMAND gzip -9n --stdout ${CMAKE_CURRENT_BINARY_DIR}/nordvane-link.1
                    OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/nordvane-link.1.gz COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/nordvane-link.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

    # The systemd user unit that runs the program without a window. Its ExecStart names the installed
    # program, so it is written when installing: `cmake --install --prefix` and cpack's /usr choose the
    # prefix only then. lib/systemd/user is where systemd looks under /usr and /usr/local.
    if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
        set(NV_INSTALLED_BINDIR_CODE "${CMAKE_INSTALL_BINDIR}")
    else()
        set(NV_INSTALLED_BINDIR_CODE "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
    endif()
    install(CODE "set(NV_PRODUCT_NAME \"${NV_PRODUCT_NAME}\")
        set(NV_INSTALLED_BINDIR \"${NV_INSTALLED_BINDIR_CODE}\")
        configure_file(\"${NV_RESOURCES}/nordvane-link.service.in\"
                       \"${CMAKE_CURRENT_BINARY_DIR}/nordvane-link.service\" @ONLY)")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/nordvane-link.service DESTINATION lib/systemd/user)
endif()

set(CPACK_PACKAGE_NAME nordvane-link)
set(CPACK_PACKAGE_VENDOR Nordvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "queue to machine, automatically")
# Lines of at most 80 characters, as Debian's package descriptions are shown.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A small tray companion for the computer next to an embroidery machine.\n"
    "Paired with a Nordvane Cloud account, it keeps the design files of paid\n"
    "orders in the folder the machine reads and prints the orders' labels.")
set(CPACK_STRIP_FILES ON)
if(APPLE)
    set(CPACK_GENERATOR DragNDrop)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Qt's plugins are loaded at run time, so the library scan does not see them: the window system
    # plugins, and the SVG image plugin the screens' icons need. libcurl (found by the scan) only
    # recommends the system's certificate store, without which HTTPS to the cloud cannot be verified.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, ca-certificates")
    # The spooler the labels go to, and a Secret Service for the device token.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups, gnome-keyring")
    # A package's program must not replace itself under the package manager.
    set(CPACK_NV_PACKAGE_MANAGED ${NV_PACKAGE_MANAGED})
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageManaged.cmake)
endif()
include(CPack)
