"""A remote view over mxserve over a SQLite file: read, filtered and ordered by the server,
found, marked and edited as a local view is."""

import os
import pathlib
import subprocess
from decimal import Decimal

import pytest

import morvex
from conftest import BUILD_DIR, view_xml, write_dbf

MXSERVE = os.environ.get("MXSERVE", str(BUILD_DIR / "tools/mxserve/mxserve"))

# The streets as mxserve imports them: integer columns for whole numbers, exact decimal columns
# for numbers with places, text for the rest; the key "id" numbers the records from 1.
STREETS = """
encoding windows-1251
field STREET C 24
field HOUSE C 6
field FLAT N 4
field AMOUNT N 10 2
record Ленина | 12 | 3 | 1500.50
record Ленина | 2а | 17 | 820.00
record Мира | 101 | 44 | 2310.75
record Мира | 9 | | 0.00
record Садовая | 7/1 | 12 | -12.50
"""


def remote_view(url, inner=""):
    host, cgi_bin = url.split("/cgi-bin/")[0], "/cgi-bin/"
    return f"""<morvex class="MX.RemoteMorvex">
      <table class="MX.RemoteTable">
        <table-name>streets</table-name>
        <key-field>id</key-field>
        <get-data>
          <host>{host}</host>
          <cgi-bin>{cgi_bin}</cgi-bin>
          <fetch-count>2</fetch-count>
          <proxy enabled="0"/>
          <packer class="MX.Packer"/>
        </get-data>
      </table>{inner}
    </morvex>"""


def remote_table_missing():
    try:
        morvex.open('<morvex class="MX.Morvex"><table class="MX.RemoteTable"/></morvex>')
    except morvex.Error as e:
        return 'Неизвестный класс "MX.RemoteTable"' in str(e)
    return False


pytestmark = pytest.mark.skipif(
    not pathlib.Path(MXSERVE).exists() or remote_table_missing(),
    reason="the remote table or mxserve is not built")


class Server:
    """mxserve over a SQLite file, stopped and started again on its port at will."""

    def __init__(self, db):
        self.db, self.port, self.process = db, 0, None

    def start(self):
        self.process = subprocess.Popen(
            [MXSERVE, "--sqlite", self.db, "--listen", f"127.0.0.1:{self.port}"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        assert line.startswith("listening on "), line
        self.url = line.split()[-1]
        self.port = int(self.url.split(":")[2].split("/")[0])

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


@pytest.fixture
def mxserve(tmp_path):
    """mxserve over a SQLite file holding the streets."""
    write_dbf(tmp_path / "streets.dbf", STREETS)
    (tmp_path / "streets.xml").write_text(
        view_xml("streets.dbf", table_attrs=' encoding="windows-1251"'), encoding="utf-8")
    db = tmp_path / "streets.db"
    subprocess.run([MXSERVE, "import", "--sqlite", db, "--table", "streets",
                    tmp_path / "streets.xml"], check=True, capture_output=True)
    served = Server(db)
    served.start()
    try:
        yield served
    finally:
        served.stop()


@pytest.fixture
def server(mxserve):
    """The URL of mxserve over the streets."""
    return mxserve.url


def test_records_read_typed_from_the_server(server):
    view = morvex.open(remote_view(server))
    assert len(view) == 5
    assert view.fields == ["id", "_", "street", "house", "flat", "amount", "crc"]
    first = view[0]
    assert (first["id"], first["street"], first["house"], first["flat"], first["amount"]) == (
        1, "Ленина", "12", 3, Decimal("1500.5"))
    assert type(first["id"]) is int and type(first["flat"]) is int
    assert view[3]["flat"] is None
    assert [r["amount"] for r in view] == [Decimal(a) for a in
                                           ["1500.5", "820", "2310.75", "0", "-12.5"]]
    assert [view.ruid(i) for i in range(len(view))] == [1, 2, 3, 4, 5]
    frame = view.to_pandas(["id", "street", "flat"])
    assert frame["id"].tolist() == [1, 2, 3, 4, 5] and frame["flat"].isna().sum() == 1


@pytest.mark.parametrize("lim", [
    "", '<lim><limit class="MX.IntLimit" field="flat" min="99" not-null-meets="1"/></lim>'])
def test_to_pandas_is_typed_by_the_fields_from_the_first_call(server, lim):
    # In-based over the remote view: nothing is read before the frame is made.
    view = morvex.open('<morvex class="MX.Morvex" lim-and-sort-in-based-mx="1"><based-on>' +
                       remote_view(server) + "</based-on></morvex>")
    if lim:
        view.lim = lim
    frame = view.to_pandas(decimals="float")
    types = {name: str(t) for name, t in frame.dtypes.items()}
    assert types["id"] == "int64" and types["amount"] == "float64" and types["street"] == "object"
    assert types["flat"] == ("Int64" if not lim else "int64")
    assert len(frame) == (0 if lim else 5)


def test_the_server_filters_and_orders(server):
    view = morvex.open(remote_view(
        server, '<lim><limit class="MX.IntLimit" field="flat" min="5"/></lim>'
                '<sort><cmp class="MX.StrCmp" field="street" order="desc"/>'
                '<cmp class="MX.IntCmp" field="flat"/></sort>'))
    # A flat without a number passes the limit on the server as it does in a local view.
    assert [(r["street"], r["flat"]) for r in view] == [
        ("Садовая", 12), ("Мира", None), ("Мира", 44), ("Ленина", 17)]
    view.lim = '<lim><limit class="MX.StrLimit" field="street" eq="Мира"/></lim>'
    assert [r["house"] for r in view] == ["9", "101"]
    assert view.find("house", "101") == 1
    view.select('<lim><limit class="MX.IntLimit" field="flat" min="10"/></lim>',
                '<sort><cmp class="MX.IntCmp" field="flat" order="desc"/></sort>')
    assert [r["flat"] for r in view] == [44, 17, 12, None]
    assert view.sort == '<sort><cmp class="MX.IntCmp" field="flat" order="desc"/></sort>'


def test_marks_and_edits_go_through_the_server(server):
    view = morvex.open(remote_view(server))
    view.marks.update({2, 5})
    view.only_marked = True
    assert [r["house"] for r in view] == ["2а", "7/1"]
    view.only_marked = False
    with view.edit(1) as record:
        record["house"] = "2б"
        record["amount"] = Decimal("821.25")
    again = morvex.open(remote_view(server))
    assert (again[1]["house"], again[1]["amount"]) == ("2б", Decimal("821.25"))


def test_a_server_that_is_gone_fails_with_the_librarys_message(server, tmp_path):
    view = morvex.open(remote_view(server))
    assert len(view) == 5
    gone = remote_view("http://127.0.0.1:9/cgi-bin/")
    with pytest.raises(morvex.Error):
        list(morvex.open(gone))


def test_an_edit_after_a_failed_post_drops_it_and_the_servers_message_reads_plain(server):
    view = morvex.open(remote_view(server))
    failed = view.edit(0)
    failed["flat"] = "не число"
    with pytest.raises(morvex.Error) as raised:
        failed.post()
    assert raised.value.code == 4
    assert raised.value.server_message.startswith("Список присваиваний отклонен")
    assert "<error>" not in str(raised.value)
    assert raised.value.server_message in str(raised.value)
    # The next edit drops the failed one (and brings the table back online).
    with view.edit(0) as record:
        record["house"] = "12а"
    assert not failed.open
    with pytest.raises(RuntimeError, match="the edit is over"):
        failed.cancel()
    assert morvex.open(remote_view(server))[0]["house"] == "12а"


def test_offline_a_record_not_loaded_raises_until_online(mxserve):
    view = morvex.open(remote_view(mxserve.url))
    assert len(view) == 5
    assert view[0]["house"] == "12"
    mxserve.stop()
    with pytest.raises(morvex.Error):
        view[4]["house"]
    with pytest.raises(morvex.Error, match="не загружена"):
        view[3]["house"]
    assert view[0]["house"] == "12", "what was read stays readable"
    mxserve.start()
    view.online()
    assert view[3]["house"] == "9"
