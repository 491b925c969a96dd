@echo off
rem Drop audio files or folders on this file in Explorer: for each one,
rem quillotron.exe prepare writes copies the module plays into a folder
rem "prepared" beside it (a copy there from an earlier drop is replaced),
rem prints what it did, and the window waits for a key.
setlocal
set "tool=%~dp0quillotron.exe"
set worst=0
if "%~1"=="" (
    echo Drop audio files or folders on "%~nx0" to make copies the module plays:
    echo they go into a folder "prepared" beside each file you drop.
    set worst=2
    goto done
)
:next
if "%~1"=="" goto done
if not exist "%~dp1prepared\" mkdir "%~dp1prepared"
"%tool%" prepare "%~f1" -o "%~dp1prepared" -y
if %errorlevel% gtr %worst% set worst=%errorlevel%
echo.
shift
goto next
:done
pause
exit /b %worst%
