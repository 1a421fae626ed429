#!/usr/bin/env bash
# The session bus daemon for dbus-run-session --dbus-daemon: the daemon's own
# start-up notes (such as that it may not raise its file limit) and those of
# the services it starts go to HORAVO_BUS_LOG, not to the user's terminal.
exec dbus-daemon "$@" 2>>"${HORAVO_BUS_LOG:-/dev/null}"
