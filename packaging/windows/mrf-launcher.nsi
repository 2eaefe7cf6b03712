; The Windows installer of the launcher: installs for the current user, without administrator rights,
; under the user's local programs folder; Start menu entries for the launcher and for "Build shader
; cache"; an uninstaller registered under the user's Uninstall key. Silent install and uninstall with /S.
; The uninstaller removes what the installer put in place and nothing else: the player's configuration
; (%APPDATA%\MRFPCPort) and games stay.
;
; Built by ./dev windows-installer:
;   makensis -DVERSION=1.3.0 -DSRCDIR=<folder of mrf-launcher.exe> -DOUTFILE=<setup.exe> mrf-launcher.nsi

!ifndef VERSION | SRCDIR | OUTFILE
  !error "VERSION, SRCDIR and OUTFILE must be defined"
!endif

; A 64-bit installer for a 64-bit launcher (it also runs where only 64-bit programs run, as in a 64-bit
; Wine without its 32-bit half).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "MRF PC Port Launcher"
!define PUBLISHER "MRF PC Port maintainers"
!define MENU_FOLDER "MRF PC Port"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MRF PC Port Launcher"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; The launcher's own icon, as the Windows build packed it.
Icon "${SRCDIR}\icons\mrf-launcher.ico"
UninstallIcon "${SRCDIR}\icons\mrf-launcher.ico"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; A folder chosen in an earlier install is offered again.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "2026 ${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Launcher"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${SRCDIR}\mrf-launcher.exe"
  File "${SRCDIR}\mrf-launcher-window.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${MENU_FOLDER}"
  CreateShortCut "$SMPROGRAMS\${MENU_FOLDER}\${PRODUCT}.lnk" "$INSTDIR\mrf-launcher.exe" "" \
      "$INSTDIR\mrf-launcher.exe" 0 SW_SHOWNORMAL "" "Install, update, mod and play the Marrowfall PC port"
  CreateShortCut "$SMPROGRAMS\${MENU_FOLDER}\Build shader cache.lnk" "$INSTDIR\mrf-launcher.exe" \
      "--shader-cache" "$INSTDIR\mrf-launcher.exe" 0 SW_SHOWNORMAL "" "Build the game's shader cache"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\mrf-launcher.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; Only the files the installer wrote: a folder that holds anything else (a game the player installed
  ; there, say) stays with it.
  Delete "$INSTDIR\mrf-launcher.exe"
  Delete "$INSTDIR\mrf-launcher-window.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${MENU_FOLDER}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${MENU_FOLDER}\Build shader cache.lnk"
  RMDir "$SMPROGRAMS\${MENU_FOLDER}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
