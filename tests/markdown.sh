# Reading Markdown as a reader copies from it. Sourced by tests/test_lib.sh and
# by the scripts that do without the case library.

# The first code block of a Markdown file in the language given whose first
# line begins with the text given.
code_block() {  # code_block FILE LANGUAGE FIRST_LINE
  awk -v language="$2" -v first="$3" '
    $0 == "```" language { inside = 1; lines = ""; next }
    inside && $0 == "```" { inside = 0; if (index(lines, first) == 1) { printf "%s", lines; exit } next }
    inside { lines = lines $0 "\n" }' "$1"
}
