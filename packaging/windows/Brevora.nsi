; Installer of Brevora. It installs for the current user, without administrator rights, so that
; config.ini and Brevora.log beside the executable stay writable for the program. /S installs (and
; the uninstaller uninstalls) without asking anything.
;
; Installing over an older version is the update path: the running copy is ended, the files are
; replaced, config.ini stays, the one Apps entry takes the new version, and a silent update starts
; the program again.
;
; scripts/build-windows.sh builds it and defines: VERSION (2.0.0.0), APP_FOLDER (the runnable folder),
; UNINSTALL_LIST (the Delete/RMDir lines for that folder's files), ICON, PICTURE (the welcome and
; finish pages' bitmap), END_RUNNING (the helper that ends running copies), PLUGINS (NSIS's plug-ins,
; signed with the rest when signing), OUT_FILE, and, to sign, SIGN_COMMAND (run on the uninstaller and
; on the setup, the file's name after it).

Unicode true
Target amd64-unicode
!ifdef PLUGINS
!addplugindir /amd64-unicode "${PLUGINS}"
!endif
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define APP_NAME "Brevora"
!define APP_EXE "Brevora.exe"
!define UNINSTALLER "Desinstalar.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brevora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PUBLISHER "Equipe Brevora"
!define ADDRESS "https://brevora.example/"

!ifdef SIGN_COMMAND
!uninstfinalize '${SIGN_COMMAND} "%1"' = 0
!finalize '${SIGN_COMMAND} "%1"' = 0
!endif

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEFINISHPAGE_BITMAP "${PICTURE}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${PICTURE}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

!pragma warning disable 9100 ; no copyright line in the version record
VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileDescription" "Instalador do ${APP_NAME}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductVersion" "${VERSION}"

; A running copy holds its files open: it is ended first (it saves nothing at exit). Only this user's
; copy started from this folder: a portable copy elsewhere and other users' copies go on. $0 is 1
; when a copy was ended.
!macro EndRunningCopy
  InitPluginsDir
  File "/oname=$PLUGINSDIR\end-running.exe" "${END_RUNNING}"
  nsExec::Exec '"$PLUGINSDIR\end-running.exe" "$INSTDIR\${APP_EXE}" --this-user'
  Pop $0
!macroend

Var WasRunning

; One install per machine: where the per-machine package (the MSI) installed Brevora, every user
; already has it at login, and a second copy of one's own would fight it over the one running
; instance. The MSI's own value says so, and so does Windows Installer's record of its upgrade code
; (which an older MSI, without that value, left too).
!define MACHINE_KEY "Software\Brevora"
!define MSI_UPGRADE_CODE_KEY "Software\Classes\Installer\UpgradeCodes\7DD69042CD55A3946BF2D8735A49B76A"
Function RefuseBesideMachineInstall
  SetRegView 64
  ReadRegStr $0 HKLM "${MACHINE_KEY}" "InstallLocation"
  EnumRegValue $1 HKLM "${MSI_UPGRADE_CODE_KEY}" 0
  SetRegView lastused
  ${If} $0 != ""
  ${OrIf} $1 != ""
    MessageBox MB_OK|MB_ICONINFORMATION "O ${APP_NAME} já está instalado para todos os usuários deste computador e é atualizado pelo administrador. Nada foi instalado." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  Call RefuseBesideMachineInstall
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Brevora"
  !insertmacro EndRunningCopy
  StrCpy $WasRunning $0
  SetOutPath "$INSTDIR"
  File /r "${APP_FOLDER}/*"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0
  WriteRegStr HKCU "${RUN_KEY}" "${APP_NAME}" '"$INSTDIR\${APP_EXE}"'

  ; The entry of "Apps" (and "Programs and Features") for this user.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${ADDRESS}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${APP_EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; A silent update puts the program back as it found it; the wizard's finish page offers to start it.
  ${If} ${Silent}
  ${AndIf} $WasRunning == 1
    Exec '"$INSTDIR\${APP_EXE}"'
  ${EndIf}
SectionEnd

Section "Uninstall"
  !insertmacro EndRunningCopy
  ; Exactly the installed files: the user's config.ini stays, and with it the folder.
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\Brevora.log"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${APP_NAME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
