#!/usr/bin/env bash
# A test browser for the sign-in: follows the authorization address through
# oidc-provider's development log-in and consent pages, and so lands on the
# loopback callback. "deny" aborts at the log-in page instead, which sends
# the browser back with error=access_denied. A failure names the page it
# was on and what the provider sent.
#
#   browser-walk.sh CA_FILE ADDRESS [allow|deny] [LOGIN]
set -euo pipefail
ca=$1 address=$2 mode=${3:-allow} login=${4:-alice}
jar=$(mktemp)
trap 'rm -f "$jar"' EXIT
at="the log-in page"
trap 'echo "browser-walk: failed at $at (exit $?)" >&2' ERR
get=(curl -sS --noproxy '*' --cacert "$ca" -c "$jar" -b "$jar" --max-time 30 -L)
origin=${address%%/api/*}

form_action() {
  local page action
  page=$(cat)
  action=$(grep -o 'action="[^"]*"' <<<"$page" | sed -n -e '1s/^action="//' -e '1s/"$//p')
  if [[ -z "$action" ]]; then
    echo "browser-walk: no form on $at; it read:" >&2
    head -c 2000 <<<"$page" >&2
    echo >&2
    return 1
  fi
  [[ "$action" == http* ]] && echo "$action" || echo "$origin$action"
}

login_page=$("${get[@]}" "$address")
action=$(form_action <<<"$login_page")
if [[ "$mode" == deny ]]; then
  at="the abort"
  "${get[@]}" -o /dev/null "$action/abort"
  exit 0
fi
at="the log-in"
consent_page=$("${get[@]}" --data-urlencode prompt=login --data-urlencode "login=$login" \
  --data-urlencode password=any "$action")
at="the consent page"
action=$(form_action <<<"$consent_page")
at="the consent"
"${get[@]}" -o /dev/null --data prompt=consent "$action"
