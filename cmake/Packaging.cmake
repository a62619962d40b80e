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
    foreach(size 64 128)
        install(FILES ${NV_RESOURCES}/icons/nordvane-link-${size}.png DESTINATION ${NV_ICONS}/${size}x${size}/apps
                RENAME ${NV_APP_ID}.png)
    endforeach()
endif()

set(CPACK_PACKAGE_NAME nordvane-link)
set(CPACK_PACKAGE_VENDOR Nordvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "queue to machine, automatically")
set(CPACK_PACKAGE_DESCRIPTION
    "A small tray companion for the computer next to an embroidery machine. Paired with a Nordvane Cloud "
    "account, it keeps the design files of paid orders in the folder the machine reads and prints the "
    "orders' labels.")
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
    # plugins, and the SVG image plugin the screens' icons need.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
    # The spooler the labels go to, and a Secret Service for the device token.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups, gnome-keyring")
endif()
include(CPack)
