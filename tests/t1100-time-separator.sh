#!/usr/bin/env bash
# The time separator: the one of the user's locale, in every codeset, by the
# precedence of the locale's variables; ":" where the locale gives none to use.
# Usage: t1100-time-separator.sh [--program=NAME] [--list] [--run=PATTERN]... [--immediate]
# shellcheck source=tests/test_lib.sh
source "$(dirname "$0")/test_lib.sh"
source "$TESTS/programs.sh"
source "$TESTS/fixtures.sh"
source "$TESTS/expected_output.sh"
setup_program "$@"

# The locales the cases name, made from a source of /usr/share/i18n/locales in
# a charmap, some with a time format of their own, and for %r a 12-hour format
# of their own; a line that begins with # says why the rows below it are there.
# What a time format gives, format by format, the unit tests' table holds: the
# locales here show what only the C library shows, a text decoded from the
# locale's codeset and judged a letter or not, the locale's own 12-hour format,
# the precedence of the variables.
# NAME|SOURCE|CHARMAP|T_FMT|T_FMT_AMPM
LOCALES=$(cat <<'EOF'
fi_FI.UTF-8|fi_FI|UTF-8||
en_US.UTF-8|en_US|UTF-8||
ja_JP.UTF-8|ja_JP|UTF-8||
de_DE.UTF-8|de_DE|UTF-8||
fa_IR.UTF-8|fa_IR|UTF-8||
ko_KR.UTF-8|ko_KR|UTF-8||
ja_JP.EUC-JP|ja_JP|EUC-JP||
as_IN.UTF-8|as_IN|UTF-8||
te_IN.UTF-8|te_IN|UTF-8||
th_TH.UTF-8|th_TH|UTF-8||
# Separators that a Pascal literal spells with care, for the Free Pascal cases.
xx_APOS.UTF-8|fi_FI|UTF-8|%H<U0027>%M<U0027>%S|
xx_TAB.UTF-8|fi_FI|UTF-8|%H<U0009>%M<U0009>%S|
# Separators beyond ASCII.
xx_MIDDOT.UTF-8|fi_FI|UTF-8|%H<U00B7>%M<U00B7>%S|
xx_WIDECOLON.UTF-8|fi_FI|UTF-8|%H<UFF1A>%M<UFF1A>%S|
# In KOI8-R "─" is the byte 0x80 alone: the text is no ASCII, though no byte
# beyond 0x80 says so.
xx_BOX.KOI8-R|fi_FI|KOI8-R|%H<U2500>%M<U2500>%S|
# A letter is no separator; nor is a format without an hour and a minute.
xx_LETTER.UTF-8|fi_FI|UTF-8|%Hh%Mm%Ss|
xx_LETTERZ.UTF-8|fi_FI|UTF-8|%Hz%Mz%S|
# "ä" is a letter in ISO-8859-1 too, where it is the byte 0xE4 alone.
xx_AUML.ISO-8859-1|fi_FI|ISO-8859-1|%H<U00E4>%M<U00E4>%S|
xx_NOMINUTE.UTF-8|fi_FI|UTF-8|%S|
# %r spelled out by the locale's own 12-hour format, whose separator is no colon.
xx_AMPM.UTF-8|fi_FI|UTF-8|%r|%I.%M.%S %p
# A separator of two bytes in a codeset of several bytes a character, other than UTF-8.
xx_WIDECOLON.EUC-JP|fi_FI|EUC-JP|%H<UFF1A>%M<UFF1A>%S|
# "×" is the byte 0xD7 in ISO-8859-1, which in UTF-8 begins a character that the
# text does not finish.
xx_TIMES.ISO-8859-1|fi_FI|ISO-8859-1|%H<U00D7>%M<U00D7>%S|
# A digit is no separator; the ends of the ASCII digits and letters.
xx_DIGIT.UTF-8|fi_FI|UTF-8|%H0%M0%S|
# The other ends of the ASCII digits and letters.
xx_NINE.UTF-8|fi_FI|UTF-8|%H9%M9%S|
xx_CAPITALA.UTF-8|fi_FI|UTF-8|%HA%MA%S|
xx_CAPITALZ.UTF-8|fi_FI|UTF-8|%HZ%MZ%S|
xx_SMALLA.UTF-8|fi_FI|UTF-8|%Ha%Ma%S|
# Just past the small letters, which is a separator.
xx_TILDE.UTF-8|fi_FI|UTF-8|%H<U007E>%M<U007E>%S|
# Nothing between the fields; and three units, one too many.
xx_NONE.UTF-8|fi_FI|UTF-8|%H%M%S|
xx_THREE.UTF-8|fi_FI|UTF-8|%H<U002E><U002E><U002E>%M<U002E><U002E><U002E>%S|
# Beyond the BMP: two units, whose first, half a pair, is taken and written as U+FFFD.
xx_CLEF.UTF-8|fi_FI|UTF-8|%H<U0001D11E>%M<U0001D11E>%S|
EOF
)

# Makes each locale that the variables given name and the table holds.
make_locales_of() {  # make_locales_of "VARIABLE=LOCALE..."
  local assignment name source charmap format ampm
  for assignment in $1; do
    while IFS='|' read -r name source charmap format ampm; do
      [[ $name == "${assignment#*=}" ]] || continue
      make_locale "$name" "$source" "$charmap" ${format:+"$format"} ${ampm:+"$ampm"} || return
    done <<<"$LOCALES"
  done
}

# The locale variables of each row; ":" wherever the format has no usable separator.
while IFS='|' read -r variables time literal; do
  test_case --needs=FAKETIME,POSIX "locale $variables at $time" <<'CASE'
  check "its locales compile" make_locales_of "$variables"
  # shellcheck disable=SC2086 # the row's variables, one word each
  run env -u LC_ALL LOCPATH="$LOCPATH" $variables faketime -f "2024-07-05 $time" "${TOOL[@]}"
  check "status 0" equals "$status" 0
  check "line 6 is $literal" equals "$(literal_in_unit)" "$literal"
  check "the rest of the unit" unit_matches "$literal"
CASE
done <<'EOF'
LC_ALL=fi_FI.UTF-8|09:03:07|'2024-07-05 09.03.07'
LC_ALL=en_US.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=en_US.UTF-8|13:05:09|'2024-07-05 13:05:09'
LC_ALL=ja_JP.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=de_DE.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=fa_IR.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=ko_KR.UTF-8|09:03:07|'2024-07-05 09:03:07'
LANG=fi_FI.UTF-8|09:03:07|'2024-07-05 09.03.07'
LC_CTYPE=C.UTF-8 LC_TIME=fi_FI.UTF-8|09:03:07|'2024-07-05 09.03.07'
LC_CTYPE=C.UTF-8 LC_TIME=ja_JP.EUC-JP|09:03:07|'2024-07-05 09:03:07'
LC_CTYPE=C.UTF-8 LC_TIME=xx_TIMES.ISO-8859-1|09:03:07|'2024-07-05 09:03:07'
LC_CTYPE=C.UTF-8 LC_TIME=xx_WIDECOLON.EUC-JP|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_TIMES.ISO-8859-1|09:03:07|'2024-07-05 09×03×07'
LC_ALL=xx_MIDDOT.UTF-8|09:03:07|'2024-07-05 09·03·07'
LC_ALL=xx_WIDECOLON.UTF-8|09:03:07|'2024-07-05 09：03：07'
LC_ALL=xx_BOX.KOI8-R|09:03:07|'2024-07-05 09─03─07'
LC_ALL=xx_LETTER.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_LETTERZ.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_AUML.ISO-8859-1|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_NOMINUTE.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=as_IN.UTF-8|09:03:07|'2024-07-05 09.03.07'
LC_ALL=as_IN.UTF-8|13:05:09|'2024-07-05 13.05.09'
LC_ALL=te_IN.UTF-8|13:05:09|'2024-07-05 13.05.09'
LC_ALL=C|09:03:07|'2024-07-05 09:03:07'
LC_ALL=POSIX|09:03:07|'2024-07-05 09:03:07'
LC_ALL=C LC_TIME=fi_FI.UTF-8|09:03:07|'2024-07-05 09:03:07'
LANG=en_US.UTF-8 LC_TIME=fi_FI.UTF-8|09:03:07|'2024-07-05 09.03.07'
LANG=fi_FI.UTF-8 LC_TIME=C|09:03:07|'2024-07-05 09:03:07'
LC_TIME=fi_FI.UTF-8 LC_PAPER=zz_ZZ.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_AMPM.UTF-8|13:05:09|'2024-07-05 13.05.09'
LC_ALL=xx_WIDECOLON.EUC-JP|09:03:07|'2024-07-05 09：03：07'
LC_ALL=xx_DIGIT.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_NINE.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_CAPITALA.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_CAPITALZ.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_SMALLA.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_TILDE.UTF-8|09:03:07|'2024-07-05 09~03~07'
LC_ALL=xx_NONE.UTF-8|09:03:07|'2024-07-05 090307'
LC_ALL=xx_THREE.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_CLEF.UTF-8|09:03:07|'2024-07-05 09�03�07'
LC_ALL=th_TH.UTF-8|09:03:07|'2024-07-05 09:03:07'
EOF


test_case --needs=FAKETIME,POSIX "no locale variable set" <<'CASE'
run env -u LC_ALL faketime -f '2024-07-05 09:03:07' "${TOOL[@]}"
check "status 0" equals "$status" 0
check "the C locale's separator" unit_matches "'2024-07-05 09:03:07'"
CASE

test_case --needs=FAKETIME,POSIX "a locale that is not installed" <<'CASE'
run env LOCPATH="$LOCPATH" LC_ALL=zz_ZZ.UTF-8 faketime -f '2024-07-05 09:03:07' "${TOOL[@]}"
check "status 0" equals "$status" 0
check "the C locale's separator" unit_matches "'2024-07-05 09:03:07'"
CASE

# The separators that a Pascal literal must spell with care, as a real compiler
# reads them back.
while IFS='|' read -r name expected; do
  test_case --needs=FAKETIME,POSIX,FPC "Free Pascal reads BUILD_DT in $name" <<'CASE'
  check "its locale compiles" make_locales_of "LC_ALL=$name"
  run env LOCPATH="$LOCPATH" LC_ALL="$name" faketime -f '2024-07-05 09:03:07' "${TOOL[@]}"
  check "the program prints the timestamp" consumer_prints_stamp "$(printf "$expected")"
CASE
done <<'EOF'
C.UTF-8|2024-07-05 09:03:07
xx_APOS.UTF-8|2024-07-05 09'03'07
xx_TAB.UTF-8|2024-07-05 09\t03\t07
EOF

# The time separator of the user's Windows locale. Wine takes the user's locale
# from LC_TIME and LC_MESSAGES and the system's from LC_CTYPE: the last row
# tells the two apart.
while IFS='|' read -r variables separator; do
  test_case --needs=WINDOWS "locale $variables" <<'CASE'
  check "its locales compile" make_locales_of "$variables"
  # shellcheck disable=SC2086 # the row's variables, one word each
  run env -u LC_ALL $variables "${TOOL[@]}"
  check "status 0" equals "$status" 0
  check "the separator is '$separator'" stamp_separator_is "$separator"
CASE
done <<'EOF'
LC_ALL=fi_FI.UTF-8|.
LC_ALL=en_US.UTF-8|:
LC_ALL=ja_JP.UTF-8|:
LC_CTYPE=en_US.UTF-8 LC_TIME=fi_FI.UTF-8 LC_MESSAGES=fi_FI.UTF-8|.
EOF

# A time format that the user customised in the regional settings: its
# separator item applies when it fits in two units (the first of two is taken),
# and a longer one gives ":"; 12-hour formats and a format without seconds
# change nothing else, and an apostrophe is doubled in the literal. Wine keeps
# the format as sTimeFormat in the user's registry and derives the item from it.
international='HKCU\Control Panel\International'
while IFS='|' read -r format separator; do
  [[ $separator != "(space)" ]] || separator=" "
  test_case --needs=WINDOWS "the user's time format $format" <<'CASE'
  when_finished wine reg delete "$international" /v sTimeFormat /f
  wine reg add "$international" /v sTimeFormat /t REG_SZ /d "$format" /f >/dev/null 2>&1
  run "${TOOL[@]}"
  check "status 0" equals "$status" 0
  check "the separator is '$separator'" stamp_separator_is "$separator"
CASE
done <<'EOF'
HH.mm.ss|.
HH. mm. ss|.
HH...mm...ss|:
HHmmss|
HH mm ss|(space)
h.mm.ss tt|.
tt hh-mm-ss|-
H:mm|:
HH''mm''ss|''
EOF

# The user's own date settings, beside the time format: a short date in another
# order with another separator, another calendar, native digits always. None of
# them reaches the unit, whose date is the clock's own: the Gregorian year and
# yyyy-mm-dd, in ASCII digits. Wine answers each of them to GetLocaleInfoW from
# the user's registry, and the short date to GetDateFormatW too.
while IFS='|' read -r setting values; do
  test_case --needs=WINDOWS "the user's $setting" <<'CASE'
  for value in $values; do
    when_finished wine reg delete "$international" /v "${value%%=*}" /f
    wine reg add "$international" /v "${value%%=*}" /t REG_SZ /d "${value#*=}" /f >/dev/null 2>&1
  done
  before=$(date '+%Y-%m-%d %H:%M:%S')
  run "${TOOL[@]}"
  after=$(date '+%Y-%m-%d %H:%M:%S')
  check "status 0" equals "$status" 0
  check "nothing printed" is_empty "$OUT"
  check_stamped_between "$before" "$after"
CASE
done <<'EOF'
short date format dd.MM.yy|sShortDate=dd.MM.yy sDate=.
calendar, the Thai Buddhist one|iCalendarType=7
native digits, Arabic-Indic, always|sNativeDigits=٠١٢٣٤٥٦٧٨٩ NumShape=2
EOF

finish
