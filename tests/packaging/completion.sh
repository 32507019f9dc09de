#!/usr/bin/env bash
# The bash completion of zevi-cli, run in bash against the real zevi-cli with two servers in a
# private home.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config PATH=$build_dir:$PATH

links='vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=none#Alpha
trojan://secret@b.example.com:443#Beta'
zevi-cli import --yes "$links" >/dev/null

# shellcheck source=/dev/null
source "$source_dir/packaging/completion/zevi-cli"
complete_line() {
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _zevi_cli
  echo "${COMPREPLY[*]}"
}
check() {
  local got
  got=$(complete_line "$1")
  [ "$got" = "$2" ] || { echo "completing '$1': expected '$2', got '$got'"; exit 1; }
}
check 'zevi-cli co' 'config connect core'
check 'zevi-cli core ' 'status install'
check 'zevi-cli core install ' '--from'
check 'zevi-cli list ' '--json'
check 'zevi-cli select ' '1 2'
check 'zevi-cli connect 2' '2'
check 'zevi-cli remove-subscription ' '1'
check 'zevi-cli config --p' '--params --ping'
echo "completion ok"
