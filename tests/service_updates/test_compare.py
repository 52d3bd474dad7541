"""Comparison of a strategy task's positions with its account's positions."""
import inspect

import pandas as pd
import pytest

from norvane.data import DataApi
from tests.platform import Reply
from tests.service_updates.records import position, task

KEYS = ["code", "trade_date", "exchange", "total", "closable", "market_value", "frozen", "price",
        "total_account", "closable_account", "total_diff", "closable_diff", "position_in_strategy"]


def held(code, balance, available, **extra):
    """A gateway position record."""
    rec = {"code": code, "balance": balance, "availableQuantity": available, "exchange": "SZ", "price": 7.5}
    rec.update(extra)
    return rec


@pytest.fixture
def book(service, account):
    """Task 7 on account 10086: the strategy holds A (600000) and B (300001),
    the account holds A and C (000001)."""
    service["tasks"] = [task("7")]
    service["positions"]["7"] = [position("600000", 900, 800), position("300001", 200, 150)]
    account["positions"]["10086"] = [held("600000", 1000, 700), held("000001", 300, 300)]
    return service


def spy(api, name, calls):
    real = getattr(api, name)

    def wrapper(*args, **kwargs):
        call = [name, args, kwargs, None]
        calls.append(call)          # in the order the calls start
        call[3] = real(*args, **kwargs)
        return call[3]
    setattr(api, name, wrapper)


def test_rows_calls_and_identity(api, book, lines):
    calls = []
    for name in ("assert_param", "get_strategy_tasks", "get_strategy_positions", "get_accounts",
                 "get_positions", "get_margin_positions"):
        spy(api, name, calls)
    rows = api.compare_strategy_position_with_account("7", df=False)
    assert calls[0][:3] == ["assert_param", (), {}]
    calls = [c for c in calls if c[0] != "assert_param"]    # the reads check the login too
    assert [tuple(c[:3]) for c in calls] == [
        ("get_strategy_tasks", (), {"task_id": "7"}), ("get_strategy_positions", ("7",), {"trade_date": None}),
        ("get_accounts", ("10086",), {}), ("get_positions", ("10086",), {})]
    read = calls[1][3]
    assert len(rows) == 3 and rows[0] is read[0] and rows[1] is read[1]
    assert all(list(r) == KEYS for r in rows)
    assert [list(r.values()) for r in rows] == [
        ["600000", "20240105", "SH", 900, 800, 9000.0, 0, 10.0, 1000, 700, 100, -100, 1],
        ["300001", "20240105", "SH", 200, 150, 2000.0, 0, 10.0, 0, 0, -200, -150, 1],
        ["000001", "", "SZ", 0, 0, 0, 0, 7.5, 300, 300, 300, 300, 0],
    ]
    assert lines() == []


@pytest.mark.parametrize("df", [True, "yes", [1]])
def test_dataframe(api, book, df):
    frame = api.compare_strategy_position_with_account(task_id="7", df=df)
    assert isinstance(frame, pd.DataFrame)
    assert list(frame.columns) == KEYS
    assert list(frame.index) == [0, 1, 2]
    assert list(frame["code"]) == ["600000", "300001", "000001"]
    assert list(frame["total_diff"]) == [100, -200, 300]


def test_trade_date_is_passed_on(api, platform, book):
    api.compare_strategy_position_with_account("7", trade_date=20240105, df=False)
    [read] = platform.find("GET", "/production/7/position", service="strategy")
    assert read.query == "page=1&size=100000&trade_date=20240105"


@pytest.mark.parametrize("account_type, path", [
    ("MARGIN", "/api/counter-cache/query/margin/positions/10086"),
    (None, "/api/counter-cache/query/positions/10086"),
    ("margin", "/api/counter-cache/query/positions/10086"),
    ("STOCK", "/api/counter-cache/query/positions/10086"),
])
def test_margin_or_common_positions(api, platform, book, account, account_type, path):
    record = {"cashAccountNo": "10086", "name": "n"}
    if account_type is not None:
        record["accountType"] = account_type
    account["accounts"] = [record]
    account["margin_positions"] = {"10086": [held("600000", 5, 5)]}
    api.compare_strategy_position_with_account("7", df=False)
    gateway = [r.path for r in platform.requests if r.path.startswith("/api/counter-cache/")]
    assert gateway == [path]


def test_margin_numeric_code_matches_text_strategy_code(api, book, account):
    # a margin account keys its positions by the code as sent: here a number
    account["accounts"] = [{"cashAccountNo": "10086", "accountType": "MARGIN", "name": "信用账户"}]
    account["margin_positions"] = {"10086": [held(600000, 300, 200), held(2, 10, 10)]}
    rows = api.compare_strategy_position_with_account("7", df=False)
    assert [(r["code"], r["total_account"], r["closable_account"], r["total_diff"]) for r in rows] == [
        ("600000", 300, 200, -600), ("300001", 0, 0, -200), (2, 10, 10, 10)]


def test_numeric_strategy_code_matches_text_account_key(api, book, account, service):
    service["positions"]["7"] = [position(600000, 900, 800)]
    rows = api.compare_strategy_position_with_account("7", df=False)
    assert [(r["code"], r["total_account"], r["position_in_strategy"]) for r in rows] == [
        (600000, 1000, 1), ("000001", 300, 0)]


def test_account_only_defaults_for_missing_keys(api, book, account, service):
    service["positions"]["7"] = []
    account["positions"]["10086"] = [{"code": "000002"}, {"code": "000003", "balance": None, "price": None}]
    with pytest.raises(TypeError):
        api.compare_strategy_position_with_account("7", df=False)
    account["positions"]["10086"] = [{"code": "000002"}]
    [row] = api.compare_strategy_position_with_account("7", df=False)
    assert list(row.items()) == [
        ("code", "000002"), ("trade_date", ""), ("exchange", 0), ("total", 0), ("closable", 0),
        ("market_value", 0), ("frozen", 0), ("price", 0), ("total_account", 0), ("closable_account", 0),
        ("total_diff", 0), ("closable_diff", 0), ("position_in_strategy", 0)]


@pytest.mark.parametrize("positions, account_rows, expected_codes", [
    ([], [held("000001", 1, 1)], ["000001"]),
    (None, [held("000001", 1, 1)], ["000001"]),
    ([], [], []),
])
def test_no_strategy_positions(api, platform, book, account, service, lines, positions, account_rows,
                               expected_codes):
    if positions is None:
        del service["positions"]["7"]      # the service answers with a failure code
    else:
        service["positions"]["7"] = positions
    account["positions"]["10086"] = account_rows
    rows = api.compare_strategy_position_with_account("7", df=False)
    assert [r["code"] for r in rows] == expected_codes
    assert all(r["position_in_strategy"] == 0 for r in rows)
    assert ("INFO", "策略[7]持仓为空！") in lines()
    if not expected_codes:
        assert rows == []
        assert api.compare_strategy_position_with_account("7").shape == (0, 0)


@pytest.mark.parametrize("setup, message", [
    (lambda s, a, p: s.update(tasks=[]), "策略[7]不存在！"),
    (lambda s, a, p: s.update(tasks=[task("7", account=None)]), "Norvane账户不存在:"),
    (lambda s, a, p: s.update(tasks=[dict(task("7"), account={"name": "no id"})]),
     "参数错误：策略持仓账户为空！"),
    (lambda s, a, p: s.update(tasks=[task("7", account="55555")]), "Norvane账户不存在:55555"),
    (lambda s, a, p: a.update(accounts=[]), "Norvane账户不存在:10086"),
    (lambda s, a, p: p.script("GET", "/api/entrust-free/accounts", Reply(500, b"x")), "Norvane账户不存在:10086"),
    (lambda s, a, p: p.script("GET", "/api/counter-cache/query/positions/10086", Reply.text("oops")),
     "查询账户持仓失败，account_no=10086"),
])
def test_early_ends(api, platform, book, account, lines, setup, message):
    setup(book, account, platform)
    assert api.compare_strategy_position_with_account("7", df=False) is None
    assert ("INFO", message) == lines()[-1]


@pytest.mark.parametrize("task_id", [None, ""])
def test_task_id_required(api, platform, task_id):
    platform.requests.clear()
    with pytest.raises(AssertionError) as exc:
        api.compare_strategy_position_with_account(task_id)
    assert exc.value.args == ("task_id不能为空！",)
    assert platform.requests == []


def test_task_id_zero_is_accepted(api, service, account):
    service["tasks"] = [task(0)]
    service["positions"]["0"] = [position("600000", 1, 1)]
    [row] = api.compare_strategy_position_with_account(0, df=False)
    assert row["total_diff"] == -1


def test_login_is_checked_first(api, platform, book):
    api.token = None
    platform.requests.clear()
    with pytest.raises(AssertionError, match="token无效"):
        api.compare_strategy_position_with_account("7")
    assert platform.requests == []


@pytest.mark.parametrize("total, error", [(None, TypeError), ("100.0", ValueError), ("abc", ValueError)])
def test_conversion_errors_propagate(api, book, total, error):
    positions = book["positions"]["7"]
    positions[1]["total"] = total
    calls = []
    spy(api, "get_strategy_positions", calls)
    with pytest.raises(error):
        api.compare_strategy_position_with_account("7", df=False)
    read = calls[0][3]
    assert read[0]["position_in_strategy"] == 1          # records met so far are extended
    assert list(read[1])[-2:] == ["total_account", "closable_account"]


def test_text_total_of_digits_is_converted(api, book):
    book["positions"]["7"][0]["total"] = "850"
    rows = api.compare_strategy_position_with_account("7", df=False)
    assert rows[0]["total"] == "850" and rows[0]["total_diff"] == 150


def test_docstring():
    assert DataApi.compare_strategy_position_with_account.__doc__ == (
        "\n        比较策略持仓和账号真实持仓\n        :param task_id: 策略运行任务id\n"
        "        :param trade_date: 交易日，默认为最近交易日\n"
        "        :param df: 默认 True返回pd.DataFrame，False返回列表\n        :return:\n        ")
    assert str(inspect.signature(DataApi.compare_strategy_position_with_account)) == \
        "(self, /, task_id, trade_date=None, df=True)"
