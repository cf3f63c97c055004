"""orbentix serve as its users start it: a local socket in a folder only they can enter, the
network refused without TLS and a token, one server per socket, Ctrl-C or SIGTERM ending it and
taking its socket away, and a socket left by a killed server taken over. The program is named
by ORBENTIX_CLI."""

import os
import signal
import stat
import subprocess
import time
from pathlib import Path

CLI = os.environ["ORBENTIX_CLI"]


def environment(tmp_path):
    return dict(os.environ, ORBENTIX_SIM_CARDS="6,17", XDG_RUNTIME_DIR=str(tmp_path / "run"))


def start(tmp_path, *args):
    """A server and the first line it printed (it is serving from then on)."""
    process = subprocess.Popen([CLI, "serve", *args], env=environment(tmp_path), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    return process, process.stdout.readline()


def test_the_default_is_a_local_socket_that_ends_with_the_server(tmp_path):
    socket = tmp_path / "run" / "orbentix" / "cards.sock"
    server, line = start(tmp_path)
    try:
        assert line.startswith(f"serving 2 cards on unix:{socket}"), line
        assert stat.S_ISSOCK(socket.stat().st_mode)
        assert stat.S_IMODE(socket.parent.stat().st_mode) == 0o700
        # One server per socket.
        second = subprocess.run([CLI, "serve"], env=environment(tmp_path), capture_output=True, text=True, timeout=60)
        assert second.returncode == 2 and "another server already listens" in second.stderr, second.stderr
    finally:
        server.send_signal(signal.SIGTERM)
        out, err = server.communicate(timeout=60)
    assert server.returncode == 0, err
    assert "server stopped" in out
    assert not socket.exists()


def test_a_killed_servers_socket_is_taken_over(tmp_path):
    socket = tmp_path / "run" / "orbentix" / "cards.sock"
    server, line = start(tmp_path)
    assert line.startswith("serving"), line
    server.kill()
    server.communicate(timeout=60)
    assert socket.exists()  # nobody took it away
    again, line = start(tmp_path)
    try:
        assert line.startswith(f"serving 2 cards on unix:{socket}"), line
    finally:
        again.send_signal(signal.SIGINT)
        again.communicate(timeout=60)
    assert again.returncode == 0


def test_a_default_folder_others_may_enter_is_refused(tmp_path):
    folder = tmp_path / "run" / "orbentix"
    folder.mkdir(parents=True)
    folder.chmod(0o755)
    result = subprocess.run([CLI, "serve"], env=environment(tmp_path), capture_output=True, text=True, timeout=60)
    assert result.returncode == 2, result.stderr
    assert f"{folder} is not this user's alone" in result.stderr
    assert not (folder / "cards.sock").exists()


def test_the_network_only_with_tls_and_a_token(tmp_path):
    for args in (["--listen", "0.0.0.0:50123"], ["--listen", "127.0.0.1:50123", "--token-file", "/dev/null"]):
        result = subprocess.run([CLI, "serve", *args], env=environment(tmp_path), capture_output=True, text=True,
                                timeout=60)
        assert result.returncode == 2, result.stderr
        assert "needs --tls-cert, --tls-key and --token-file" in result.stderr
        assert result.stderr.count("\n") == 1
