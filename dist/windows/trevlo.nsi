; The Windows installer, made by scripts/build-windows.sh with
;   makensis -DVERSION=<a.b.c.d> -DSTAGE=<folder with the files> -DOUTFILE=<installer.exe> trevlo.nsi
; A per-user install: no administrator rights, the program in the user's own Programs folder,
; the .syx association in the user's own classes.
; A 64-bit installer for the 64-bit program (and the one Wine here can run).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

Name "Trevlo"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Trevlo"
InstallDirRegKey HKCU "Software\Harvik\Tolmar's Trevlo\Install" "Folder"
LicenseData "${STAGE}\LICENSE.txt"

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "Trevlo"
VIAddVersionKey "CompanyName" "Harvik"
VIAddVersionKey "FileDescription" "Trevlo installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "GNU General Public License, version 3 or later"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Trevlo"
!define SHCNE_ASSOCCHANGED 0x08000000

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Trevlo"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "Software\Harvik\Tolmar's Trevlo\Install" "Folder" "$INSTDIR"

  CreateShortcut "$SMPROGRAMS\Trevlo.lnk" "$INSTDIR\trevlo.exe"

  ; .syx files open in Trevlo.
  WriteRegStr HKCU "Software\Classes\.syx" "" "Trevlo.syx"
  WriteRegStr HKCU "Software\Classes\Trevlo.syx" "" "MIDI System Exclusive data"
  WriteRegStr HKCU "Software\Classes\Trevlo.syx\DefaultIcon" "" "$INSTDIR\trevlo.exe,0"
  WriteRegStr HKCU "Software\Classes\Trevlo.syx\shell\open\command" "" '"$INSTDIR\trevlo.exe" "%1"'
  ; MIDI files belong to the players: Trevlo is offered under "Open with", never their default.
  WriteRegStr HKCU "Software\Classes\Trevlo.mid" "" "Standard MIDI File"
  WriteRegStr HKCU "Software\Classes\Trevlo.mid\DefaultIcon" "" "$INSTDIR\trevlo.exe,0"
  WriteRegStr HKCU "Software\Classes\Trevlo.mid\shell\open\command" "" '"$INSTDIR\trevlo.exe" "%1"'
  WriteRegStr HKCU "Software\Classes\.mid\OpenWithProgids" "Trevlo.mid" ""
  WriteRegStr HKCU "Software\Classes\.midi\OpenWithProgids" "Trevlo.mid" ""
  System::Call 'shell32::SHChangeNotify(i ${SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Trevlo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Harvik"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\trevlo.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Trevlo.lnk"
  ; The association goes only while it is still ours: another program may have taken .syx.
  ReadRegStr $0 HKCU "Software\Classes\.syx" ""
  StrCmp $0 "Trevlo.syx" 0 +2
    DeleteRegKey HKCU "Software\Classes\.syx"
  DeleteRegKey HKCU "Software\Classes\Trevlo.syx"
  DeleteRegValue HKCU "Software\Classes\.mid\OpenWithProgids" "Trevlo.mid"
  DeleteRegValue HKCU "Software\Classes\.midi\OpenWithProgids" "Trevlo.mid"
  DeleteRegKey HKCU "Software\Classes\Trevlo.mid"
  System::Call 'shell32::SHChangeNotify(i ${SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The user's settings (window placement, devices) stay, as after any uninstall.
  DeleteRegKey HKCU "Software\Harvik\Tolmar's Trevlo\Install"
  RMDir /r "$INSTDIR"
SectionEnd
