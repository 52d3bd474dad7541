"""norvane.data: the factor table and financial factors (get_factor)."""
import concurrent.futures
import datetime
import hashlib
import threading
import time
import warnings
from collections import Counter

import pandas as pd
import pytest

import norvane
import norvane.data as nd
from norvane.data import DataApi
from tests.data.market_fixtures import clean_caches, data_log, requests_to  # noqa: F401
from tests.helpers import wait_until
from tests.platform.data_service import SECURITIES, factor_csv

LIST = "/api/securities/securities"

# Newest first, with a repeated report date (the first of the two counts).
ROWS = [(20231231, 4.0), (20230930, 3.0), (20230930, 2.9), (20230630, 2.0), (20230331, 1.0)]


def income_file(rows=ROWS, factor_first=False):
    if factor_first:
        return factor_csv(["basic_eps", "ts_code", "end_date"], [(v, "x", d) for d, v in rows])
    return factor_csv(["ts_code", "end_date", "basic_eps", "total_revenue"], [("x", d, v, 1) for d, v in rows])


@pytest.fixture
def files(platform):
    platform.state["factor_files"] = {
        "income/600000.SH.csv": income_file(),
        "income/000001.SZ.csv": income_file([(d, v * 10) for d, v in ROWS], factor_first=True),
    }
    return platform.state["factor_files"]


def rows(frame):
    """The result as sorted (order_book_id, date, value) rows."""
    assert list(frame.index.names) == ["order_book_id", "date"]
    assert list(frame.columns) == [frame.columns[0]]
    return sorted((i, d, v) for (i, d), v in frame.iloc[:, 0].items())


# -- the factor table ----------------------------------------------------------

def test_factor_table():
    table = nd._FINANCE_FACTOR_DICT
    assert type(table) is dict and len(table) == 317
    assert Counter(table.values()) == {"income": 77, "balance_sheet": 150, "cash_flow": 90}
    assert list(dict.fromkeys(table.values())) == ["income", "balance_sheet", "cash_flow"]
    blob = "\n".join("%s\t%s" % pair for pair in table.items()).encode("utf-8")
    assert hashlib.sha256(blob).hexdigest() == "daa0083b438b695acc1fcaef5e2251a8790d7771cf296c9a0349d8ad87d4ac93"


# -- selection -----------------------------------------------------------------

@pytest.mark.parametrize("start, end, expected", [
    (None, None, [(20231231, 4.0)]),  # the latest row only
    (20230630, None, [(20230630, 2.0), (20230930, 3.0), (20231231, 4.0)]),
    (None, 20230630, [(20230331, 1.0), (20230630, 2.0)]),
    (20230401, 20230930, [(20230630, 2.0), (20230930, 3.0)]),
    (20230930, 20230930, [(20230930, 3.0)]),  # the first of the repeated date
])
def test_selection_table(api, files, start, end, expected):
    got = api.get_factor("600000", "basic_eps", start, end)
    assert list(got.columns) == ["basic_eps"]
    assert rows(got) == [("600000.SH", d, v) for d, v in expected]


def test_empty_selection_is_an_empty_frame(api, files):
    got = api.get_factor(["600000", "000001"], "basic_eps", start_date=20240101)
    assert got is not None and got.empty
    assert list(got.index.names) == ["order_book_id", "date"] and list(got.columns) == ["basic_eps"]


@pytest.mark.parametrize("form", [
    lambda d: d.strftime("%Y%m%d"), lambda d: d.strftime("%Y-%m-%d"), lambda d: int(d.strftime("%Y%m%d")),
    lambda d: d, lambda d: datetime.datetime(d.year, d.month, d.day, 10, 0),
], ids=["digits", "hyphenated", "int", "date", "datetime"])
def test_bound_forms_agree(api, files, form):
    got = api.get_factor("600000", "basic_eps", form(datetime.date(2023, 4, 1)), form(datetime.date(2023, 9, 30)))
    assert rows(got) == [("600000.SH", 20230630, 2.0), ("600000.SH", 20230930, 3.0)]


# -- codes ---------------------------------------------------------------------

@pytest.mark.parametrize("codes", [
    "600000,000001", ["600000", "000001"], ("000001.SZ", "600000.SH"), {"600000", "000001"}, [600000, "000001"],
], ids=["text", "list", "tuple", "set", "int"])
def test_code_forms(api, files, codes):
    got = api.get_factor(codes, "basic_eps")
    assert rows(got) == [("000001.SZ", 20231231, 40.0), ("600000.SH", 20231231, 4.0)]


def test_duplicate_blank_and_unknown_codes(api, platform, files, data_log):
    got = api.get_factor("600000, 000001,600000,999999", "basic_eps")
    assert rows(got) == [("600000.SH", 20231231, 4.0)] * 2
    assert data_log() == []  # codes missing from the list are dropped without a line
    paths = sorted(r.path for r in platform.requests if r.path.startswith("/ds/nas/"))
    assert paths == ["/ds/nas/income/600000.SH.csv"] * 2


def test_no_codes_give_none(api, platform, files):
    assert api.get_factor([], "basic_eps") is None
    assert api.get_factor("999999", "basic_eps") is None


# -- wire ----------------------------------------------------------------------

@pytest.mark.parametrize("factor, table", [
    ("basic_eps", "income"), ("total_assets", "balance_sheet"), ("update_flag", "cash_flow"),
    ("undistr_porfit", "balance_sheet"),
])
def test_file_path_and_headers(api, platform, factor, table):
    platform.state["factor_files"] = {
        "%s/600000.SH.csv" % table: factor_csv(["end_date", factor], [(20231231, 7)])}
    got = api.get_factor("600000", factor)
    assert rows(got) == [("600000.SH", 20231231, 7)]
    (req,) = [r for r in platform.requests if r.path.startswith("/ds/nas/")]
    assert req.target == "/ds/nas/%s/600000.SH.csv" % table
    names = {n.lower() for n in req.header_names()}
    assert not names & {"token", "userid", "harddisk", "ip", "mac", "content-type"}


@pytest.mark.parametrize("factor_first, columns", [
    (False, ["date", "basic_eps", "order_book_id"]),
    (True, ["basic_eps", "date", "order_book_id"]),
])
def test_security_frame(api, platform, factor_first, columns):
    platform.state["factor_files"] = {"income/600000.SH.csv": income_file(factor_first=factor_first)}
    frame = api._load_factor_info("600000", "basic_eps", "income", start_date=20230630)
    assert list(frame.columns) == columns
    assert frame["date"].tolist() == [20231231, 20230930, 20230630]
    assert frame["order_book_id"].tolist() == ["600000.SH"] * 3
    assert api._load_factor_info("600000", "basic_eps", "income", 20240101, None).empty


def test_other_table_reads_its_index_column(api, platform):
    platform.state["factor_files"] = {"bak_basic/600000.SH.csv": factor_csv(["index", "pe"], [(20231229, 5.5)])}
    frame = api._load_factor_info("600000", "pe", "bak_basic")
    assert frame.to_dict("records") == [{"date": 20231229, "pe": 5.5, "order_book_id": "600000.SH"}]


def test_repeated_dates_raise_no_pandas_warning(api, files):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        frame = api._load_factor_info("600000", "basic_eps", "income", 20230101, 20231231)
    assert frame is not None and frame["date"].tolist() == [20231231, 20230930, 20230630, 20230331]


# -- failures ------------------------------------------------------------------

def test_unknown_factor(api, platform, data_log):
    assert api.get_factor("600000", "no_such_factor", start_date="not a date") is None
    assert data_log() == [("INFO", "因子[no_such_factor]不存在!")]
    assert platform.requests == []


def test_unreadable_bound_fails_before_any_request(api, platform, files):
    with pytest.raises(ValueError):
        api.get_factor("600000", "basic_eps", end_date="2023-13-45")
    assert platform.requests == []


def test_not_logged_in(platform, config):
    fresh = DataApi()
    fresh.data_url = config["data_url"]
    with pytest.raises(AssertionError, match="token无效"):
        fresh.get_factor("600000", "no_such_factor")
    assert platform.requests == []


def test_missing_file_is_logged_and_dropped(api, files, data_log):
    got = api.get_factor(["600000", "510300"], "basic_eps")
    assert rows(got) == [("600000.SH", 20231231, 4.0)]
    assert data_log() == [("ERROR", "加载因子数据失败,HTTP Error 404: Not Found,factor:basic_eps,security:510300")]


@pytest.mark.parametrize("code, text", [
    (510300, "加载因子数据失败,HTTP Error 404: Not Found,factor:basic_eps,security:510300"),  # an int code
    ("159915", "加载因子数据失败,HTTP Error 404: Not Found,factor:basic_eps,security:159915"),
])
def test_only_code_missing_gives_none(api, files, data_log, code, text):
    assert api.get_factor([code], "basic_eps") is None
    assert data_log() == [("ERROR", text)]


def test_file_without_the_factor_column(api, platform, data_log):
    platform.state["factor_files"] = {"income/600000.SH.csv": factor_csv(["end_date", "other"], [(20231231, 1)])}
    assert api.get_factor("600000", "basic_eps") is None
    ((level, text),) = data_log()
    assert level == "ERROR" and text.startswith("加载因子数据失败,") and text.endswith(",factor:basic_eps,security:600000")


def test_errors_outside_exception_reach_the_caller(api, files):
    class Broken(DataApi):
        def get_security_symbol(self, code):
            raise SystemExit("stop")

    b = Broken()
    b.init({"gateway_url": api.gateway_url, "data_url": api.data_url, "username": "alice", "password": "secret"})
    with pytest.raises(SystemExit):
        b.get_factor("600000", "basic_eps")


# -- workers and the time limit --------------------------------------------------

SIX = [{"symbol": "60000%d" % i, "exchange": "SH", "type": "股票", "name": "n%d" % i} for i in range(6)]


@pytest.fixture
def six_files(platform):
    platform.state["securities"] = SECURITIES + SIX
    platform.state["factor_files"] = {
        "income/60000%d.SH.csv" % i: factor_csv(["end_date", "basic_eps"], [(20231231, i)]) for i in range(6)}
    return ["60000%d" % i for i in range(6)]


def run_in_thread(fn):
    box = {}

    def target():
        try:
            box["result"] = fn()
        except BaseException as e:  # handed to the test
            box["error"] = e

    t = threading.Thread(target=target, daemon=True)
    t.start()
    return t, box


def factor_requests(platform):
    return [r for r in platform.requests if r.path.startswith("/ds/nas/")]


def test_at_most_three_files_at_once(api, platform, six_files):
    api.get_security_info("600000")  # warm list
    gate = threading.Event()
    platform.state["gates"] = {"/nas/*": gate}
    t, box = run_in_thread(lambda: api.get_factor(six_files, "basic_eps"))
    try:
        wait_until(lambda: len(factor_requests(platform)) >= 3)
        time.sleep(0.3)  # room for a fourth request, which must not come
        assert len(factor_requests(platform)) == 3
    finally:
        gate.set()
    t.join(15)
    assert rows(box["result"]) == [("60000%d.SH" % i, 20231231, i) for i in range(6)]
    assert len(factor_requests(platform)) == 6


def test_rows_follow_completion_order(api, platform, six_files):
    api.get_security_info("600000")  # warm list
    gate = threading.Event()
    platform.state["gates"] = {"/nas/income/600000.SH.csv": gate}
    codes = six_files[:4]
    t, box = run_in_thread(lambda: api.get_factor(codes, "basic_eps"))
    try:
        # The fourth file is asked for only once the second or third is in.
        wait_until(lambda: any(r.path.endswith("600003.SH.csv") for r in factor_requests(platform)))
    finally:
        gate.set()
    t.join(15)
    order = list(dict.fromkeys(i for i, _ in box["result"].index))
    assert sorted(order) == ["600000.SH", "600001.SH", "600002.SH", "600003.SH"]
    assert order[0] in ("600001.SH", "600002.SH")  # not the order of the codes


def test_cold_security_list_shared_by_the_workers(api, platform, six_files, data_log):
    """The three workers all miss the empty list cache and each load the list."""
    gate = threading.Event()
    platform.state["gates"] = {LIST: gate}
    t, box = run_in_thread(lambda: api.get_factor(six_files, "basic_eps"))
    try:
        wait_until(lambda: len(requests_to(platform, LIST)) == 3)
    finally:
        gate.set()
    t.join(15)
    assert rows(box["result"]) == [("60000%d.SH" % i, 20231231, i) for i in range(6)]
    assert data_log("ERROR") == []
    assert len(requests_to(platform, LIST)) == 3
    assert len(DataApi._load_A_stock_securities.cache) == 1


def test_time_limit(api, platform, six_files, monkeypatch):
    """Files not all in within the limit: the pool's time-out error reaches the caller.

    The collection's limit is shortened here by passing the real as_completed a
    smaller time-out; the one the client asks for is checked to be 60 seconds."""
    real = concurrent.futures.as_completed
    asked = []

    def shortened(fs, timeout=None):
        asked.append(timeout)
        return real(fs, timeout=0.5)

    monkeypatch.setattr(concurrent.futures, "as_completed", shortened)
    api.get_security_info("600000")  # warm list
    gate = threading.Event()
    platform.state["gates"] = {"/nas/income/600003.SH.csv": gate}
    before = set(threading.enumerate())
    try:
        with pytest.raises(concurrent.futures.TimeoutError):
            api.get_factor(six_files, "basic_eps")
        assert asked == [60]
        # The other files were fetched all the same; their frames are dropped.
        wait_until(lambda: len(factor_requests(platform)) == 6)
    finally:
        gate.set()
    # The workers finish the held file and end; nothing is left running.
    wait_until(lambda: not [t for t in set(threading.enumerate()) - before if t.is_alive()], timeout=10)


def test_time_limit_cancels_the_files_not_yet_asked_for(api, platform, six_files, monkeypatch):
    """When the collection times out, the files not yet asked for never are, and
    the downloads under way give up at their own time-out: the workers end, and
    the interpreter, which joins them at exit, can end with them."""
    real = concurrent.futures.as_completed
    monkeypatch.setattr(concurrent.futures, "as_completed", lambda fs, timeout=None: real(fs, timeout=0.3))
    monkeypatch.setattr(norvane._timeouts, "bulk_read", 0.5)
    api.get_security_info("600000")  # warm list
    gate = threading.Event()
    platform.state["gates"] = {"/nas/*": gate}  # no file comes before the test ends
    before = set(threading.enumerate())
    try:
        with pytest.raises(concurrent.futures.TimeoutError):
            api.get_factor(six_files, "basic_eps")
        wait_until(lambda: not [t for t in set(threading.enumerate()) - before if t.is_alive()], timeout=10)
        assert len(factor_requests(platform)) == 3  # the three files under way, no other
    finally:
        gate.set()


def test_docstrings():
    assert DataApi.get_factor.__doc__ == (
        "\n        获取财务因子\n"
        "            默认返回证券的最新一条数据，通过start_date、end_date获取更多数据\n"
        "\n"
        "        :param security_codes: 证券代码，字符串（多个逗号分隔）或者集合\n"
        "        :param factor: 因子名称\n"
        "        :param start_date: 开始日期 示例 20220101\n"
        "        :param end_date:  结束日期 示例 20220101\n"
        "        :return: DateFrame | None\n        ")
    assert DataApi._load_factor_info.__doc__ is None
