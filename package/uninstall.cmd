@echo off
rem Velmora @VERSION@: unregisters the camera's media source and removes what install.cmd copied
rem to "%ProgramFiles%\Velmora". Asks for administrator rights when it has none.
setlocal EnableExtensions DisableDelayedExpansion
set "Target=%ProgramFiles%\Velmora"
if defined ProgramW6432 set "Target=%ProgramW6432%\Velmora"
set "Result=1"

if /i "%~1"=="/elevated" goto :Uninstall
"%SystemRoot%\System32\fltmc.exe" >nul 2>&1
if not errorlevel 1 goto :Uninstall
echo Uninstalling from "%Target%" needs administrator rights: asking for them.
set "Self=%~f0"
set "Self=%Self:'=''%"
"%SystemRoot%\System32\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -Command "Start-Process -FilePath '%Self%' -ArgumentList '/elevated','/pause' -Verb RunAs"
if errorlevel 1 goto :NotElevated
echo The uninstallation goes on in the window that was opened.
exit /b 0

:NotElevated
echo Error, administrator rights were not granted: nothing was uninstalled.
exit /b 1

:Uninstall
if exist "%Target%\VelmoraMediaSource.dll" goto :Unregister
echo Velmora is not installed in "%Target%": nothing to do.
set "Result=0"
goto :End

:Unregister
"%SystemRoot%\System32\regsvr32.exe" /u /s "%Target%\VelmoraMediaSource.dll"
set "Code=%ErrorLevel%"
if "%Code%"=="0" echo The media source is unregistered.
if not "%Code%"=="0" echo Warning, regsvr32 /u answered exit code %Code%: the media source was perhaps not registered from "%Target%".
del /f /q "%Target%\VelmoraMediaSource.dll" "%Target%\Velmora.exe" "%Target%\VelmoraFeed.dll" >nul 2>&1
if exist "%Target%\VelmoraMediaSource.dll" goto :DeleteFailed
if exist "%Target%\Velmora.exe" goto :DeleteFailed
if exist "%Target%\VelmoraFeed.dll" goto :DeleteFailed
rmdir "%Target%" >nul 2>&1
echo Velmora is uninstalled: "%Target%" is removed.
set "Result=0"
goto :End

:DeleteFailed
echo Error, the files in "%Target%" could not be removed: stop Velmora.exe and every camera application, then run uninstall.cmd again.
goto :End

:End
if /i "%~2"=="/pause" pause
exit /b %Result%
