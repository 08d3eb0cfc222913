; The Windows installer of the shell: per user, no administrator rights, 64-bit.
; scripts/package-windows.sh builds it with makensis and passes these defines:
;   QF_BIN            build/windows/bin (quillfen.exe, WebView2Loader.dll)
;   QF_HELPER         qf-setup-helper.exe (packaging/windows/setup_helper.cpp)
;   QF_DEFINES        the include generated from the shell's own constants (scheme keys, mutex)
;   QF_ICON, QF_TOAST_ICON   icons/icon.ico, the 256-pixel PNG of the hicolor set
;   QF_DISPLAY_NAME, QF_VERSION, QF_IDENTIFIER, QF_PUBLISHER   from config/shell.json
;   QF_WEBVIEW2_BOOTSTRAPPER_URL   where the WebView2 runtime's bootstrapper is fetched from
;                     (https; plain http only from loopback, which the script checks)
;   QF_WEBVIEW2_SKIP_SIGNATURE_CHECK   (tests only, loopback addresses only) runs the fetched
;                     bootstrapper without checking that Microsoft signed it
;   QF_OUTFILE        the installer's path
; Exit codes of a silent run (/S): 0 installed; 2 stopped by the user or the script; 3 the WebView2
; runtime could not be fetched, was not signed by Microsoft, or could not be installed; 4 the shell
; kept running.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "${QF_DEFINES}"

!define QF_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${QF_IDENTIFIER}"
!define QF_AUMID_KEY "Software\Classes\AppUserModelId\${QF_IDENTIFIER}"
!define QF_SHORTCUT "$SMPROGRAMS\${QF_DISPLAY_NAME}.lnk"
; The WebView2 runtime's client key, as its installers write it, per machine and per user.
!define QF_WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; How long a silent run waits for a running shell to end, in half seconds (2 minutes).
!define QF_SILENT_WAIT_ROUNDS 240

Name "${QF_DISPLAY_NAME}"
OutFile "${QF_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${QF_DISPLAY_NAME}"
Icon "${QF_ICON}"
UninstallIcon "${QF_ICON}"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${QF_DISPLAY_NAME} ${QF_VERSION}"
VIProductVersion "${QF_VERSION}.0"
VIAddVersionKey "ProductName" "${QF_DISPLAY_NAME}"
VIAddVersionKey "ProductVersion" "${QF_VERSION}"
VIAddVersionKey "FileVersion" "${QF_VERSION}"
VIAddVersionKey "FileDescription" "${QF_DISPLAY_NAME} Setup"
VIAddVersionKey "CompanyName" "${QF_PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${QF_PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; ---- A running shell ---------------------------------------------------------------------------
; The shell holds its single-instance mutex while it runs. Files are never replaced under it: the
; user is asked to close it (Retry) or to give up (Cancel); a silent run waits for it to end.
!macro QF_WAIT_FOR_SHELL un
Function ${un}qf_wait_for_shell
  Push $0
  Push $1
  StrCpy $1 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${QF_INSTANCE_MUTEX}") p .r0'
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    ${If} ${Silent}
      IntOp $1 $1 + 1
      ${If} $1 > ${QF_SILENT_WAIT_ROUNDS}
        SetErrorLevel 4
        Quit
      ${EndIf}
      Sleep 500
    ${Else}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${QF_DISPLAY_NAME} is running.$\r$\n$\r$\nClose its window, then press Retry." IDRETRY +2
      Quit
    ${EndIf}
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro QF_WAIT_FOR_SHELL ""
!insertmacro QF_WAIT_FOR_SHELL "un."

; ---- The WebView2 runtime ------------------------------------------------------------------------
; Installed when its client key carries a version ("pv") other than empty or 0.0.0.0, per machine
; (the 32-bit view on 64-bit Windows, where its installer writes) or per user.
Function qf_webview2_installed
  Push $0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${QF_WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${QF_WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${QF_WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  Exch $0
FunctionEnd

; Fetches Microsoft's bootstrapper, checks that Microsoft signed it, and runs it silently. Runs
; before anything is written, so that a failure leaves the machine as it was.
Function qf_ensure_webview2
  Call qf_webview2_installed
  Pop $0
  ${If} $0 != ""
    DetailPrint "WebView2 runtime $0 is installed."
    Return
  ${EndIf}
  DetailPrint "Downloading the WebView2 runtime's installer from ${QF_WEBVIEW2_BOOTSTRAPPER_URL}"
  InitPluginsDir
  File "/oname=$PLUGINSDIR\qf-setup-helper.exe" "${QF_HELPER}"
  nsExec::ExecToLog '"$PLUGINSDIR\qf-setup-helper.exe" download "${QF_WEBVIEW2_BOOTSTRAPPER_URL}" "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "${QF_DISPLAY_NAME} needs the Microsoft Edge WebView2 Runtime, and its installer could not be downloaded from ${QF_WEBVIEW2_BOOTSTRAPPER_URL}.$\r$\n$\r$\nCheck the connection to the internet and run this setup again. Nothing was installed." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
!ifndef QF_WEBVIEW2_SKIP_SIGNATURE_CHECK
  ; What was fetched runs only when its Authenticode signature holds and names Microsoft; the
  ; helper deletes anything else.
  nsExec::ExecToLog '"$PLUGINSDIR\qf-setup-helper.exe" verify-microsoft "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"'
  Pop $0
  ${If} $0 != 0
    Delete "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"
    MessageBox MB_OK|MB_ICONSTOP "${QF_DISPLAY_NAME} needs the Microsoft Edge WebView2 Runtime, but the installer downloaded from ${QF_WEBVIEW2_BOOTSTRAPPER_URL} is not signed by Microsoft. It was deleted without being run.$\r$\n$\r$\nRun this setup again, or install the runtime from Microsoft's website. Nothing was installed." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
!else
  !echo "the WebView2 bootstrapper's signature is not checked: a test build for ${QF_WEBVIEW2_BOOTSTRAPPER_URL}"
  DetailPrint "Test build: the signature of the runtime's installer is not checked."
!endif
  DetailPrint "Installing the WebView2 runtime"
  ExecWait '"$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" /silent /install' $0
  Delete "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "The Microsoft Edge WebView2 Runtime could not be installed (its installer ended with code $0).$\r$\n$\r$\nRun this setup again, or install the runtime from Microsoft's website. Nothing was installed." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
FunctionEnd

; ---- Install -------------------------------------------------------------------------------------
Function .onInit
  Call qf_wait_for_shell
FunctionEnd

Section "Install"
  Call qf_ensure_webview2
  ; A shell started while the runtime was installed must not run under the files either.
  Call qf_wait_for_shell

  SetOutPath "$INSTDIR"
  ; An upgrade overwrites the program's files only. The user's data (the window-state file in the
  ; roaming application data, the web profile in the local one) lives outside this folder.
  File "${QF_BIN}\quillfen.exe"
  File "${QF_BIN}\WebView2Loader.dll"
  File "/oname=quillfen.png" "${QF_TOAST_ICON}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The quillfen scheme, exactly as the shell's own registrar writes it.
  WriteRegStr HKCU "${QF_SCHEME_KEY}" "" "${QF_SCHEME_DESCRIPTION}"
  WriteRegStr HKCU "${QF_SCHEME_KEY}" "${QF_SCHEME_URL_PROTOCOL}" ""
  WriteRegStr HKCU "${QF_SCHEME_ICON_KEY}" "" "$INSTDIR\quillfen.exe${QF_SCHEME_ICON_SUFFIX}"
  WriteRegStr HKCU "${QF_SCHEME_COMMAND_KEY}" "" "${QF_SCHEME_COMMAND_PREFIX}$INSTDIR\quillfen.exe${QF_SCHEME_COMMAND_SUFFIX}"

  ; The app user model id, so that toasts sent under it show the app's name and icon.
  WriteRegStr HKCU "${QF_AUMID_KEY}" "DisplayName" "${QF_DISPLAY_NAME}"
  WriteRegStr HKCU "${QF_AUMID_KEY}" "IconUri" "$INSTDIR\quillfen.png"
  ; TOAST ACTIVATOR: when the shell registers a COM toast activator, its CLSID goes here, as
  ;   WriteRegStr HKCU "${QF_AUMID_KEY}" "CustomActivator" "{<the activator's CLSID>}"
  ; and the shortcut below carries it too (System.AppUserModel.ToastActivatorCLSID).

  ; The Start-menu shortcut, carrying the app user model id.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\qf-setup-helper.exe" "${QF_HELPER}"
  nsExec::ExecToLog '"$PLUGINSDIR\qf-setup-helper.exe" shortcut "${QF_SHORTCUT}" "$INSTDIR\quillfen.exe" "${QF_IDENTIFIER}" "${QF_DISPLAY_NAME}"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "The Start-menu shortcut could not be made ($0)."
    SetErrorLevel 5
  ${EndIf}

  ; Add/Remove Programs.
  WriteRegStr HKCU "${QF_UNINSTALL_KEY}" "DisplayName" "${QF_DISPLAY_NAME}"
  WriteRegStr HKCU "${QF_UNINSTALL_KEY}" "DisplayVersion" "${QF_VERSION}"
  WriteRegStr HKCU "${QF_UNINSTALL_KEY}" "Publisher" "${QF_PUBLISHER}"
  WriteRegStr HKCU "${QF_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillfen.exe,0"
  WriteRegStr HKCU "${QF_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${QF_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${QF_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${QF_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${QF_UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${QF_UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; ---- Uninstall -----------------------------------------------------------------------------------
Function un.onInit
  Call un.qf_wait_for_shell
FunctionEnd

Section "Uninstall"
  Delete "${QF_SHORTCUT}"
  Delete "$INSTDIR\quillfen.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\quillfen.png"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The per-user programs folder too, when this setup made it and nothing else is in it.
  RMDir "$LOCALAPPDATA\Programs"

  ; The scheme only while it still starts this installation's shell, so that another copy's
  ; registration stays.
  ReadRegStr $0 HKCU "${QF_SCHEME_COMMAND_KEY}" ""
  ${If} $0 == "${QF_SCHEME_COMMAND_PREFIX}$INSTDIR\quillfen.exe${QF_SCHEME_COMMAND_SUFFIX}"
    DeleteRegKey HKCU "${QF_SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${QF_AUMID_KEY}"
  ; Its parent when this setup made it and no other program's id is in it.
  DeleteRegKey /ifempty HKCU "Software\Classes\AppUserModelId"
  DeleteRegKey HKCU "${QF_UNINSTALL_KEY}"

  DetailPrint "Your window placement ($APPDATA\${QF_IDENTIFIER}) and web profile ($LOCALAPPDATA\${QF_IDENTIFIER}) were kept."
  MessageBox MB_OK|MB_ICONINFORMATION "${QF_DISPLAY_NAME} was removed.$\r$\n$\r$\nYour window placement and web profile (sign-in and site data) were kept, in$\r$\n$APPDATA\${QF_IDENTIFIER}$\r$\n$LOCALAPPDATA\${QF_IDENTIFIER}$\r$\nDelete these folders to remove them too." /SD IDOK
SectionEnd
