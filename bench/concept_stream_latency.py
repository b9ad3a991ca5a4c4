#!/usr/bin/env python3
"""How long a streamed delta of a reader concept lookup takes from the model
server's write to the front end: the loopback model server streams DELTAS
pieces 100 ms apart, and bq-invoke runs the program's own command
(start_reader_selection_concept_stream through the dispatcher, the runtime
and the event emitter) and prints each ai_action_stream event as it is
emitted. The time of each delta event on bq-invoke's output minus the time
the server logged for the chunk that carried it (the latest chunk written
before the event; the chunks are far enough apart for that to be the one)
is its latency. Prints the median, p99 and maximum over RUNS lookups.

Runs under a private keyring (the key is a secret setting):
  dbus-run-session -- bash -c 'source testing/secrets/private_keyring.sh;
    start_private_keyring "$(mktemp -d)"; python3 bench/concept_stream_latency.py \
    build/tools/bq-invoke testing/ai/model_server.mjs [RUNS] [DELTAS]'
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

bq_invoke, server_script = sys.argv[1], sys.argv[2]
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
deltas = int(sys.argv[4]) if len(sys.argv) > 4 else 40
key = "sk-bench-4242"

work = tempfile.mkdtemp()
script = {"api_key": key, "rules": [{"marker": "Ishmael", "reply": {"deltas": [f"d{i} " for i in range(deltas)]},
                                     "fault": {"delay_ms": 100}}]}
with open(os.path.join(work, "script.json"), "w") as f:
    json.dump(script, f)
server = subprocess.Popen(["node", server_script, "--port", "0", "--script", os.path.join(work, "script.json")],
                          stdout=subprocess.PIPE, text=True)
port = int(server.stdout.readline().split()[1])


def server_log():
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/__control/log") as reply:
        return json.load(reply)


lines = [f'update_setting {json.dumps({"key": k, "value": v})}' for k, v in [
    ("ai.enabled", "1"), ("llm.model.base_url", f"http://127.0.0.1:{port}/v1"), ("llm.model.api_key", key),
    ("llm.model.model", "loopback-small")]]
invoke = subprocess.Popen([bq_invoke, "--data-dir", os.path.join(work, "data"), "--batch", "-"],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          bufsize=1)
for line in lines:
    invoke.stdin.write(line + "\n")
    invoke.stdin.flush()
    invoke.stdout.readline()

latencies = []
request = {"text": "Ishmael", "book_title": "Moby-Dick", "locale": "en"}
for run in range(runs):
    invoke.stdin.write(f'start_reader_selection_concept_stream {json.dumps({"streamId": f"b{run}", "request": request})}\n')
    invoke.stdin.flush()
    received = []
    while True:
        line = invoke.stdout.readline()
        now_ms = time.time() * 1000
        if not line:
            sys.exit("bq-invoke ended early")
        if '"ai_action_stream"' not in line:
            continue
        payload = json.loads(line)["payload"]
        if payload["phase"] == "delta":
            received.append(now_ms)
        elif payload["phase"] in ("done", "error"):
            if payload["phase"] == "error":
                sys.exit(f"lookup failed: {payload['error_text']}")
            break
    chunks = [c["at_ms"] for c in server_log()[-1]["chunks"]]
    for at in received:
        written = max(c for c in chunks if c <= at + 1)
        latencies.append(at - written)
invoke.stdin.close()
invoke.wait()
server.terminate()

latencies.sort()
p = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))]
print(f"{len(latencies)} deltas over {runs} lookups: median {p(0.5):.1f} ms, p99 {p(0.99):.1f} ms, "
      f"max {latencies[-1]:.1f} ms")
