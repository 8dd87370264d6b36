# penrova.exe's and penrova-cli.exe's Windows resources: the icon (made from Penrova's PNG pictures at
# build time), version information from the project version, and a manifest.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Every size scripts/draw-pictures renders, 16 pixels (title bar, small icons) to 256.
file(GLOB PENROVA_ICON_PICTURES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/packaging/icons/*x*/io.github.penrova.Penrova.png)
set(PENROVA_ICO ${CMAKE_BINARY_DIR}/penrova.ico)
add_custom_command(
    OUTPUT ${PENROVA_ICO}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/make-ico ${PENROVA_ICO}
            ${PENROVA_ICON_PICTURES}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make-ico ${PENROVA_ICON_PICTURES}
    COMMENT "Making penrova.ico")
# A target of its own: the programs' folders do not see this folder's commands.
add_custom_target(penrova_ico DEPENDS ${PENROVA_ICO})
# The manifest names the program's version too.
set(PENROVA_MANIFEST ${CMAKE_BINARY_DIR}/penrova.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/penrova.manifest.in ${PENROVA_MANIFEST} @ONLY)
# The same for penrova-cli.exe, with its own name and description.
foreach(rc_program IN ITEMS penrova penrova-cli)
    if(rc_program STREQUAL "penrova")
        set(rc_description "Penrova")
    else()
        set(rc_description "Penrova for the command line")
    endif()
    set(rc ${CMAKE_BINARY_DIR}/${rc_program}.rc)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/penrova.rc.in ${rc} @ONLY)
    target_sources(${rc_program} PRIVATE ${rc})
    add_dependencies(${rc_program} penrova_ico)
    # windres does not see that the script names a file made at build time.
    set_source_files_properties(${rc} PROPERTIES
        OBJECT_DEPENDS "${PENROVA_ICO};${PENROVA_MANIFEST}")
endforeach()
