#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library keeps no writable global or static data: every state lives in
# a context. Lists the symbols of the archive's writable sections (.data,
# .bss and their thread-local forms); tables that are read-only after
# relocation (.data.rel.ro) are not writable data and do not count. The
# entries the compiler itself puts there for exception handling (DW.ref.*:
# the personality routine and the types that catch clauses name, set by the
# loader, never by the code) are allowed, and so is the standard library's
# own table of waiting places behind std::atomic::wait (a template static
# that its header instantiates in the code that waits).
set -euo pipefail
library=$1
found=$(objdump -t "$library" |
  awk '$0 ~ /\t/ {
         section = ""
         for (i = 1; i <= NF; i++) if ($i ~ /^\.(data|bss|tdata|tbss)/) { section = $i; break }
         if (section == "" || section ~ /^\.data\.rel\.ro/) next
         if ($0 ~ /[ \t]d[ \t]/ && $NF == section) next      # the section symbol itself
         if ($NF ~ /^DW\.ref\./) next
         if ($NF ~ /^_ZZNSt8__detail18__waiter_pool_base/) next
         print section, $NF
       }')
if [ -n "$found" ]; then
  echo "writable global or static data in $library:"
  echo "$found"
  exit 1
fi
echo "no writable global or static data in $(basename "$library")"
