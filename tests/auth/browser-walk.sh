#!/usr/bin/env bash
# A test browser for the sign-in: follows the authorization address through
# oidc-provider's development log-in and consent pages, and so lands on the
# loopback callback. "deny" aborts at the log-in page instead, which sends
# the browser back with error=access_denied.
#
#   browser-walk.sh CA_FILE ADDRESS [allow|deny] [LOGIN]
set -euo pipefail
ca=$1 address=$2 mode=${3:-allow} login=${4:-alice}
jar=$(mktemp)
trap 'rm -f "$jar"' EXIT
get=(curl -sS --noproxy '*' --cacert "$ca" -c "$jar" -b "$jar" --max-time 30 -L)
origin=${address%%/api/*}

form_action() {
  local action
  action=$(grep -o 'action="[^"]*"' | head -n1 | sed -e 's/^action="//' -e 's/"$//')
  [[ -n "$action" ]] || { echo "browser-walk: no form on the page" >&2; exit 1; }
  [[ "$action" == http* ]] && echo "$action" || echo "$origin$action"
}

login_page=$("${get[@]}" "$address")
action=$(form_action <<<"$login_page")
if [[ "$mode" == deny ]]; then
  "${get[@]}" -o /dev/null "$action/abort"
  exit 0
fi
consent_page=$("${get[@]}" --data-urlencode prompt=login --data-urlencode "login=$login" \
  --data-urlencode password=any "$action")
action=$(form_action <<<"$consent_page")
"${get[@]}" -o /dev/null --data prompt=consent "$action"
