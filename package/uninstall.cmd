@echo off
rem Velmora @VERSION@: removes what install.cmd copied to "%ProgramFiles%\Velmora", then the
rem media source's registration. Asks for administrator rights when it has none.
rem The files go first: the camera frame server keeps the DLL loaded while an application uses
rem the camera, and a registration removed before a delete that fails would leave files that
rem nothing points to. The registration is the key the DLL writes, removed without loading it.
setlocal EnableExtensions DisableDelayedExpansion
set "Target=%ProgramFiles%\Velmora"
if defined ProgramW6432 set "Target=%ProgramW6432%\Velmora"
set "ClassKey=HKLM\SOFTWARE\Classes\CLSID\@CLASS@"
set "Result=1"

if /i "%~1"=="/elevated" goto :Elevated
"%SystemRoot%\System32\fltmc.exe" >nul 2>&1
if not errorlevel 1 goto :Elevated
rem The elevated process runs from a copy in the temporary folder: this script may lie on a drive
rem that the elevated logon session does not have (a mapped or SUBST drive), or in the folder
rem that is to be removed.
call :MakeCopy
if errorlevel 1 goto :End
echo Uninstalling from "%Target%" needs administrator rights: asking for them.
set "Self=%Copy:'=''%"
"%SystemRoot%\System32\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -Command "Start-Process -FilePath '%Self%' -ArgumentList '/elevated','/pause' -Verb RunAs"
if errorlevel 1 goto :NotElevated
echo The uninstallation goes on in the window that was opened.
exit /b 0

:NotElevated
echo Error, administrator rights were not granted: nothing was uninstalled.
exit /b 1

:Elevated
rem cmd reads a script while it runs it: the copy in the install folder hands over to a copy
rem elsewhere before that folder is removed (control does not come back here).
if /i not "%~dp0"=="%Target%\" goto :Uninstall
call :MakeCopy
if errorlevel 1 goto :End
"%Copy%" %*

:Uninstall
if exist "%Target%\VelmoraMediaSource.dll" goto :CheckRunning
if exist "%Target%\Velmora.exe" goto :CheckRunning
if exist "%Target%\VelmoraFeed.dll" goto :CheckRunning
"%SystemRoot%\System32\reg.exe" query "%ClassKey%" /reg:64 >nul 2>&1
if not errorlevel 1 goto :CheckRunning
echo Velmora is not installed in "%Target%": nothing to do.
set "Result=0"
goto :End

:CheckRunning
"%SystemRoot%\System32\tasklist.exe" /fi "imagename eq Velmora.exe" /fo csv /nh 2>nul | "%SystemRoot%\System32\find.exe" /i "Velmora.exe" >nul 2>&1
if errorlevel 1 goto :Delete
echo Error, Velmora.exe is running: stop it (Ctrl+C, q, Ctrl+Break or close its window), then run uninstall.cmd again. Nothing was uninstalled.
goto :End

:Delete
del /f /q "%Target%\Velmora.exe" >nul 2>&1
if exist "%Target%\Velmora.exe" goto :ProgramInUse
del /f /q "%Target%\VelmoraFeed.dll" >nul 2>&1
if exist "%Target%\VelmoraFeed.dll" goto :LibraryInUse
del /f /q "%Target%\VelmoraMediaSource.dll" >nul 2>&1
if exist "%Target%\VelmoraMediaSource.dll" goto :SourceInUse
"%SystemRoot%\System32\reg.exe" delete "%ClassKey%" /f /reg:64 >nul 2>&1
"%SystemRoot%\System32\reg.exe" query "%ClassKey%" /reg:64 >nul 2>&1
if not errorlevel 1 goto :RegistrationLeft
echo The media source is unregistered.
del /f /q "%Target%\uninstall.cmd" >nul 2>&1
rmdir "%Target%" >nul 2>&1
set "Result=0"
if exist "%Target%" goto :FolderLeft
echo Velmora is uninstalled: "%Target%" is removed.
goto :End

:FolderLeft
echo Velmora is uninstalled; "%Target%" is left, holding what install.cmd did not put there (or what is still in use):
for /f "delims=" %%F in ('dir /b /a "%Target%" 2^>nul') do echo   %%F
goto :End

:ProgramInUse
echo Error, "%Target%\Velmora.exe" could not be removed: stop Velmora.exe, then run uninstall.cmd again. Nothing was uninstalled.
goto :End

:LibraryInUse
echo Error, "%Target%\VelmoraFeed.dll" could not be removed: stop every program that feeds the camera, then run uninstall.cmd again. Velmora.exe is removed; the media source stays registered.
goto :End

:SourceInUse
echo Error, "%Target%\VelmoraMediaSource.dll" could not be removed: the camera frame server keeps it loaded while an application uses the camera. Close every camera application (or restart Windows), then run uninstall.cmd again. Velmora.exe is removed; the media source stays registered.
goto :End

:RegistrationLeft
echo Error, the files are removed, but the media source's registration "%ClassKey%" could not be removed: remove it with: reg delete "%ClassKey%" /f /reg:64
goto :End

:End
if /i "%~2"=="/pause" pause
exit /b %Result%

rem Copy: this script in the temporary folder, for the elevated run.
:MakeCopy
set "Copy=%TEMP%\Velmora-uninstall-%RANDOM%%RANDOM%.cmd"
copy /y "%~f0" "%Copy%" >nul 2>&1
if errorlevel 1 (
    echo Error, uninstall.cmd could not be copied to "%TEMP%" to run from there: nothing was uninstalled.
    exit /b 1
)
exit /b 0
