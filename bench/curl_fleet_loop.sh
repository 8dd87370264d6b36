#!/usr/bin/env bash
# The reference for a fleet run: what penrova-cli set-mode does, done by a
# shell loop of the curl tool, one device after another: the Digest login,
# then ROUNDS rounds of the low and the high command, 10 ms after each.
#
# usage: curl_fleet_loop.sh ROUNDS USER PASSWORD_FILE LOW_BODY HIGH_BODY ADDRESS...
set -euo pipefail
rounds=$1 user=$2 password=$(head -n 1 "$3") low=$4 high=$5
shift 5
for address in "$@"; do
    id=$(curl -s -m 10 --digest -u "$user:$password" -D - -o /dev/null \
        "http://$address/cgi-bin/web.cgi?mod=session&cmd=login" |
        tr -d '\r' | sed -n 's/^Session-Id: *//p')
    [[ -n $id ]] || { echo "no session from $address" >&2; exit 1; }
    for ((round = 0; round < rounds; ++round)); do
        for body in "$low" "$high"; do
            curl -s -m 5 -0 -H 'Connection: keep-alive' -H 'Content-Type: application/json' \
                -H "Session-Id: $id" -H 'Accept: application/json' \
                -H 'Accept-Encoding: identity' \
                -H 'User-Agent: Mozilla/3.0 (compatible; Indy Library)' \
                --data-binary "@$body" "http://$address/cgi-bin/web.cgi" | grep -qi 'status:ok'
            sleep 0.01
        done
    done
done
