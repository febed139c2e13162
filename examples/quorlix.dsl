# // A quorlix request file: the same flow as quorlix.yml, written compactly. Run it with
# //   quorlix -config examples/quorlix.yml -run examples/quorlix.dsl -c 4 -d 5 -r 100
# // (-config brings the env section with QX_TARGET; -r caps the rate at 100 requests a second).
# //
# // A request is a line "METHOD URL", the body lines under it up to an empty line or a "#"
# // line, and then "#" lines that say what the answer must look like. Text after "//" on a
# // "#" line is a comment. "#" lines above the first request set keys of the whole file.
# runner: {assert_invalid: true, assert_error: true},
# variables: [
#   {name: 'who', type: 'list', data: ['dora', 'eve', 'finn']},
#   {name: 'item', type: 'range', from: 1, to: 999},
#   {name: 'n', type: 'sequence'},
# ]

GET $[[env.QX_TARGET]]/hello
# // An assertion as conditions on paths of the response: status and the exact body.
# assert: {_ctx.response.status: 200, _ctx.response.body: 'hello world'}

POST $[[env.QX_TARGET]]/login
{"user": "$[[who]]", "password": "example-$[[n]]"}
# // The short form: a status, then a pattern of the JSON answer (regular expressions between
# // slashes). `register` keeps the token for the worker's later requests; `request` adds a
# // header to this one.
# assert: (200, {token: /^tok-[a-z0-9]+$/, user: /^(dora|eve|finn)$/}),
# register: [{token: '_ctx.response.body_json.token'}],
# request: {headers: [{'Content-Type': 'application/json'}]}

GET $[[env.QX_TARGET]]/items/$[[item]]
# // Comparisons, patterns and list elements in the pattern; then a pause of 10 ms.
# assert: (200, {id: >= 1 and <= 999, name: /^item-[0-9]+$/, tags: ['example', 'quorlix']}),
# request: {headers: [{Authorization: 'Bearer $[[token]]'}]},
# sleep: {sleep_in_milli_seconds: 10}

POST $[[env.QX_TARGET]]/echo
{"greeting": "hello", "n": $[[n]]}
# 200 {greeting: 'hello', n: >= 1}
