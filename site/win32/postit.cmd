@echo off
rem postit.cmd for tarnicw: COMSPEC runs it through cmd.exe after each new
rem account, in the directory the web server started tarnicw in, and tarnicw
rem waits for it. The message for the sysop is tarnic.txt in the notify_dir of
rem tarnic.cfg. Anything written to the standard output here is added to the
rem page the visitor sees, so send output to a file or to nul.
rem
rem Post the message with the news tool of your choice, for example:
rem   jampost -b C:\news\jam\sysop -f "tarnic" -s "New account" -t tarnic.txt >nul
exit /b 0
