# Sourced by scripts/backup and scripts/restore: the installation they work on
# and how to reach its database, both read from its conf/app.ini.
#   TMRD_HOME  the installation's folder (the executable's, holding conf/app.ini);
#              default build/ (the one scripts/run serves)
home=$(realpath -m "${TMRD_HOME:-build}")
conf=$home/conf/app.ini
[ -f "$conf" ] || { echo "$(basename "$0"): no $conf (set TMRD_HOME to the installation's folder)" >&2; exit 1; }

# ini SECTION KEY: the key's value in conf/app.ini, blanks around it removed.
ini() {
  awk -v section="[$1]" -v key="$2" '
    /^[[:space:]]*[;#]/ { next }
    /^[[:space:]]*\[/ { line = $0; gsub(/[[:space:]]/, "", line); inside = (line == section); next }
    inside {
      eq = index($0, "="); if (!eq) next
      k = substr($0, 1, eq - 1); gsub(/^[[:space:]]+|[[:space:]]+$/, "", k)
      if (k == key) { v = substr($0, eq + 1); gsub(/^[[:space:]]+|[[:space:]]+$/, "", v); print v; exit }
    }' "$conf"
}

db_name=$(ini database Name)
[ -n "$db_name" ] || { echo "$(basename "$0"): $conf names no [database] Name" >&2; exit 1; }
db_address=$(ini database Host)
db_host=${db_address%:*}
db_port=${db_address##*:}
[ "$db_host" != "$db_address" ] || db_port=3306
# The password reaches the clients through the environment, never the command line.
MYSQL_PWD=$(ini database Password)
export MYSQL_PWD
db_client_args=(--no-defaults --default-character-set=utf8mb4 -h "${db_host:-127.0.0.1}" -P "$db_port"
  -u "$(ini database User)")

# The upload folders of [app], as tar names them: relative to the installation
# when below it, absolute otherwise; a folder inside another one is left to it.
upload_folders() {
  local key path all=() kept=() p q inner
  for key in FileSavePath ImageSavePath ThumbnailSavePath UploadFilesPath; do
    path=$(ini app "$key")
    [ -n "$path" ] || { [ "$key" = UploadFilesPath ] && path=uploads/; } || continue  # the server's default
    case $path in /*) ;; *) path=$home/$path ;; esac
    all+=("$(realpath -m "$path")")
  done
  for p in "${all[@]}"; do
    inner=0
    for q in "${all[@]}"; do [ "$p" != "$q" ] && [[ $p == "$q"/* ]] && inner=1; done
    [[ $inner == 0 && " ${kept[*]-} " != *" $p "* ]] && kept+=("$p")
  done
  for p in "${kept[@]}"; do
    if [[ $p == "$home"/* ]]; then echo "${p#"$home"/}"; else echo "$p"; fi
  done
}
