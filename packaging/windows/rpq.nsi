; The Windows installer of rpq, rpq-setup-VERSION.exe: rpq.exe and rpq-window.exe (with the README
; and the licence) for the current user (the default: %LOCALAPPDATA%\Programs\rpq, keys under HKCU)
; or for every user (/ALLUSERS, from an administrator: Program Files, keys under HKLM); a Start menu
; entry for rpq-window; the .rpq association (the ProgID rpq.pack, whose "Open with rpq" opens the
; pack in the browser); an entry in Add/Remove Programs; and uninstall.exe, which takes away every
; file and key written here. CMake builds it (packaging/windows/CMakeLists.txt):
;
;   makensis -DVERSION=x.y.z -DSTAGE=folder -DICON=rpq.ico -DOUTFILE=rpq-setup-x.y.z.exe rpq.nsi
;
; where the folder holds rpq.exe, rpq-window.exe, README.md and LICENSE.txt. Silent use:
;   rpq-setup-x.y.z.exe /S [/ALLUSERS] [/D=folder]      (/D last, unquoted)
;   uninstall.exe /S
; The settings rpq-window keeps under HKCU\Software\rpq are the user's and stay.

Unicode true
; rpq.exe is a 64-bit program: a 64-bit installer sees the 64-bit registry and Program Files.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PROGID "rpq.pack"
!define CLASSES "Software\Classes"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\rpq"
!define PUBLISHER "The rpq developers"
!define SUMMARY "extract and rebuild .rpq resource packs"
; SHCNE_ASSOCCHANGED: Explorer reads the associations again.
!define NOTIFY_ASSOCIATIONS "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"
; What Windows answers when a program needs an administrator (ERROR_ELEVATION_REQUIRED).
!define EXIT_NEEDS_ADMIN 740

Name "rpq ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "rpq ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "rpq"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "rpq ${VERSION} setup"
VIAddVersionKey CompanyName "${PUBLISHER}"
VIAddVersionKey LegalCopyright "MIT licence"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\rpq-window.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Open rpq"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Every user's install writes to Program Files and HKLM, which only an administrator may.
!macro REQUIRE_ADMIN
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP|MB_OK "Installing or removing rpq for every user needs an administrator: \
        run this program from an administrator's command prompt." /SD IDOK
    SetErrorLevel ${EXIT_NEEDS_ADMIN}
    Quit
  ${EndIf}
!macroend

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ALLUSERS" $1
  ${IfNot} ${Errors}
    !insertmacro REQUIRE_ADMIN
    SetShellVarContext all
    ; $INSTDIR is already set when /D gave a folder.
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$PROGRAMFILES64\rpq"
    ${EndIf}
  ${Else}
    SetShellVarContext current
    ${If} $INSTDIR == ""
      ; FOLDERID_UserProgramFiles, %LOCALAPPDATA%\Programs, which older systems do not name.
      GetKnownFolderPath $INSTDIR {5CD7AEE2-2219-4A67-B85D-6C9CE15660CB}
      ${If} $INSTDIR == ""
        StrCpy $INSTDIR "$LOCALAPPDATA\Programs"
      ${EndIf}
      StrCpy $INSTDIR "$INSTDIR\rpq"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "rpq"
  SetOutPath "$INSTDIR"
  File "${STAGE}\rpq.exe"
  File "${STAGE}\rpq-window.exe"
  File "${STAGE}\README.md"
  File "${STAGE}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\rpq.lnk" "$INSTDIR\rpq-window.exe" "" "$INSTDIR\rpq-window.exe" 0 \
      SW_SHOWNORMAL "" "${SUMMARY}"

  ; The association: .rpq names the ProgID, whose open verb gives the pack to the browser.
  WriteRegStr SHCTX "${CLASSES}\.rpq" "" "${PROGID}"
  WriteRegStr SHCTX "${CLASSES}\.rpq\OpenWithProgids" "${PROGID}" ""
  WriteRegStr SHCTX "${CLASSES}\${PROGID}" "" "rpq resource pack"
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\DefaultIcon" "" '"$INSTDIR\rpq-window.exe",0'
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell" "" "open"
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\open" "" "Open with rpq"
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\rpq-window.exe" "%1"'
  System::Call '${NOTIFY_ASSOCIATIONS}'

  ; Add/Remove Programs.
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayName" "rpq"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINST_KEY}" "Comments" "${SUMMARY}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayIcon" '"$INSTDIR\rpq-window.exe",0'
  WriteRegStr SHCTX "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

; The uninstaller removes the install its folder belongs to: every user's when HKLM's entry names
; that folder, the current user's otherwise.
Function un.onInit
  ReadRegStr $0 HKLM "${UNINST_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 == $INSTDIR
    !insertmacro REQUIRE_ADMIN
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\rpq.exe"
  Delete "$INSTDIR\rpq-window.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files the user put there stay, and so does their folder.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\rpq.lnk"

  DeleteRegKey SHCTX "${CLASSES}\${PROGID}"
  DeleteRegValue SHCTX "${CLASSES}\.rpq\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifnosubkeys /ifnovalues SHCTX "${CLASSES}\.rpq\OpenWithProgids"
  ; .rpq keeps what another program wrote there since.
  ReadRegStr $0 SHCTX "${CLASSES}\.rpq" ""
  ${If} $0 == "${PROGID}"
    DeleteRegValue SHCTX "${CLASSES}\.rpq" ""
  ${EndIf}
  DeleteRegKey /ifnosubkeys /ifnovalues SHCTX "${CLASSES}\.rpq"
  System::Call '${NOTIFY_ASSOCIATIONS}'

  DeleteRegKey SHCTX "${UNINST_KEY}"
SectionEnd
