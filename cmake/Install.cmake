# What `cmake --install` puts on a Linux system (the Debian package is built from it):
#   bin/quillfen                     a link to the executable, which starts the shell
#   lib/quillfen/                    the executable, its GTK module and, beside the module, the
#                                    folder of the engine's page-process extension: the executable
#                                    loads the module from its own folder and the module loads the
#                                    extension from its own, so the three stay together
#   share/applications/              the desktop entry, which also registers the quillfen scheme
#   share/icons/hicolor/NxN/apps/    the application icon, 16 to 512 pixels
#   share/metainfo/                  the AppStream description
#   share/man/man1/quillfen.1        the manual page
# The texts take the identity from config/shell.json, so they never disagree with the shell.
include(GNUInstallDirs)

set(QUILLFEN_INSTALL_APPDIR "lib/quillfen" CACHE STRING
  "Folder, under the prefix, of the executable with its GTK module and extension folder")

file(READ ${PROJECT_SOURCE_DIR}/config/shell.json qf_install_json)
string(JSON QF_DISPLAY_NAME GET "${qf_install_json}" displayName)
string(JSON QF_VERSION GET "${qf_install_json}" version)
string(JSON QF_IDENTIFIER GET "${qf_install_json}" identifier)
string(JSON QF_PUBLISHER GET "${qf_install_json}" package authors)
# The package build sets SOURCE_DATE_EPOCH from its changelog, which makes the date reproducible.
string(TIMESTAMP QF_RELEASE_DATE "%Y-%m-%d" UTC)

set(qf_packaging ${PROJECT_SOURCE_DIR}/packaging/linux)
set(qf_install_out ${PROJECT_BINARY_DIR}/install)
configure_file(${qf_packaging}/pro.quillfen.desktop.desktop.in ${qf_install_out}/${QF_IDENTIFIER}.desktop @ONLY)
configure_file(${qf_packaging}/pro.quillfen.desktop.metainfo.xml.in
  ${qf_install_out}/${QF_IDENTIFIER}.metainfo.xml @ONLY)
configure_file(${qf_packaging}/quillfen.1.in ${qf_install_out}/quillfen.1 @ONLY)

install(TARGETS quillfen RUNTIME DESTINATION ${QUILLFEN_INSTALL_APPDIR})
install(TARGETS quillfen-gtk LIBRARY DESTINATION ${QUILLFEN_INSTALL_APPDIR})
install(TARGETS quillfen-navigation-guard LIBRARY DESTINATION ${QUILLFEN_INSTALL_APPDIR}/quillfen-web-extensions)
# A relative link, so that the tree can be staged under DESTDIR and moved.
file(RELATIVE_PATH qf_link_target /${CMAKE_INSTALL_BINDIR} /${QUILLFEN_INSTALL_APPDIR}/quillfen)
install(CODE "
  set(qf_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${qf_bin}\")
  file(REMOVE \"\${qf_bin}/quillfen\")
  file(CREATE_LINK \"${qf_link_target}\" \"\${qf_bin}/quillfen\" SYMBOLIC)
  message(STATUS \"Installing: \${qf_bin}/quillfen -> ${qf_link_target}\")
")

install(FILES ${qf_install_out}/${QF_IDENTIFIER}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${qf_install_out}/${QF_IDENTIFIER}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${qf_install_out}/quillfen.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(side 16 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/hicolor/${side}x${side}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps RENAME ${QF_IDENTIFIER}.png)
endforeach()
