@echo off
rem Runs swapdemo.exe from this folder, then keeps the window open.
"%~dp0swapdemo.exe"
pause
