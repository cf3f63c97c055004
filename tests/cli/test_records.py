"""The records through the command-line tool on simulated cards: a line of eight stations
self-testing against one PostgreSQL server at once, a server that goes away in the middle of a
self-test and the sync that delivers the run once it is back, and what bad settings, damaged,
newer or read-only files get. The program is named by ORBENTIX_CLI; ORBENTIX_TEST_POSTGRES names
the folder holding the test server's URL (ctest starts it)."""

import hashlib
import itertools
import json
import os
import shlex
import shutil
import sqlite3
import subprocess
import tempfile
from pathlib import Path

import psycopg2
import pytest

CLI = shlex.split(os.environ["ORBENTIX_CLI"])
SERVER_SCRIPT = Path(__file__).resolve().parent.parent / "records" / "postgres_server.sh"
NO_SERVER = "no PostgreSQL test server (its programs are missing: scripts/setup test installs them)"
_databases = itertools.count()


def run(*args, data, env=None, timeout=300, user=None):
    environment = dict(os.environ, ORBENTIX_DATA_DIR=str(data), ORBENTIX_SIM_CARDS="6,17")
    for name in ("ORBENTIX_SIM_FAULTS", "ORBENTIX_RECORDS", "ORBENTIX_STATION"):
        environment.pop(name, None)
    environment.update(env or {})
    command = [*CLI, *args]
    if user is not None:
        command = ["runuser", "-u", user, "--", "env", *(f"{k}={v}" for k, v in environment.items()), *command]
    return subprocess.run(command, capture_output=True, text=True, env=environment, timeout=timeout)


def server_url():
    folder = os.environ.get("ORBENTIX_TEST_POSTGRES")
    url_file = Path(folder) / "url" if folder else None
    return url_file.read_text().strip() if url_file and url_file.is_file() else None


def password_of(url):
    return url.split("://", 1)[1].split("@", 1)[0].split(":", 1)[1]


def new_database(url):
    name = f"cli_{os.getpid()}_{next(_databases)}"
    connection = psycopg2.connect(url)
    connection.autocommit = True
    connection.cursor().execute(f"CREATE DATABASE {name}")
    connection.close()
    return url[:url.rfind("/") + 1] + name


def query(url, sql, *parameters):
    with psycopg2.connect(url) as connection, connection.cursor() as cursor:
        cursor.execute(sql, parameters)
        return cursor.fetchall()


@pytest.fixture
def database():
    url = server_url()
    if url is None:
        pytest.skip(NO_SERVER)
    return new_database(url)


def report_cards(path):
    return {card["serial"]: card for card in json.loads(Path(path).read_text())["cards"]}


def assert_run_is_the_report(url, run_id, card):
    """The run's steps are the card's checks of the self-test's own report, whole and in order."""
    steps = query(url, "SELECT name, outcome FROM steps WHERE run_id = %s ORDER BY ordinal", run_id)
    assert steps == [(c["name"], c["result"]) for c in card["checks"]]


def test_a_line_of_eight_stations_shares_one_server(database, tmp_path):
    stations = []
    for k in range(8):
        data = tmp_path / f"station-{k}"
        data.mkdir()
        environment = dict(os.environ, ORBENTIX_DATA_DIR=str(data), ORBENTIX_SIM_CARDS="6,17",
                           ORBENTIX_STATION=f"station-{k}")
        stations.append((data, subprocess.Popen(
            [*CLI, "--records", database, "--operator", f"operator {k}", "selftest", "0", "1", "--quick",
             "--report", str(data / "report.json")],
            env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)))
    for data, station in stations:
        out, err = station.communicate(timeout=600)
        # The checks may fail on a machine that cannot keep eight streams' pace; the records must not.
        assert station.returncode in (0, 1), out + err
        assert "waits in" not in err and "lost" not in err, err
    runs = query(database, "SELECT id, station, operator, serial, outcome FROM runs")
    assert len(runs) == 16 and len({r[0] for r in runs}) == 16
    for k, (data, _) in enumerate(stations):
        cards = report_cards(data / "report.json")
        mine = [r for r in runs if r[1] == f"station-{k}"]
        assert sorted(r[3] for r in mine) == sorted(cards) and {r[2] for r in mine} == {f"operator {k}"}
        for run_id, _, _, serial, outcome in mine:
            assert outcome == ("PASS" if cards[serial]["passed"] else "FAIL")
            assert_run_is_the_report(database, run_id, cards[serial])
        # Nothing waited for the server on the way: no local file was needed.
        assert not (data / "records.sqlite").exists()


@pytest.fixture
def own_server(tmp_path):
    """A server of this test's own, which it stops and starts."""
    state = tmp_path / "server"
    started = subprocess.run([str(SERVER_SCRIPT), "start", str(state)], capture_output=True, text=True, timeout=120)
    if started.returncode == 77:
        pytest.skip(NO_SERVER)
    assert started.returncode == 0, started.stderr
    control = lambda action: subprocess.run([str(SERVER_SCRIPT), action, str(state)], check=True,
                                            capture_output=True, timeout=120)
    yield new_database(started.stdout.strip()), control
    control("remove")


def test_a_server_gone_in_the_middle_of_a_selftest_gets_the_run_once_it_is_back(own_server, tmp_path):
    url, control = own_server
    selftest = subprocess.Popen(
        [*CLI, "--records", url, "selftest", "0", "--report", str(tmp_path / "report.json")],
        env=dict(os.environ, ORBENTIX_DATA_DIR=str(tmp_path), ORBENTIX_SIM_CARDS="17"),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert selftest.stdout.readline().startswith("simulated cards")
    assert selftest.stdout.readline().startswith("slot 0:")  # the card is being tested
    control("stop")
    out, err = selftest.communicate(timeout=300)
    assert selftest.returncode in (0, 1), out + err  # the run completes, whatever the server does
    assert "summary" in out
    assert "not sent" in err and "records sync" in err and password_of(url) not in out + err, err

    control("start")
    first = run("--records", url, "records", "sync", data=tmp_path)
    assert first.returncode == 0 and first.stdout.strip() == "1 run sent, 0 waiting", first.stdout + first.stderr
    again = run("--records", url, "records", "sync", data=tmp_path)
    assert again.returncode == 0 and again.stdout.strip() == "0 runs sent, 0 waiting", again.stdout + again.stderr
    (run_id, serial), = query(url, "SELECT id, serial FROM runs")
    assert_run_is_the_report(url, run_id, report_cards(tmp_path / "report.json")[serial])


def one_line(result):
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("orbentix: "), result.stderr
    return lines[0]


def test_bad_server_settings_say_so_in_one_sentence(tmp_path):
    url = server_url() or "postgresql://orbentix:secret@127.0.0.1:1/records"
    wrong = url.replace(password_of(url), "not-the-password")
    cases = [
        (["--records", "mysql://line:pw-1@db/records", "list"], 2, "is not a PostgreSQL URL"),
        (["--records", wrong, "records", "list"], 3, "refused"),
        (["--records", "postgresql://orbentix:pw-2@127.0.0.1:1/records", "records", "list"], 3, "cannot be reached"),
        (["records", "list", "--since", "last tuesday"], 2, "is no UTC date"),
        (["records", "show", "0123abcd"], 3, "no run 0123abcd"),
        (["records", "sync"], 2, "no records server is set"),
    ]
    if server_url() is None:
        cases = [c for c in cases if "refused" not in c[2]]
    for args, code, words in cases:
        result = run(*args, data=tmp_path)
        assert result.returncode == code, (args, result.stdout, result.stderr)
        assert words in one_line(result), args
        for secret in ("pw-1", "pw-2", "not-the-password", password_of(url)):
            assert secret not in result.stdout + result.stderr
    fresh = tmp_path / "fresh"
    fresh.mkdir()
    long_name = run("selftest", "0", "--quick", data=fresh, env={"ORBENTIX_STATION": "s" * 10240})
    assert long_name.returncode == 2 and "is 10240 characters long" in one_line(long_name)
    assert list(fresh.iterdir()) == []  # nothing tested, nothing written


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def test_damaged_and_newer_files_are_left_as_they_are(tmp_path):
    damaged = tmp_path / "damaged"
    damaged.mkdir()
    (damaged / "records.sqlite").write_bytes(b"no database, only words " * 200)
    newer = tmp_path / "newer"
    newer.mkdir()
    assert run("selftest", "0", "--quick", data=newer).returncode == 0
    with sqlite3.connect(newer / "records.sqlite") as file:
        file.execute("UPDATE orbentix_schema SET version = 99")
    file.close()
    for data, words in ((damaged, "is damaged or no records database"),
                        (newer, "newer than this program's 1")):
        before = digest(data / "records.sqlite")
        listed = run("records", "list", data=data)
        assert listed.returncode == 3 and words in one_line(listed)
        tested = run("selftest", "0", "--quick", data=data)
        # The test ran and says so; its record could not be kept, and the program does not pass.
        assert tested.returncode == 3 and "summary" in tested.stdout and "PASS" in tested.stdout
        assert "is lost" in tested.stderr and words in tested.stderr
        assert digest(data / "records.sqlite") == before


@pytest.fixture
def station():
    """A data folder any user reaches (pytest's own are the user's alone)."""
    folder = Path(tempfile.mkdtemp(prefix="orbentix-station-"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def test_a_file_that_cannot_be_written_is_read_but_keeps_no_run(station):
    data = station
    assert run("selftest", "0", "--quick", data=data).returncode == 0
    records = data / "records.sqlite"
    user = None
    if os.geteuid() == 0:
        # Root writes any file: the tool runs as another user, who may write the folder (the
        # cards' images go there) but not the records file.
        user = "nobody"
        for path in (data, *data.rglob("*")):
            if path != records:
                os.chown(path, 65534, 65534)
    records.chmod(0o444)
    before = digest(records)
    listed = run("records", "list", data=data, user=user)
    assert listed.returncode == 0 and listed.stdout.startswith("1 run in"), listed.stdout + listed.stderr
    tested = run("selftest", "0", "--quick", data=data, user=user)
    assert tested.returncode == 3 and "is lost" in tested.stderr and "cannot be written" in tested.stderr, tested.stderr
    assert digest(records) == before


def test_values_go_in_as_values(tmp_path):
    assert run("selftest", "0", "1", "--quick", data=tmp_path).returncode == 0
    sneaky = run("records", "list", "--serial", "x'; DROP TABLE runs; --", "--json", data=tmp_path)
    assert sneaky.returncode == 0 and json.loads(sneaky.stdout) == []
    listed = json.loads(run("records", "list", "--json", data=tmp_path).stdout)
    assert len(listed) == 2 and {r["kind"] for r in listed} == {"self-test"}
    shown = run("records", "show", listed[0]["id"][:8], data=tmp_path)
    assert shown.returncode == 0 and f"serial {listed[0]['serial']}" in shown.stdout
    assert "PASS  ao0->ai0 +9 V" in shown.stdout and "limits: 8.99" in shown.stdout
    values = json.loads(run("records", "stats", "values", "--step", "ao0->ai0 +9 V", "--json", data=tmp_path).stdout)
    assert values["values"] == 2 and values["cards"] == 2 and 8.99 < values["median"] < 9.01
