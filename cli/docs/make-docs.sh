#!/usr/bin/env bash
# Writes the bash completion and the man page of ornis-components from its own help texts.
# Usage: make-docs.sh <ornis-components> <output folder> [help2man]
set -euo pipefail
bin="$1"
out="$2"
help2man="${3:-}"
mkdir -p "$out"
# The help texts only: a scratch product root, no configuration of the machine that builds.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export ORNIS_HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
unset ORNIS_STRUCTURE_ENDPOINT ORNIS_TOKEN ORNIS_LOG_FILE

commands="$("$bin" --help | awk '/^commands:/ {inside = 1; next} inside && /^  [a-z]/ {print $1} inside && /^$/ {inside = 0}')"
[ -n "$commands" ] || { echo "make-docs.sh: $bin --help lists no command" >&2; exit 1; }

options_of() {
  "$bin" help "$1" | grep -oE '^ +(-[a-zA-Z], )?--[a-z][a-z0-9-]*' | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u | tr '\n' ' '
}

{
  echo "# bash completion for ornis-components, written from its help texts"
  echo "_ornis_components() {"
  echo '  local cur="${COMP_WORDS[COMP_CWORD]}" command="${COMP_WORDS[1]}" words=""'
  echo '  if [ "$COMP_CWORD" -eq 1 ]; then'
  echo "    COMPREPLY=(\$(compgen -W \"$(echo $commands) help --help --version\" -- \"\$cur\"))"
  echo '    return'
  echo '  fi'
  echo '  case "$command" in'
  for c in $commands; do
    echo "    $c) words=\"$(options_of "$c")\" ;;"
  done
  echo "    help) words=\"$(echo $commands)\" ;;"
  echo '  esac'
  echo '  if [[ "$cur" == -* || "$command" == help ]]; then'
  echo '    COMPREPLY=($(compgen -W "$words" -- "$cur"))'
  echo '  else'
  echo '    COMPREPLY=($(compgen -f -- "$cur"))'
  echo '  fi'
  echo '}'
  echo 'complete -o filenames -F _ornis_components ornis-components'
} > "$out/ornis-components.bash.tmp"
mv "$out/ornis-components.bash.tmp" "$out/ornis-components.bash"

[ -n "$help2man" ] || exit 0
# Each command's help as a section of the page, kept as printed (roff escapes for backslashes and
# leading dots).
include="$scratch/commands.h2m"
{
  echo "[COMMANDS]"
  for c in $commands; do
    echo ".SS $c"
    echo ".nf"
    "$bin" help "$c" | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    echo ".fi"
  done
  echo "[FILES]"
  echo ".TP"
  echo '\fI$XDG_CONFIG_HOME/ornis-components/config\fR'
  echo "settings (endpoint, project, token file, concurrency); environment variables override them, options override both"
  echo ".TP"
  echo '\fI$ORNIS_HOME/logs/ornis-components.log\fR'
  echo "the log"
} > "$include"
"$help2man" --no-info --no-discard-stderr --section 1 \
  --name "manage a project's components in the cloud, the local store and the document" \
  --include "$include" --output "$out/ornis-components.1.tmp" "$bin"
mv "$out/ornis-components.1.tmp" "$out/ornis-components.1"
