#!/bin/sh
# The unit written the way a build script would: date and printf.
stamp=$(date '+%Y-%m-%d %H:%M:%S')
printf '\357\273\277unit BuildInfo;\r\n\r\ninterface\r\n\r\nconst\r\n  BUILD_DT = '"'"'%s'"'"';\r\n\r\nimplementation\r\n\r\nend.\r\n' "$stamp" >"$1"
