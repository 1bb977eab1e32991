@echo off
rem Velmora @VERSION@: installs the camera's media source for every user of this computer.
rem Copies VelmoraMediaSource.dll, Velmora.exe and the producer library VelmoraFeed.dll to
rem "%ProgramFiles%\Velmora", a folder the camera frame server's service account may read, and
rem registers the media source there.
rem Asks for administrator rights when it has none. Programs are called by their full paths, so
rem nothing lying next to this script (a Downloads folder) is run in their place.
setlocal EnableExtensions DisableDelayedExpansion
set "Source=%~dp0"
set "Target=%ProgramFiles%\Velmora"
if defined ProgramW6432 set "Target=%ProgramW6432%\Velmora"
set "Result=1"

if /i "%~1"=="/elevated" goto :Install
"%SystemRoot%\System32\fltmc.exe" >nul 2>&1
if not errorlevel 1 goto :Install
echo Installing into "%Target%" needs administrator rights: asking for them.
set "Self=%~f0"
set "Self=%Self:'=''%"
"%SystemRoot%\System32\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -Command "Start-Process -FilePath '%Self%' -ArgumentList '/elevated','/pause' -Verb RunAs"
if errorlevel 1 goto :NotElevated
echo The installation goes on in the window that was opened.
exit /b 0

:NotElevated
echo Error, administrator rights were not granted: nothing was installed.
exit /b 1

:Install
if exist "%Source%VelmoraMediaSource.dll" if exist "%Source%Velmora.exe" if exist "%Source%VelmoraFeed.dll" goto :Copy
echo Error, VelmoraMediaSource.dll, Velmora.exe and VelmoraFeed.dll are not all next to install.cmd in "%Source%": unpack the whole package, then run install.cmd again. Nothing was installed.
goto :End

:Copy
mkdir "%Target%" >nul 2>&1
copy /y "%Source%VelmoraMediaSource.dll" "%Target%\VelmoraMediaSource.dll" >nul
if errorlevel 1 goto :CopyFailed
copy /y "%Source%Velmora.exe" "%Target%\Velmora.exe" >nul
if errorlevel 1 goto :CopyFailed
copy /y "%Source%VelmoraFeed.dll" "%Target%\VelmoraFeed.dll" >nul
if errorlevel 1 goto :CopyFailed

"%SystemRoot%\System32\regsvr32.exe" /s "%Target%\VelmoraMediaSource.dll"
set "Code=%ErrorLevel%"
if not "%Code%"=="0" goto :RegisterFailed
echo Velmora is installed: "%Target%\VelmoraMediaSource.dll" is registered as the camera's media source.
echo Start "%Target%\Velmora.exe" from a console to publish "Virtual Camera"; stop it with Ctrl+Break or by closing its window.
set "Result=0"
goto :End

:CopyFailed
echo Error, the files could not be copied to "%Target%": stop Velmora.exe and every camera application, then run install.cmd again.
goto :End

:RegisterFailed
echo Error, regsvr32 could not register "%Target%\VelmoraMediaSource.dll" (exit code %Code%): the camera is not installed. uninstall.cmd removes the copied files.
goto :End

:End
if /i "%~2"=="/pause" pause
exit /b %Result%
