"""A join's steps, one at a time, against the test server (and the choice of a server id,
which needs none): the refusals that come before anything changes, the give-back on a
failure or a signal, the link that must connect, and the one transaction that makes
global_config the fleet's."""
import argparse
import os
import signal
import subprocess
import threading
import time

import pytest

from velgar_fleet import snapshot, snapshot_apply, upstream
from velgar_fleet.errors import FleetError, Interrupted
from velgar_fleet.give_back import GiveBack, saved_password
from velgar_fleet.join import Join, ca_copy_of
from velgar_fleet.local_server import LocalServer
from velgar_fleet.restart import restart_server
from velgar_fleet.roles import RobotRole


def link(tmp_path, **options):
    settings = dict(host='127.0.0.1', port=3306, user='fleet_test', password_file=None,
                    ca=None, server_id=None, cnf=str(tmp_path / 'conf' / '60-velgar-fleet.cnf'),
                    connect_retry=1, wait=3, restart_cmd=['true'], snapshot=None,
                    discard_local_global=False)
    settings.update(options)
    return argparse.Namespace(**settings)


@pytest.fixture(scope='module')
def ca(tmp_path_factory):
    """A CA certificate (the test server serves no TLS, so none of it is ever trusted)."""
    directory = tmp_path_factory.mktemp('tls')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt',
                    'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1', '-subj',
                    '/CN=fleet test CA', '-keyout', str(directory / 'ca.key'), '-out',
                    str(directory / 'ca.pem')], check=True, capture_output=True)
    return str(directory / 'ca.pem')


# The server id: the one handed out, unless it would clash.

def test_the_server_id_handed_out_is_taken(tmp_path):
    found = upstream.Upstream(1, {1}, [(1001, False), (1002, True)])
    assert upstream.choose_server_id(link(tmp_path), found) == 1002
    assert upstream.choose_server_id(link(tmp_path, server_id=77), found) == 77


@pytest.mark.parametrize('server_id, says', [
    (1, "server id 1 is 127.0.0.1's own"),
    (5, 'server id 5 wrote events in the binary log of 127.0.0.1'),
    (1001, 'server id 1001 belongs to another robot of 127.0.0.1'),
])
def test_a_server_id_that_clashes_is_refused(tmp_path, server_id, says):
    found = upstream.Upstream(1, upstream.origins_of('0-1-40,1-5-3'),
                              [(1001, False), (1002, True)])
    with pytest.raises(FleetError) as refused:
        upstream.choose_server_id(link(tmp_path, server_id=server_id), found)
    assert says in str(refused.value) and '(1002)' in str(refused.value)
    assert str(refused.value).endswith('Nothing was changed here.')


def test_no_server_id_handed_out_is_refused(tmp_path):
    with pytest.raises(FleetError, match='hands out no server id to fleet_test'):
        upstream.choose_server_id(link(tmp_path), upstream.Upstream(1, set(), []))


def test_the_ca_must_be_a_certificate(tmp_path, ca):
    upstream.check_ca(ca)
    (tmp_path / 'key.pem').write_text('-----BEGIN PRIVATE KEY-----\nAAAA\n')
    for path in (str(tmp_path / 'key.pem'), str(tmp_path / 'none.pem')):
        with pytest.raises(FleetError, match='--ca: not a PEM certificate'):
            upstream.check_ca(path)


# Before anything changes.

def test_an_upstream_without_tls_or_out_of_reach_is_refused(server, tmp_path, ca):
    with pytest.raises(FleetError) as refused:
        upstream.ask(link(tmp_path, ca=ca), 'pw', str(tmp_path))
    assert str(refused.value).startswith('TLS with 127.0.0.1:3306 failed (')
    with pytest.raises(FleetError) as refused:
        upstream.ask(link(tmp_path, ca=ca, port=1), 'pw', str(tmp_path))
    assert str(refused.value).startswith('cannot reach 127.0.0.1:1 as fleet_test (')


def test_rows_of_its_own_need_snapshot_or_discard(server, tmp_path):
    server.execute("INSERT INTO ROBOT.global_config (name, value, node_name, config_type)"
                   " VALUES ('speed', 'own', 'fleet_arm', 1)")
    with pytest.raises(FleetError, match='holds 1 rows of this server.s own'):
        Join(link(tmp_path), RobotRole(), 'test').refuse_rows_of_its_own(server)
    Join(link(tmp_path, discard_local_global=True), RobotRole(), 'test') \
        .refuse_rows_of_its_own(server)
    Join(link(tmp_path, snapshot='f'), RobotRole(), 'test').refuse_rows_of_its_own(server)


# The give-back.

OLD_LINK = """CHANGE MASTER TO MASTER_HOST = '127.0.0.1', MASTER_PORT = 1,
    MASTER_USER = 'old_user', MASTER_PASSWORD = %s, MASTER_CONNECT_RETRY = 7, MASTER_SSL = 1,
    MASTER_SSL_CA = '/old/ca.pem', MASTER_SSL_VERIFY_SERVER_CERT = 1,
    MASTER_USE_GTID = slave_pos"""
OLD_PASSWORD = "old 'pass\\word"


def old_state(server, tmp_path, running):
    server.stop_replication()
    server.execute('RESET SLAVE ALL')
    server.execute("SET GLOBAL gtid_slave_pos = '0-999-5', slave_net_timeout = 33")
    server.execute(OLD_LINK, (OLD_PASSWORD,))
    if running:
        server.execute('START SLAVE')
    cnf = tmp_path / 'conf' / '60-velgar-fleet.cnf'
    cnf.parent.mkdir(exist_ok=True)
    cnf.write_text('old options\n')
    os.chmod(cnf, 0o640)
    return str(cnf), ca_copy_of(str(cnf))


def change_everything(server, cnf, ca_copy):
    server.stop_replication()
    server.execute('RESET SLAVE ALL')
    server.execute("SET GLOBAL gtid_slave_pos = '', slave_net_timeout = 20")
    server.execute("""CHANGE MASTER TO MASTER_HOST = 'elsewhere', MASTER_USER = 'new',
                      MASTER_PASSWORD = 'new'""")
    for path in (cnf, ca_copy):
        with open(path, 'w') as f:
            f.write('new\n')


def assert_old_state(server, cnf, ca_copy):
    status = server.slave_status()
    assert [status[f] for f in ('Master_Host', 'Master_Port', 'Master_User', 'Connect_Retry',
                                'Master_SSL_Allowed', 'Master_SSL_CA_File',
                                'Master_SSL_Verify_Server_Cert')] == \
        ['127.0.0.1', '1', 'old_user', '7', 'Yes', '/old/ca.pem', 'Yes']
    assert saved_password(server) == OLD_PASSWORD
    assert server.rows('SELECT @@gtid_slave_pos, @@slave_net_timeout')[0] == ('0-999-5', 33)
    with open(cnf) as f:
        assert f.read() == 'old options\n'
    assert os.stat(cnf).st_mode & 0o777 == 0o640
    assert not os.path.exists(ca_copy)


def test_a_failed_join_gives_back_link_settings_position_and_files(server, tmp_path, capsys):
    cnf, ca_copy = old_state(server, tmp_path, running=False)
    with pytest.raises(FleetError):
        with GiveBack(server, [cnf, ca_copy], 'test'):
            change_everything(server, cnf, ca_copy)
            raise FleetError('a step failed')
    assert 'giving back' in capsys.readouterr().err
    assert_old_state(server, cnf, ca_copy)
    assert server.slave_status()['Slave_IO_Running'] == 'No'


def test_a_signal_gives_back_too_and_a_link_that_ran_runs_again(server, tmp_path):
    cnf, ca_copy = old_state(server, tmp_path, running=True)
    previous = signal.signal(signal.SIGTERM, lambda signum, frame: (_ for _ in ()).throw(
        Interrupted(signum)))
    try:
        with pytest.raises(Interrupted):
            with GiveBack(server, [cnf, ca_copy], 'test'):
                change_everything(server, cnf, ca_copy)
                os.kill(os.getpid(), signal.SIGTERM)
                time.sleep(5)
    finally:
        signal.signal(signal.SIGTERM, previous)
    assert_old_state(server, cnf, ca_copy)
    assert server.slave_status()['Slave_SQL_Running'] == 'Yes'


def test_a_join_that_succeeds_keeps_what_it_did(server, tmp_path):
    cnf, ca_copy = old_state(server, tmp_path, running=False)
    with GiveBack(server, [cnf, ca_copy], 'test'):
        change_everything(server, cnf, ca_copy)
    assert server.slave_status()['Master_Host'] == 'elsewhere'
    with open(cnf) as f:
        assert f.read() == 'new\n'


def test_a_link_that_cannot_connect_fails_the_join_and_is_given_back(server, tmp_path, ca):
    # The test server as its own upstream: it serves no TLS, so the link never connects.
    cnf, ca_copy = old_state(server, tmp_path, running=False)
    join = Join(link(tmp_path, ca=ca, cnf=cnf, wait=10), RobotRole(), 'test')
    started = time.monotonic()
    with pytest.raises(FleetError) as failed:
        with GiveBack(server, [cnf, ca_copy], 'test') as saved:
            join.start_link(server, saved.position, 'pw')
    assert str(failed.value).startswith('replication did not connect to 127.0.0.1:3306 within')
    # The TLS error ends the wait at once.
    assert time.monotonic() - started < 8
    assert_old_state(server, cnf, ca_copy)


# The restart.

def test_a_restart_that_fails_or_cannot_run_fails_the_step():
    with pytest.raises(FleetError, match='did not restart'):
        restart_server(['false'])
    with pytest.raises(FleetError, match='cannot run the restart command'):
        restart_server(['/nonexistent/restart'])


def test_a_signal_during_a_restart_waits_for_its_end():
    previous = signal.signal(signal.SIGTERM, lambda signum, frame: (_ for _ in ()).throw(
        Interrupted(signum)))
    try:
        threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGTERM)).start()
        started = time.monotonic()
        with pytest.raises(Interrupted):
            restart_server(['sleep', '1'])
        assert time.monotonic() - started >= 1
    finally:
        signal.signal(signal.SIGTERM, previous)


# Making global_config the fleet's.

ITEMS = [('speed', 's0', 'fleet_arm', 1), ('mode', 'm0', 'fleet_arm', 1),
         ('limits.yaml', 'limit: 0', '', 2), ('extra.yaml', 'own', '', 2)]


def robot_with_items(server):
    for item in ITEMS:
        server.execute("""INSERT INTO ROBOT.global_config (name, value, node_name, config_type)
                          VALUES (%s, %s, %s, %s)""", item)
    server.execute('DELETE FROM ROBOT.config_table_changes')


def fleet_rows(tmp_path):
    """The fleet's rows under other ids: speed changed, extra.yaml gone, new.yaml new."""
    rows = [(101, b'speed', b'fleet speed', b'fleet_arm', 1, 0, '1765370650.5', '1765370651.5'),
            (102, b'mode', b'm0', b'fleet_arm', 1, 0, '1765370650', '1765370650'),
            (103, b'limits.yaml', b'limit: 0', b'', 2, 0, '1765370650', '1765370650'),
            (104, b'new.yaml', b'new', b'', 2, 0, '1765370650', '1765370650')]
    path = tmp_path / 'rows'
    path.write_bytes(b''.join(snapshot.format_row(*row) for row in rows))
    return str(path)


def changes(server):
    return server.rows("""SELECT name, IFNULL(value, ''), deleted FROM ROBOT.config_table_changes
                          ORDER BY id""")


def test_only_the_items_that_differ_reach_the_change_log(server, tmp_path):
    robot_with_items(server)
    with LocalServer(local_infile=1) as session:
        summary = snapshot_apply.apply(session, fleet_rows(tmp_path), True)
    assert summary == '4 rows, 2 items set, 1 withdrawn'
    assert server.rows('SELECT id, name, value FROM ROBOT.global_config ORDER BY id') == [
        (101, 'speed', 'fleet speed'), (102, 'mode', 'm0'), (103, 'limits.yaml', 'limit: 0'),
        (104, 'new.yaml', 'new')]
    assert server.scalar("""SELECT UNIX_TIMESTAMP(created_at) FROM ROBOT.global_config
                            WHERE id = 101""") == pytest.approx(1765370650.5)
    assert sorted(changes(server)) == [('extra.yaml', 'own', 1), ('new.yaml', 'new', 0),
                                       ('speed', 'fleet speed', 0)]


def test_an_override_still_wins(server, tmp_path):
    robot_with_items(server)
    server.execute("""INSERT INTO ROBOT.custom_config (name, value, node_name, config_type)
                      VALUES ('speed', 'local', 'fleet_arm', 1)""")
    server.execute('DELETE FROM ROBOT.config_table_changes')
    with LocalServer(local_infile=1) as session:
        snapshot_apply.apply(session, fleet_rows(tmp_path), True)
    assert 'speed' not in [name for name, _, _ in changes(server)]


def test_discarding_withdraws_every_item(server, tmp_path):
    robot_with_items(server)
    empty = tmp_path / 'none'
    empty.write_bytes(b'')
    join = Join(link(tmp_path, discard_local_global=True), RobotRole(), 'test')
    join.rows_file = str(empty)
    assert join.apply_rows().endswith("as of 'the start of its log': 0 rows, 0 items set,"
                                      ' 4 withdrawn')
    assert server.scalar('SELECT COUNT(*) FROM ROBOT.global_config') == 0


def waiting_apply(server):
    """The session of the apply, once it has waited a second for the locked row."""
    return server.scalar("""SELECT id FROM information_schema.processlist
                            WHERE info LIKE '%fleet_live_before%' AND time >= 1
                              AND id <> CONNECTION_ID()""")


def test_a_transaction_cut_half_way_leaves_rows_and_change_log_as_they_were(server, tmp_path):
    robot_with_items(server)
    server.execute("""INSERT INTO ROBOT.custom_config (name, value, node_name, config_type)
                      VALUES ('keep', 'k', '', 2)""")
    rows_before = server.rows('SELECT * FROM ROBOT.global_config ORDER BY id')
    changes_before = changes(server)
    join = Join(link(tmp_path, snapshot='s'), RobotRole(), 'test')
    join.rows_file, join.snapshot_position = fleet_rows(tmp_path), '0-1-1'
    with LocalServer() as locker:
        locker.execute('START TRANSACTION')
        locker.execute("SELECT id FROM ROBOT.global_config WHERE name = 'speed' FOR UPDATE")
        outcome = {}

        def apply():
            try:
                outcome['summary'] = join.apply_rows()
            except FleetError as error:
                outcome['error'] = str(error)
        applying = threading.Thread(target=apply)
        applying.start()
        deadline = time.monotonic() + 20
        while waiting_apply(server) is None and time.monotonic() < deadline:
            time.sleep(0.05)
        server.execute('KILL %s', (waiting_apply(server),))
        applying.join(20)
        locker.execute('ROLLBACK')
    assert outcome.get('error', '').startswith(
        "global_config was left as it was: applying the fleet's rows failed (")
    assert server.rows('SELECT * FROM ROBOT.global_config ORDER BY id') == rows_before
    assert changes(server) == changes_before


def test_a_robot_that_joined_watches_for_a_replaced_table(server):
    RobotRole().joined(server)
    try:
        assert server.scalar("""SELECT COUNT(*) FROM information_schema.EVENTS WHERE
            EVENT_NAME = 'resync_when_global_config_replaced' AND STATUS = 'ENABLED'""") == 1
        assert server.scalar('SELECT table_id FROM velgar_fleet.global_config_seen') == \
            server.scalar("""SELECT TABLE_ID FROM information_schema.INNODB_SYS_TABLES
                             WHERE NAME = 'ROBOT/global_config'""")
    finally:
        RobotRole().left(server)
    assert server.scalar("""SELECT COUNT(*) FROM information_schema.EVENTS WHERE
        EVENT_NAME = 'resync_when_global_config_replaced'""") == 0
