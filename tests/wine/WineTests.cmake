# The Windows test programs of a cross build run on this machine under Wine, through ctest's
# cross-compiling emulator, in a Wine prefix of their own under the build folder that the first test
# makes afresh. They use Qt's offscreen platform, so nothing shows on a screen; Wine's crash dialog is
# off, so nothing waits for an answer.

set(BREVORA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(_wine_env
  WINEPREFIX=${BREVORA_WINE_PREFIX}
  WINEDEBUG=-all
  # No offer to download Mono or Gecko into the prefix.
  WINEDLLOVERRIDES=mscoree,mshtml=)

# Qt, its plugins and the mingw run time beside the programs, as in the installed folder (symbolic
# links: Wine follows them).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll OUTPUT_VARIABLE _winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_gcc_dir ${_libstdcxx} DIRECTORY)
file(GLOB _runtime ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}/Qt6*.dll ${_libstdcxx} ${_gcc_dir}/libgcc_s_seh-1.dll ${_winpthread})
foreach(_dir ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  file(MAKE_DIRECTORY ${_dir})
  foreach(_file ${_runtime})
    get_filename_component(_name ${_file} NAME)
    file(CREATE_LINK ${_file} ${_dir}/${_name} SYMBOLIC)
  endforeach()
  foreach(_plugins platforms styles tls imageformats iconengines networkinformation)
    file(CREATE_LINK ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/${_plugins} ${_dir}/${_plugins} SYMBOLIC)
  endforeach()
  # Qt's own texts in Brazilian Portuguese, as the installed folder carries them (Debian's file).
  file(MAKE_DIRECTORY ${_dir}/translations)
  file(CREATE_LINK /usr/share/qt6/translations/qtbase_pt_BR.qm ${_dir}/translations/qtbase_pt_BR.qm SYMBOLIC)
endforeach()

# Qt's offscreen platform on Windows reads fonts from one folder only (QT_QPA_FONTDIR): the program's
# fonts, Roboto and DejaVu, gathered into one.
set(_fonts ${CMAKE_CURRENT_BINARY_DIR}/fonts)
file(MAKE_DIRECTORY ${_fonts})
file(GLOB _font_files /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-*.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf)
if(NOT _font_files)
  message(WARNING "Roboto and DejaVu fonts not found (Debian: fonts-roboto fonts-dejavu-core): widget tests will fail under Wine")
endif()
foreach(_file ${_font_files})
  get_filename_component(_name ${_file} NAME)
  file(CREATE_LINK ${_file} ${_fonts}/${_name} SYMBOLIC)
endforeach()

# Wine hands WINEQT_X variables to the program as QT_X (and drops QT_ ones).
list(APPEND TEST_ENV ${_wine_env} WINEQT_QPA_PLATFORM=offscreen WINEQT_QPA_FONTDIR=Z:${_fonts})

# A browser that writes down what it is given: Wine hands web addresses from the shell to the
# desktop's opener (xdg-open), which this one stands in for on the PATH.
set(BREVORA_WINE_BROWSER_DIR ${CMAKE_CURRENT_BINARY_DIR}/wine-browser)
file(MAKE_DIRECTORY ${BREVORA_WINE_BROWSER_DIR})
file(COPY ${CMAKE_CURRENT_SOURCE_DIR}/wine/xdg-open DESTINATION ${BREVORA_WINE_BROWSER_DIR}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The prefix's drive C: gets a volume serial of the test run's choosing, which the tests expect back.
set(BREVORA_WINE_VOLUME_SERIAL 5eb1a2c3)
add_test(NAME wine_prefix COMMAND ${CMAKE_COMMAND} -E env ${_wine_env}
         sh ${CMAKE_CURRENT_SOURCE_DIR}/wine/make-prefix.sh ${BREVORA_WINE} ${BREVORA_WINE_PREFIX} ${BREVORA_WINE_VOLUME_SERIAL})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300 LABELS wine)
# Ends what still runs in the prefix (Wine's own services); nothing running is no failure.
add_test(NAME wine_stop COMMAND ${CMAKE_COMMAND} -E env ${_wine_env} sh -c "wineserver -k 2>/dev/null || true")
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS wine)

# What every test program under Wine needs.
function(brevora_wine_test name)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_SOURCE_DIR}/wine/run-test.sh;${BREVORA_WINE}")
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
    ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${BREVORA_WINE_BROWSER_DIR};DISPLAY=unset:")
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    BREVORA_BROWSER_CALLS=${CMAKE_CURRENT_BINARY_DIR}/output/browser-calls-${name}.txt
    BREVORA_TEST_VOLUME_SERIAL=${BREVORA_WINE_VOLUME_SERIAL})
endfunction()

# The same, for a test that needs real windows: on a private X display of its own.
function(brevora_wine_test_with_display name)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_SOURCE_DIR}/wine/with-display.sh;${CMAKE_CURRENT_SOURCE_DIR}/wine/run-test.sh;${BREVORA_WINE}")
endfunction()

# End to end, on a private X display with icewm: the runnable folder and the installer that
# scripts/build-windows.sh made, against the Linux stand-in. Screenshots go to tests/output/wine/.
set(BREVORA_WINDOWS_PACKAGE_DIR "" CACHE PATH "A build folder of scripts/build-windows.sh, for the Wine end-to-end tests")
set(BREVORA_HOST_STANDIN "" CACHE FILEPATH "The Linux brevora-standin, for the Wine end-to-end tests")
set(BREVORA_WINDOWS_SIGNING_AUTHORITY "" CACHE FILEPATH "The authority of the test certificate the package was signed with")
if(BREVORA_WINDOWS_PACKAGE_DIR AND BREVORA_HOST_STANDIN)
  set(_e2e_output ${CMAKE_CURRENT_BINARY_DIR}/output/wine)
  add_test(NAME wine_smoke COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/smoke.sh
           ${BREVORA_WINDOWS_PACKAGE_DIR}/Brevora ${BREVORA_HOST_STANDIN} ${_e2e_output})
  # The update path needs the same build's installer at a higher version (test-windows.sh makes it).
  set(BREVORA_WINDOWS_NEXT_VERSION "2.0.0.1" CACHE STRING "The version of the newer installer of the Wine update test")
  add_test(NAME wine_installer COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/installer.sh
           ${BREVORA_WINDOWS_PACKAGE_DIR}/Brevora-${PROJECT_VERSION}-setup.exe
           ${BREVORA_WINDOWS_PACKAGE_DIR}/Brevora-${BREVORA_WINDOWS_NEXT_VERSION}-setup.exe ${BREVORA_HOST_STANDIN} ${_e2e_output}
           ${BREVORA_WINDOWS_SIGNING_AUTHORITY})
  add_test(NAME wine_msi COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/msi.sh
           ${BREVORA_WINDOWS_PACKAGE_DIR}/Brevora-${PROJECT_VERSION}.msi ${BREVORA_HOST_STANDIN} ${_e2e_output}
           ${BREVORA_WINDOWS_PACKAGE_DIR}/Brevora-${PROJECT_VERSION}-setup.exe)
  # Machine-wide defaults given to msiexec: the file they are written to, and a user's first start
  # with them (the preset entity, the focus in LOGIN).
  add_test(NAME wine_machine_config COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/machine-config.sh
           ${BREVORA_WINDOWS_PACKAGE_DIR}/Brevora-${PROJECT_VERSION}.msi ${BREVORA_HOST_STANDIN} ${_e2e_output})
  add_test(NAME wine_machine_config_first_start COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/machine-config.sh
           ${BREVORA_WINDOWS_PACKAGE_DIR}/Brevora-${PROJECT_VERSION}.msi ${BREVORA_HOST_STANDIN} ${_e2e_output} first-start)
  # Windows' network list as the folder deploys it: with a network the first check comes; without one
  # no box.
  add_test(NAME wine_network COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/network.sh
           ${BREVORA_WINDOWS_PACKAGE_DIR}/Brevora ${BREVORA_HOST_STANDIN} ${_e2e_output})
  set_tests_properties(wine_network PROPERTIES SKIP_RETURN_CODE 77)
  # The program with https and wss addresses, with the runnable folder's DLLs and plugins.
  add_test(NAME wine_tls COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/tls.sh
           ${BREVORA_WINDOWS_PACKAGE_DIR}/Brevora $<TARGET_FILE:Brevora-tls> ${BREVORA_HOST_STANDIN} ${_e2e_output})
  # The signatures of the signed files, when the package was signed with a test authority.
  if(BREVORA_WINDOWS_SIGNING_AUTHORITY)
    add_test(NAME windows_signatures COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/signatures.sh ${BREVORA_WINDOWS_SIGNING_AUTHORITY}
             ${BREVORA_WINDOWS_PACKAGE_DIR}/Brevora/Brevora.exe ${BREVORA_WINDOWS_PACKAGE_DIR}/Brevora-${PROJECT_VERSION}-setup.exe
             ${BREVORA_WINDOWS_PACKAGE_DIR}/Brevora-${PROJECT_VERSION}.msi)
    set_tests_properties(windows_signatures PROPERTIES LABELS windows-package TIMEOUT 120)
  endif()
  # The stand-in listens on its fixed ports: one at a time.
  set_tests_properties(wine_smoke wine_installer wine_tls wine_msi wine_network wine_machine_config
                     wine_machine_config_first_start PROPERTIES LABELS wine-e2e TIMEOUT 600 RUN_SERIAL TRUE)
endif()
