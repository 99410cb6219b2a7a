"""The unit written the way a Python build step would."""
import sys
import time

stamp = time.strftime("%Y-%m-%d %H:%M:%S")
with open(sys.argv[1], "w", encoding="utf-8-sig", newline="\r\n") as unit:
    unit.write(f"unit BuildInfo;\n\ninterface\n\nconst\n  BUILD_DT = '{stamp}';\n\nimplementation\n\nend.\n")
