; The Windows installer of rpq: rpq.exe and rpq-window.exe, for the current user (the default) or
; for every user of the machine (/AllUsers), with a Start menu entry, the .rpq association ("Open
; with rpq" opens the pack browser) and an uninstaller that removes every file and registry key
; written here. makensis -DVERSION=... -DSTAGE_DIR=... -DICON=... -DOUTFILE=... rpq-setup.nsi
; (scripts/windows_installer.sh)
Unicode true
; A 64-bit installer, as the programs are: it runs where 32-bit programs cannot (a Wine without
; its 32-bit half).
Target amd64-unicode
!ifndef VERSION
  !error "VERSION is not defined"
!endif

!define PRODUCT "rpq"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\rpq"
!define PROG_ID "rpq.pack"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_INSTALLMODE_INSTDIR "rpq"
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh

Name "rpq ${VERSION}"
OutFile "${OUTFILE}"
SetCompressor /SOLID lzma

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "rpq"
  SetOutPath "$INSTDIR"
  File "${STAGE_DIR}/rpq.exe"
  File "${STAGE_DIR}/rpq-window.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\rpq"
  CreateShortcut "$SMPROGRAMS\rpq\Extract Insert Tool.lnk" "$INSTDIR\rpq-window.exe"

  ; The association, in the classes of the install mode (SHCTX: HKCU or HKLM).
  WriteRegStr SHCTX "Software\Classes\.rpq" "" "${PROG_ID}"
  WriteRegStr SHCTX "Software\Classes\${PROG_ID}" "" "rpq resource pack"
  WriteRegStr SHCTX "Software\Classes\${PROG_ID}\DefaultIcon" "" "$INSTDIR\rpq-window.exe,0"
  WriteRegStr SHCTX "Software\Classes\${PROG_ID}\shell" "" "open"
  WriteRegStr SHCTX "Software\Classes\${PROG_ID}\shell\open" "" "Open with rpq"
  WriteRegStr SHCTX "Software\Classes\${PROG_ID}\shell\open\command" "" '"$INSTDIR\rpq-window.exe" "%1"'

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "rpq ${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "rpq"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\rpq-window.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\rpq.exe"
  Delete "$INSTDIR\rpq-window.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\rpq\Extract Insert Tool.lnk"
  RMDir "$SMPROGRAMS\rpq"
  ; The association only while it is still ours.
  ReadRegStr $0 SHCTX "Software\Classes\.rpq" ""
  StrCmp $0 "${PROG_ID}" 0 +2
    DeleteRegKey SHCTX "Software\Classes\.rpq"
  DeleteRegKey SHCTX "Software\Classes\${PROG_ID}"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
