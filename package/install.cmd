@echo off
rem Registers lumivar's PAC codec (lumivar-wic.dll) for each width of program this Windows runs:
rem for all users (run as administrator), or with /user for you alone, without administrator
rem rights. Run it from the folder it came in, beside x86\, x64\ and arm64\.
setlocal
set "here=%~dp0"
set "action="
set "done=installed"
rem uninstall.cmd runs this with /uninstall first: the same, with regsvr32 /u.
if /i "%~1"=="/uninstall" (
  set "action=/u"
  set "done=removed"
  shift
)
set "scope="
if /i "%~1"=="/user" set "scope=/n /i:user"
rem The processor Windows runs on, and its own regsvr32, whatever width this command runs as.
set "machine=%PROCESSOR_ARCHITECTURE%"
set "native=%SystemRoot%\System32"
if defined PROCESSOR_ARCHITEW6432 (
  set "machine=%PROCESSOR_ARCHITEW6432%"
  set "native=%SystemRoot%\Sysnative"
)
set "failed=0"
if /i "%machine%"=="AMD64" (
  call :register "%native%\regsvr32.exe" "%here%x64\lumivar-wic.dll"
  call :register "%SystemRoot%\SysWOW64\regsvr32.exe" "%here%x86\lumivar-wic.dll"
) else if /i "%machine%"=="ARM64" (
  call :register "%native%\regsvr32.exe" "%here%arm64\lumivar-wic.dll"
  call :register "%SystemRoot%\SysWOW64\regsvr32.exe" "%here%x86\lumivar-wic.dll"
) else (
  call :register "%native%\regsvr32.exe" "%here%x86\lumivar-wic.dll"
)
if "%failed%"=="0" (
  echo lumivar's PAC codec is %done%.
) else (
  echo Not %done%: see above. For all users, run this as administrator; for you alone, add /user.
)
exit /b %failed%

:register
"%~1" /s %action% %scope% "%~2"
if errorlevel 1 (
  echo %~2: regsvr32 %action% %scope% failed
  set "failed=1"
)
exit /b 0
