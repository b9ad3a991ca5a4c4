#!/usr/bin/env python3
"""Compares the S3 request URL and Signature Version 4 headers of our signer
with botocore's for a table of requests.

Usage: s3_sigv4_oracle.py PATH/TO/bq_s3_sign_probe

botocore builds each expected URL the way its S3 client does (the key quoted
with "/" and "~" safe, the query from decoded parameters) and signs it with
the fixed clock and the test credentials below; the probe builds the URL from
the connection settings and signs with our code. Every difference is printed.
"""

import datetime
import subprocess
import sys
import types
from unittest import mock
from urllib.parse import quote

try:
    import botocore.auth
    import botocore.awsrequest
    import botocore.config
    import botocore.credentials
except ImportError:
    sys.exit("python3-botocore is required (scripts/install-deps.sh installs it)")

# Test-only credentials.
KEY_ID = "AKIDEXAMPLETEST0001"
SECRET = "test/secret+key=0123456789abcdefghijABCDEFGHIJ"
TOKEN = "FwoGZXIvYXdzEXAMPLE//test+token=="

EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"

# name, method, endpoint host (with port), bucket, path_style, prefix, remote
# path (None: the bucket), query parameters (decoded), the query text handed
# to our probe, headers, body (None: bodiless), unsigned payload, token,
# region, Unix time.
CASES = [
    dict(name="get with spaces, path style, loopback port", method="GET",
         host="127.0.0.1:9000", bucket="books", path_style=True, prefix="",
         path="Brindlequay/my books/a  b.epub"),
    dict(name="put non-ASCII key, virtual host, session token", method="PUT",
         host="s3.eu-central-1.example.com", bucket="my.books-1", path_style=False,
         prefix="backups/2024", path="Brindlequay/书架/Ünïcödé é.epub",
         headers={"Content-Length": "11", "If-None-Match": "*"}, body="hello world",
         token=TOKEN, region="eu-central-1"),
    dict(name="put with If-Match and an unsigned payload", method="PUT",
         host="s3.example.com", bucket="books", path_style=True, prefix="",
         path="Brindlequay/v3/heads/w1.json",
         headers={"Content-Length": "0", "If-Match": '"9b2cf535f27731c974343645a3985328"',
                  "User-Agent": "Brindlequay test"},
         body="", unsigned=True),
    dict(name="listing with a query, unsorted and loosely encoded", method="GET",
         host="s3.example.com:8443", bucket="books", path_style=True, prefix="p",
         path=None,
         params={"list-type": "2", "prefix": "p/Brindlequay/v3/ a+b",
                 "continuation-token": "1/ab+cd==", "start-after": "é~x", "fetch-owner": ""},
         query="start-after=%c3%a9~x&prefix=p%2FBrindlequay/v3/%20a%2Bb&list-type=2"
               "&fetch-owner=&continuation-token=1%2Fab%2Bcd%3D%3D"),
    dict(name="virtual-host bucket listing", method="GET", host="s3.example.com",
         bucket="books", path_style=False, prefix="", path=None,
         params={"list-type": "2", "max-keys": "1000"}, query="max-keys=1000&list-type=2"),
    dict(name="delete of reserved characters, default port", method="DELETE",
         host="s3.example.com:443", bucket="books", path_style=True, prefix="",
         path="Brindlequay/tmp/!*'();:@&=+$,?#[]%^`{}|\"<>\\.part", body=None),
    dict(name="head near midnight, header white space", method="HEAD",
         host="minio.example.org:9000", bucket="books", path_style=False, prefix="a//b",
         path="Brindlequay", headers={"X-Test-Spacing": "  a   b\t c  "}, time=1735689599,
         region="us-east-1"),
    dict(name="put of bytes with a token, path style", method="PUT",
         host="s3.example.com", bucket="books", path_style=True, prefix="",
         path="Brindlequay/v3/tx/0001.json",
         headers={"Content-Length": "20", "If-None-Match": "*"},
         body='{"b":"\u00e9t\u00e9","n":1}\n', token=TOKEN),
]

DEFAULT_TIME = 1766910000  # 2025-12-28T08:20:00Z
DEFAULT_REGION = "eu-west-1"


def expected_url(case):
    host = case["host"]
    scheme_host = host[:-4] if host.endswith(":443") else host
    key = case["prefix"] + "/" + case["path"] if case["prefix"] and case["path"] else case["path"]
    if case["path_style"]:
        base = f"https://{scheme_host}/{case['bucket']}/"
    else:
        base = f"https://{case['bucket']}.{scheme_host}/"
    return base + (quote(key, safe="/~") if key else "")


def botocore_headers(case):
    url = expected_url(case)
    body = case.get("body")
    request = botocore.awsrequest.AWSRequest(
        method=case["method"], url=url, headers=dict(case.get("headers", {})),
        params=case.get("params", {}), data=(body.encode() if body is not None else None))
    if case.get("unsigned"):
        request.context["client_config"] = botocore.config.Config(
            s3={"payload_signing_enabled": False})
    credentials = botocore.credentials.Credentials(KEY_ID, SECRET, case.get("token"))
    signer = botocore.auth.S3SigV4Auth(credentials, "s3", case.get("region", DEFAULT_REGION))
    fixed = datetime.datetime.utcfromtimestamp(case.get("time", DEFAULT_TIME))

    class FixedClock(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return fixed

    with mock.patch.object(botocore.auth, "datetime",
                           types.SimpleNamespace(datetime=FixedClock)):
        signer.add_auth(request)
    headers = {"url": url}
    for name in ("X-Amz-Date", "X-Amz-Content-SHA256", "X-Amz-Security-Token", "Authorization"):
        if name in request.headers:
            headers[name.lower()] = request.headers[name]
    return headers


def our_headers(probe, case):
    args = [probe, "--method", case["method"], "--endpoint", "https://" + case["host"],
            "--bucket", case["bucket"], "--prefix", case["prefix"],
            "--region", case.get("region", DEFAULT_REGION),
            "--time", str(case.get("time", DEFAULT_TIME)),
            "--key-id", KEY_ID, "--secret", SECRET]
    if case["path_style"]:
        args.append("--path-style")
    if case["path"] is not None:
        args += ["--path", case["path"]]
    if "query" in case:
        args += ["--query", case["query"]]
    if case.get("token"):
        args += ["--token", case["token"]]
    for name, value in case.get("headers", {}).items():
        args += ["--header", f"{name}:{value}"]
    if case.get("unsigned"):
        args += ["--payload-hash", "UNSIGNED-PAYLOAD"]
    elif case.get("body") is not None:
        args += ["--body", case["body"]]
    else:
        args += ["--payload-hash", EMPTY_SHA256]
    run = subprocess.run(args, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        return {"error": run.stderr.strip()}, run.stderr
    headers = {}
    for line in run.stdout.splitlines():
        name, _, value = line.partition(": ")
        headers[name.lower()] = value
    return headers, run.stderr


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    failures = 0
    for case in CASES:
        expected = botocore_headers(case)
        actual, trace = our_headers(sys.argv[1], case)
        if actual == expected:
            print(f"ok    {case['name']}")
            continue
        failures += 1
        print(f"FAIL  {case['name']}")
        for name in sorted(set(expected) | set(actual)):
            if expected.get(name) != actual.get(name):
                print(f"  {name}:\n    botocore {expected.get(name)}\n    ours     {actual.get(name)}")
        print("  our canonical request and string to sign:\n" + trace)
    if failures:
        sys.exit(f"{failures} of {len(CASES)} requests differ from botocore")
    print(f"all {len(CASES)} requests match botocore")


if __name__ == "__main__":
    main()
