@echo off
rem Velmora @VERSION@: registers the camera's media source for this computer (the camera itself appears
rem to the user who runs Velmora.exe).
rem Copies VelmoraMediaSource.dll, Velmora.exe, the producer library VelmoraFeed.dll and
rem uninstall.cmd to "%ProgramFiles%\Velmora", a folder the camera frame server's service account
rem may read, and registers the media source there. Asks for administrator rights when it has
rem none. Programs are called by their full paths, so nothing lying next to this script (a
rem Downloads folder) is run in their place.
setlocal EnableExtensions DisableDelayedExpansion
set "Source=%~dp0"
set "Target=%ProgramFiles%\Velmora"
if defined ProgramW6432 set "Target=%ProgramW6432%\Velmora"
set "Result=1"

if /i "%~1"=="/elevated" goto :Install
"%SystemRoot%\System32\fltmc.exe" >nul 2>&1
if not errorlevel 1 goto :Install
rem The elevated process runs in another logon session, which has neither this session's mapped
rem network drives nor its SUBST drives: from there it would not find this folder.
set "Drive=%~d0"
if "%Source:~0,2%"=="\\" goto :NotLocal
"%SystemRoot%\System32\net.exe" use %Drive% >nul 2>&1
if not errorlevel 1 goto :NotLocal
rem subst lists its drives as "X:\: => C:\Folder".
for /f "tokens=1" %%D in ('"%SystemRoot%\System32\subst.exe" 2^>nul') do if /i "%%D"=="%Drive%\:" goto :NotLocal
echo Installing into "%Target%" needs administrator rights: asking for them.
set "Self=%~f0"
set "Self=%Self:'=''%"
"%SystemRoot%\System32\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -Command "Start-Process -FilePath '%Self%' -ArgumentList '/elevated','/pause' -Verb RunAs"
if errorlevel 1 goto :NotElevated
echo The installation goes on in the window that was opened.
exit /b 0

:NotLocal
echo Error, install.cmd runs from "%Source%", on a network share or a network or SUBST drive that the elevated installation cannot see: unpack the whole package to a folder on a local disk, then run install.cmd from there. Nothing was installed.
exit /b 1

:NotElevated
echo Error, administrator rights were not granted: nothing was installed.
exit /b 1

:Install
if exist "%Source%VelmoraMediaSource.dll" if exist "%Source%Velmora.exe" if exist "%Source%VelmoraFeed.dll" if exist "%Source%uninstall.cmd" goto :Copy
echo Error, VelmoraMediaSource.dll, Velmora.exe, VelmoraFeed.dll and uninstall.cmd are not all next to install.cmd in "%Source%": unpack the whole package, then run install.cmd again. Nothing was installed.
goto :End

:Copy
mkdir "%Target%" >nul 2>&1
copy /y "%Source%VelmoraMediaSource.dll" "%Target%\VelmoraMediaSource.dll" >nul
if errorlevel 1 goto :CopyFailed
copy /y "%Source%Velmora.exe" "%Target%\Velmora.exe" >nul
if errorlevel 1 goto :CopyFailed
copy /y "%Source%VelmoraFeed.dll" "%Target%\VelmoraFeed.dll" >nul
if errorlevel 1 goto :CopyFailed
copy /y "%Source%uninstall.cmd" "%Target%\uninstall.cmd" >nul
if errorlevel 1 goto :CopyFailed

"%SystemRoot%\System32\regsvr32.exe" /s "%Target%\VelmoraMediaSource.dll"
set "Code=%ErrorLevel%"
if not "%Code%"=="0" goto :RegisterFailed
echo Velmora is installed: "%Target%\VelmoraMediaSource.dll" is registered as the camera's media source.
echo Start "%Target%\Velmora.exe" from a console to publish "Virtual Camera" to your camera applications; stop it with Ctrl+C, q, Ctrl+Break or by closing its window.
echo To uninstall, run "%Target%\uninstall.cmd".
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
