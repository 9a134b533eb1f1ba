#!/bin/sh
# Every option a program's parser knows is named in its manual page.
# SOURCE is the parser's source file, PATTERN what its options look like
# (they stand in double quotes there), PAGE the page's roff source, and
# SECTION, when given, the one section of the page that must name them all.
source=$1
pattern=$2
page=$3
section=$4
# The page as read: \- is a hyphen, font changes are dropped.
text=$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$page") || exit 1
if [ -n "$section" ]; then
  text=$(printf '%s\n' "$text" | sed -n "/^\.SH $section\$/,/^\.SH /p")
fi
options=$(grep -o "\"$pattern\"" "$source" | tr -d '"' | sort -u)
[ -n "$options" ] || { echo "no options found in $source"; exit 1; }
missing=
for option in $options; do
  printf '%s\n' "$text" | grep -q -e "\(^\|[^a-z0-9-]\)$option\([^a-z0-9-]\|\$\)" || missing="$missing $option"
done
[ -z "$missing" ] || { echo "$page ${section:+($section) }does not name:$missing"; exit 1; }
