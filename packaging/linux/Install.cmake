# Installation on Linux: the program, its menu and autostart entries, the icon in the hicolor theme,
# AppStream metadata, a manual page and the package documents; CPack makes a Debian package of the same
# rules (scripts/build-deb.sh). Configure with -DCMAKE_INSTALL_PREFIX=/usr for a system-wide install,
# so that the autostart entry lands in /etc/xdg/autostart.
if(NOT (UNIX AND NOT APPLE))
  return()
endif()

include(GNUInstallDirs)

set(BREVORA_APP_ID "br.com.brevora.Brevora")
set(_linux ${CMAKE_CURRENT_LIST_DIR})
set(_generated ${CMAKE_CURRENT_BINARY_DIR}/packaging)
set(_doc ${CMAKE_INSTALL_DATADIR}/doc/brevora)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS Brevora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_linux}/${BREVORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_linux}/autostart.desktop DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart
        RENAME ${BREVORA_APP_ID}.desktop)
install(FILES ${_linux}/${BREVORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_linux}/copyright DESTINATION ${_doc})
install(FILES ${CMAKE_SOURCE_DIR}/resources/clipboard.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${BREVORA_APP_ID}.svg)

# The changelog and the manual page go compressed as Debian wants them: gzip -9, no name or time stamp.
set(_compressed)
foreach(_pair "changelog;changelog.gz" "Brevora.1;Brevora.1.gz")
  list(GET _pair 0 _in)
  list(GET _pair 1 _out)
  add_custom_command(OUTPUT ${_generated}/${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_generated}
    COMMAND gzip -9n -c ${_linux}/${_in} > ${_generated}/${_out}
    DEPENDS ${_linux}/${_in} VERBATIM)
  list(APPEND _compressed ${_generated}/${_out})
endforeach()
install(FILES ${_generated}/changelog.gz DESTINATION ${_doc})
install(FILES ${_generated}/Brevora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The icon at the theme's fixed sizes, drawn from the same SVG as the tray icon.
set(_icons)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  foreach(_size 16 22 24 32 48 64 128 256 512)
    set(_png ${_generated}/icons/${_size}x${_size}/${BREVORA_APP_ID}.png)
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_generated}/icons/${_size}x${_size}
      COMMAND ${RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png} ${CMAKE_SOURCE_DIR}/resources/clipboard.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/resources/clipboard.svg VERBATIM)
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
    list(APPEND _icons ${_png})
  endforeach()
else()
  message(WARNING "rsvg-convert (librsvg2-bin) not found: only the scalable icon will be installed")
endif()
add_custom_target(brevora_desktop_files ALL DEPENDS ${_compressed} ${_icons})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevora)
set(CPACK_PACKAGE_VENDOR "Equipe Brevora")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Equipe Brevora <suporte@brevora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "notificador de documentos do protocolo na área de notificação")
# The extended description as Debian shows it: lines under 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "O Brevora fica na área de notificação (bandeja do sistema) e avisa o usuário"
  "do sistema de protocolo de documentos do município quando há documentos novos"
  "na sua caixa de entrada: o ícone mostra a quantidade e uma pequena janela"
  "acima da barra de tarefas leva, com um clique, à aplicação web."
  "Uma só execução por sessão; inicia com a sessão do usuário. As configurações"
  "ficam em ~/.config/Brevora.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts (network errors, the text fields' menus) in Brazilian Portuguese; the libraries come
# from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
# The configuration window is drawn in Roboto; GNOME shows tray icons only with the AppIndicator extension.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-roboto")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")
configure_file(${_linux}/conffiles.in ${_generated}/conffiles @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_generated}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
