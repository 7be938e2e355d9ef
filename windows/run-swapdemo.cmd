@echo off
rem Runs swapdemo.exe from this folder, then keeps the window open.
if not exist "%~dp0swapdemo.exe" goto not_extracted
"%~dp0swapdemo.exe"
pause
exit /b 0

:not_extracted
echo swapdemo.exe is not in this folder. Extract the whole zip first:
echo right-click the zip and choose Extract All. Then open the folder it makes,
echo open the folder of the same name in it, and double-click %~nx0 there.
pause
exit /b 1
