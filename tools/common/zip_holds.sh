# Sourced by the SDK tests.
# zip_holds ZIP PREFIX: whether the ZIP's one top folder, named as the ZIP is, holds
# exactly the files below PREFIX; the difference goes to standard error.
zip_holds() {
  local zip=$1 prefix=$2 top listed installed
  top=$(basename "$zip" .zip)
  listed=$(cmake -E tar tf "$zip" | grep -v '/$' | sed "s|^$top/||" | sort)
  installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
  [ "$listed" = "$installed" ] && return 0
  diff -u <(echo "$installed") <(echo "$listed") >&2
  return 1
}
