"""Logon with OAuth 2.0 bearer tokens from a token endpoint over TLS
(token_endpoint.py) or a token command, to aiosmtpd checking them: what
the user sees of each mechanism, the cache, each failure's exit code, and
that no secret or token shows anywhere but in the cache."""

import base64
import json
import os
import random
import re
import signal
import stat
import subprocess
import time

import pytest
from aiosmtpd.smtp import AuthResult

from conftest import WINE, native, run_measured, tls_files
from smtp_server import Behaviour, Recorder
from token_endpoint import CLIENT_ID, CLIENT_SECRET, SCOPE

USER = "alerts@example.com"
CACHE = "postrine.token"


class TokenRecorder(Recorder):
    """Takes OAUTHBEARER and XOAUTH2 logons with the tokens in `accepted`,
    answers any other with the mechanism's failure challenge."""

    def __init__(self, behaviour, accepted):
        super().__init__(behaviour)
        self.accepted = accepted
        self.token_logons = []  # (mechanism, token) of each

    async def logon(self, server, args, mechanism):
        raw = base64.b64decode(args[1]) if len(args) > 1 else await server.challenge_auth("")
        user = re.search(rb"^(?:n,a=|user=)([^,\x01]*)", raw).group(1)
        token = re.search(rb"\x01auth=Bearer ([^\x01]*)", raw).group(1).decode()
        self.token_logons.append((mechanism, token))
        if user.decode() == USER and token in self.accepted():
            return AuthResult(success=True, handled=False)
        status = {"status": "invalid_token" if mechanism == "OAUTHBEARER" else "400", "schemes": "Bearer"}
        await server.challenge_auth(json.dumps(status))
        return AuthResult(success=False, handled=False, message="535 5.7.8 Authentication unsuccessful")

    async def auth_OAUTHBEARER(self, server, args):
        return await self.logon(server, args, "OAUTHBEARER")

    async def auth_XOAUTH2(self, server, args):
        return await self.logon(server, args, "XOAUTH2")


@pytest.fixture
def oauth_server(smtp_server, certificates):
    """An SMTP server with STARTTLS offering `mechanisms`, taking the
    tokens that accepted() lists."""
    def start(mechanisms=("OAUTHBEARER", "XOAUTH2"), accepted=lambda: []):
        server = smtp_server(auth=True, tls="starttls", mechanisms=mechanisms,
                             recorder=TokenRecorder(Behaviour(), accepted), **tls_files(certificates))
        server.tokens = server.recorder
        return server
    return start


def configure(program, server, certificates, **oauth):
    # The trace is searched for secrets with every other file.
    program.configure(server, **{**dict(ServerName="localhost", Sender=USER, UserName=USER, Trace="trace",
                                        Password="the-password-never-sent", CAFile=native(certificates / "ca.pem"),
                                        Timeout=5), **oauth})


def by_url(e):
    return dict(OAuthTokenURL=e.url, OAuthClientID=CLIENT_ID, OAuthClientSecret=CLIENT_SECRET, OAuthScope=SCOPE)


def send(program):
    return program.send(body=b"disk full on db1\n")


def assert_no_secrets(program, run, server, secrets):
    """No secret in the output, the error log or any file of the
    program's directory but the settings (which the user wrote) and the
    cache (the one file that holds a token)."""
    places = {"standard output": run.stdout, "standard error": run.stderr}
    for f in program.directory.iterdir():
        if f.name not in ("postrine.ini", CACHE, program.exe.name, "mail.txt") and f.is_file():
            places[f.name] = f.read_bytes()
    for secret in secrets:
        for where, data in places.items():
            assert secret.encode() not in data, f"{secret!r} in {where}"


@pytest.mark.parametrize("mechanism", ["OAUTHBEARER", "XOAUTH2"])
def test_a_token_from_the_endpoint_sends_with_each_mechanism_and_is_asked_for_once(
        program, oauth_server, endpoint, certificates, mechanism):
    e = endpoint()
    server = oauth_server(mechanisms=(mechanism, "PLAIN", "LOGIN"), accepted=lambda: e.granted)
    configure(program, server, certificates, **by_url(e))
    for _ in range(2):
        run = send(program)
        assert run.returncode == 0, run.lines
    assert len(e.requests) == 1, "the second run takes the cached token"
    assert server.tokens.token_logons == [(mechanism, e.granted[0])] * 2
    assert len(server.messages) == 2 and server.messages[0].encrypted
    assert b"the-password-never-sent" not in server.received
    cache = program.directory / CACHE
    if not WINE:
        assert stat.S_IMODE(cache.stat().st_mode) == 0o600
    assert CLIENT_SECRET.encode() not in cache.read_bytes()
    assert_no_secrets(program, run, server, [CLIENT_SECRET, e.granted[0]])
    trace = (program.directory / "trace.log").read_bytes().decode("latin-1")
    assert f"OAuth token request: POST {e.url}: HTTP 200\r\n" in trace
    assert "OAuth token: the cached one\r\n" in trace
    assert f"AUTH {mechanism} <redacted>\r\n" in trace


def test_a_refused_token_is_fetched_anew_once_and_only_when_it_came_from_the_cache(
        program, oauth_server, endpoint, certificates):
    e = endpoint()
    taken = set()  # the numbers of the granted tokens the server takes
    server = oauth_server(mechanisms=("OAUTHBEARER",),
                          accepted=lambda: [t for i, t in enumerate(e.granted) if i in taken])
    configure(program, server, certificates, **by_url(e))
    refused = "[AUTH OAUTHBEARER: 535 5.7.8 Authentication unsuccessful (status invalid_token)"
    # Each run: the tokens the server takes, the exit code, the end of the
    # error line, and the token requests, logons and messages so far.
    for taking, code, ending, counts in [
            ((), 69, refused + "]", (1, 1, 0)),  # fetched for this run: final, and not kept
            ({1}, 0, "", (2, 2, 1)),
            ({2}, 0, "", (3, 4, 2)),  # the cached token revoked early: fetched once more
            ((), 69, refused + "; a freshly fetched token was refused too]", (4, 6, 2))]:
        taken.clear()
        taken.update(taking)
        run = send(program)
        assert run.returncode == code, run.lines
        assert run.lines[-1].endswith(ending), run.lines
        assert (len(e.requests), len(server.tokens.token_logons), len(server.messages)) == counts
    assert_no_secrets(program, run, server, [CLIENT_SECRET] + e.granted)


# The endpoint's failures: how the endpoint fails, the exit code, the words
# the error line quotes, and how the trace's line of the request ends (the
# status and error fields, or what came instead of an answer, never more).
ENDPOINT_FAILURES = {
    "invalid_client": (dict(mode="invalid_client"), 69,
                       "HTTP 401 Unauthorized: invalid_client: AADSTS7000215: Invalid client secret provided.",
                       "HTTP 401; error invalid_client; error_description AADSTS7000215: Invalid client secret provided."),
    "silent": (dict(mode="silent"), 75, "failed: no answer within 2 seconds", ": no answer within 2 seconds"),
    "certificate": (dict(cert="self_signed"), 69, "certificate for localhost is not trusted (self-signed)",
                    ": certificate for localhost is not trusted (self-signed); add its CA with CAFile=... in postrine.ini"),
}


@pytest.mark.parametrize("options, code, words, traced", ENDPOINT_FAILURES.values(), ids=ENDPOINT_FAILURES)
def test_an_endpoint_failure_gives_its_exit_code_and_the_providers_words(
        program, oauth_server, endpoint, certificates, options, code, words, traced):
    e = endpoint(**options)
    server = oauth_server()
    configure(program, server, certificates, Timeout=2, **by_url(e))
    run = send(program)
    assert run.returncode == code, run.lines
    assert f"token request to {e.url} failed: " in run.lines[-1]
    assert words in run.lines[-1], run.lines
    assert not server.tokens.token_logons and not server.messages
    assert_no_secrets(program, run, server, [CLIENT_SECRET])
    request = [line for line in (program.directory / "trace.log").read_text("latin-1").splitlines()
               if "OAuth token request" in line]
    assert len(request) == 1 and request[0].endswith(traced), request


def shell(posix, windows):
    return windows if WINE else posix


# The token command: what it does, the exit code, the words of the error line.
COMMANDS = [
    (shell("echo ' cmd-token-1 '; echo second", "echo cmd-token-1"), 0, ""),
    # What it says of the secret shows none of it.
    ("echo login s3cret-in-stderr refused 1>&2 && exit 3", 75,
     "OAuthTokenCommand failed with exit status 3: login <redacted> refused"),
    # A command the shell cannot find is a matter of the settings.
    ("no-such-token-helper", 78, "OAuthTokenCommand failed with exit status "),
    (shell("sleep 20", "ping -n 20 127.0.0.1"), 75, "OAuthTokenCommand gave no answer within 2 seconds"),
]
COMMAND_SECRET = "s3cret-in-stderr"


@pytest.mark.parametrize("command, code, words", COMMANDS)
def test_a_token_command_gives_the_token_or_its_exit_code_and_words(
        program, oauth_server, certificates, command, code, words):
    server = oauth_server(mechanisms=("XOAUTH2",), accepted=lambda: ["cmd-token-1"])
    configure(program, server, certificates, Timeout=2, OAuthTokenCommand=command, OAuthClientSecret=COMMAND_SECRET)
    run = send(program)
    assert run.returncode == code, run.lines
    if code == 0:
        assert server.tokens.token_logons == [("XOAUTH2", "cmd-token-1")]
        assert_no_secrets(program, run, server, ["cmd-token-1"])
    else:
        assert words in run.lines[-1], run.lines
        assert not server.messages
    assert_no_secrets(program, run, server, [COMMAND_SECRET])


# Settings that cannot work: exit 78 and the key named, nothing sent.
INCOMPLETE = [
    (dict(OAuthTokenURL="https://localhost/t"), "OAuthClientID is missing in postrine.ini"),
    (dict(OAuthClientID="c", OAuthClientSecret="s"), "OAuthTokenURL is missing in postrine.ini"),
    (dict(OAuthTokenCommand="echo x", UserName="??"), "UserName is missing in postrine.ini"),
    (dict(OAuthTokenCommand="echo x", OAuthTokenURL="https://localhost/t"),
     "OAuthTokenURL and OAuthTokenCommand are both set"),
    # A password in the URL is never repeated.
    (dict(OAuthTokenURL="https://user:pa55word@localhost/t", OAuthClientID="c", OAuthClientSecret="s"),
     'unknown OAuthTokenURL setting "https://<redacted>@localhost/t"'),
]


@pytest.mark.parametrize("settings, words", INCOMPLETE)
def test_incomplete_oauth_settings_exit_78_naming_the_key(program, oauth_server, certificates, settings, words):
    server = oauth_server()
    configure(program, server, certificates, **settings)
    run = send(program)
    assert run.returncode == 78, run.lines
    assert words in run.lines[-1], run.lines
    assert server.connections == 0
    assert_no_secrets(program, run, server, ["pa55word"])


def test_a_huge_token_cache_is_not_read_and_costs_one_request(program, oauth_server, endpoint, certificates):
    e = endpoint()
    server = oauth_server(accepted=lambda: e.granted)
    configure(program, server, certificates, **by_url(e))
    with open(program.directory / CACHE, "wb") as f:
        f.truncate(3 << 29)  # 1.5 GiB, sparse
    (program.directory / "mail.txt").write_bytes(b"disk full on db1\n")
    returncode, lines, memory = run_measured(program, "mail.txt", "ops@example.com", timeout=60)
    assert returncode == 0, lines
    assert len(e.requests) == 1 and len(server.messages) == 1
    assert memory < 100 << 20, memory
    assert (program.directory / CACHE).stat().st_size < 4096, "replaced by the new token"


def processes_with(text, present, seconds):
    """Waits until the processes whose command line holds `text` (a wine
    process shows the Windows command line) are two or more, or none;
    gives their ids."""
    end = time.monotonic() + seconds
    while True:
        found = [int(pid) for pid in subprocess.run(["pgrep", "-f", "--", text], capture_output=True).stdout.split()]
        if (len(found) >= 2 if present else not found) or time.monotonic() > end:
            return found
        time.sleep(0.05)


# A Windows program cannot catch a kill: the job it made ends with it.
INTERRUPTS = [signal.SIGKILL, signal.SIGTERM] if WINE else [signal.SIGTERM, signal.SIGINT]


@pytest.mark.parametrize("sig", INTERRUPTS, ids=[s.name for s in INTERRUPTS])
def test_an_interrupted_run_stops_its_token_command_and_ends_as_the_signal_says(
        program, oauth_server, certificates, sig):
    server = oauth_server()
    seconds = random.randrange(1000, 100000)  # tells this test's command from others'
    marker = f"-n {seconds} 127.0.0.1" if WINE else f"sleep {seconds}"
    configure(program, server, certificates, Timeout=60,
              OAuthTokenCommand=f"ping {marker}" if WINE else f"{marker}; echo late")
    (program.directory / "mail.txt").write_bytes(b"disk full on db1\n")
    p = subprocess.Popen(program.command(["mail.txt", "ops@example.com"]), cwd=program.directory,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env=dict(os.environ, WINEDEBUG="-all"))
    started = []
    try:
        # A wine that shares the machine with others may take long to start
        # both; the run's own time limit ends the command only at 60 s.
        started = processes_with(marker, True, 50)
        assert len(started) >= 2, started  # the shell and the command it runs
        p.send_signal(sig)
        returncode = p.wait(timeout=10)
        assert WINE or returncode == -sig
        assert processes_with(marker, False, 10) == []
    finally:
        for pid in [p.pid] + started:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        p.wait()
    assert not server.messages
