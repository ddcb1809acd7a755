@echo off
rem Removes lumivar's PAC codec, as install.cmd registered it: for all users (run as
rem administrator), or with /user for you alone.
call "%~dp0install.cmd" /uninstall %*
