#!/usr/bin/env bash
# The window tests' filter under Wine, as scripts/one-test.sh FILTER --windows [LOCALE] runs it.
# Usage: scripts/window-test.sh FILTER [LOCALE]
(($# == 1 || $# == 2)) || { echo "usage: $0 FILTER [LOCALE]" >&2; exit 2; }
exec "$(dirname "${BASH_SOURCE[0]}")/one-test.sh" "$1" --windows "${@:2}"
