#!/bin/sh
# Runs a Windows program under Wine for CTest and the Windows end-to-end tests.
#
# The Japanese locale is set for Wine alone: it makes Wine's ANSI code page 932, so
# a UTF-8 argument reaches the program as code page 932 bytes, and file names in
# code page 932 become UTF-8 names on the Linux side. The caller provides the Wine
# prefix (and should keep a wineserver running for it, or every run pays its start).
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix to run in}"
export WINEPREFIX
export WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
exec wine "$@"
