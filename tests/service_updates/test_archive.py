"""Archive of a day's strategy records to CSV files."""
import datetime
import inspect
import os

import pytest

from norvane.data import DataApi
from tests.platform import Reply
from tests.service_updates.records import position, task

DAY = "20240105"


def trade(code, qty, **extra):
    rec = {"code": code, "create_time": "09:30:00", "fill_time": "09:30:01", "exchange": "SH",
           "fill_amount": 10.0 * qty, "clear_amount": 10.0 * qty, "fill_exchange_id": "F1",
           "fill_price": 10.0, "fill_quantity": qty, "fill_status": 2, "order_exchange_id": "E1",
           "order_original_id": "1", "order_side": 1, "quantity": qty, "trade_date": DAY, "account_no": "10086"}
    rec.update(extra)
    return rec


@pytest.fixture
def desk(service):
    """Running tasks 7 (alpha on 10086) and 8 (beta on A2, positions only), paused task 9."""
    service["tasks"] = [task("7", name="alpha"), task("8", account="A2", name="beta"), task("9", state=2)]
    service["positions"]["7"] = [position("600000", 900, 800), position("000001", 200, 150)]
    service["positions"]["8"] = [position("600036", 100, 100)]
    service["positions"]["9"] = [position("600000", 1, 1)]
    service["trades"]["7"] = [trade("600000", 100)]
    service["trades"]["9"] = [trade("600000", 1)]
    service["orders"]["7"] = [{"id": 1, "code": "600000"}, {"id": 2, "code": "000001", "note": "a,b"}]
    service["capital"]["7"] = {"task_id": 7, "balance": 1000.5}
    return service


def tree(root):
    """Every file and folder under root, relative, sorted."""
    out = []
    for base, dirs, files in os.walk(str(root)):
        for name in dirs + files:
            out.append(os.path.relpath(os.path.join(base, name), str(root)))
    return sorted(out)


def read(path):
    with open(str(path), "rb") as f:
        return f.read()


def test_defaults_write_positions_and_trades_of_running_tasks(api, platform, desk, tmp_path, lines):
    assert api.archive_strategy_task(str(tmp_path), trade_date="2024-01-05") is None
    assert tree(tmp_path) == [DAY, DAY + "/10086-alpha-7-positions.csv", DAY + "/10086-alpha-7-trades.csv",
                              DAY + "/A2-beta-8-positions.csv"]
    assert read(tmp_path / DAY / "10086-alpha-7-positions.csv") == (
        b",code,trade_date,exchange,total,closable,market_value,frozen,price\n"
        b"0,600000,20240105,SH,900,800,9000.0,0,10.0\n"
        b"1,000001,20240105,SH,200,150,2000.0,0,10.0\n")
    trades = read(tmp_path / DAY / "10086-alpha-7-trades.csv").decode("utf-8").splitlines()
    assert trades[0] == (",code,create_time,fill_time,exchange,fill_amount,clear_amount,fill_exchange_id,"
                         "fill_price,fill_quantity,fill_status,order_exchange_id,order_original_id,order_side,"
                         "quantity,trade_date,account_no")
    assert trades[1:] == ["0,600000,09:30:00,09:30:01,SH,1000.0,1000.0,F1,10.0,100,2,E1,1,1,100,20240105,10086"]
    day = os.path.join(str(tmp_path), DAY)
    info = [m for level, m in lines() if level == "INFO" and "归档 >" in m]
    assert info == ["持仓归档 > 任务id: 7, 交易账号：10086, 归档路径: " + day,
                    "成交归档 > 任务id: 7, 交易账号：10086, 归档路径: " + day,
                    "持仓归档 > 任务id: 8, 交易账号：A2, 归档路径: " + day,
                    "成交归档 > 任务id: 8, 交易账号：A2, 归档路径: " + day]
    queries = [r.target for r in platform.requests if r.path.startswith("/ss/")]
    assert queries == ["/ss/task?mode=production",
                       "/ss/production/7/position?page=1&size=100000&trade_date=20240105",
                       "/ss/production/7/trades?size=300000&page=1&trade_date=20240105",
                       "/ss/production/8/position?page=1&size=100000&trade_date=20240105",
                       "/ss/production/8/trades?size=300000&page=1&trade_date=20240105"]


def test_all_blocks(api, platform, desk, tmp_path):
    api.archive_strategy_task(str(tmp_path), task_id="7", trade_date=DAY, arch_order=1, arch_capital="yes")
    day = tmp_path / DAY
    assert sorted(os.listdir(str(day))) == ["10086-alpha-7-capital.csv", "10086-alpha-7-orders.csv",
                                            "10086-alpha-7-positions.csv", "10086-alpha-7-trades.csv"]
    assert read(day / "10086-alpha-7-capital.csv") == b",task_id,balance\n0,7,1000.5\n"
    # a key that only a later record has becomes the last column
    assert read(day / "10086-alpha-7-orders.csv") == b',id,code,note\n0,1,600000,\n1,2,000001,"a,b"\n'
    capital = [r for r in platform.requests if r.path == "/ss/production/capital/7"]
    assert [r.query for r in capital] == ["trade_date=20240105"]


def test_no_blocks_still_makes_the_folders(api, desk, tmp_path):
    root = tmp_path / "archive"
    api.archive_strategy_task(str(root), trade_date=DAY, arch_trade=0, arch_position=None)
    assert tree(root) == [DAY]


def test_empty_list_writes_header_of_empty_table(api, desk, tmp_path):
    desk["trades"]["7"] = []
    api.archive_strategy_task(str(tmp_path), task_id="7", trade_date=DAY)
    assert read(tmp_path / DAY / "10086-alpha-7-trades.csv") == b'""\n'


def test_selection_is_passed_on(api, desk, tmp_path):
    calls = []
    real = api.get_strategy_tasks

    def spy(*args, **kwargs):
        calls.append((args, kwargs))
        return real(*args, **kwargs)
    api.get_strategy_tasks = spy
    api.archive_strategy_task(str(tmp_path), task_id="9", trade_date=DAY, state=None, name="task-9",
                              account_no="10086")
    assert calls == [((), {"state": None, "name": "task-9", "account_no": "10086", "task_id": "9"})]
    assert tree(tmp_path) == [DAY, DAY + "/10086-task-9-9-positions.csv", DAY + "/10086-task-9-9-trades.csv"]


@pytest.mark.parametrize("trade_date", ["2024-01-05", "20240105", 20240105, datetime.date(2024, 1, 5),
                                        datetime.datetime(2024, 1, 5, 15, 30)])
def test_trade_date_forms(api, desk, tmp_path, trade_date):
    api.archive_strategy_task(str(tmp_path), task_id="7", trade_date=trade_date)
    assert os.listdir(str(tmp_path)) == [DAY]


def test_default_trade_date_is_today(api, platform, desk, tmp_path):
    api.archive_strategy_task(str(tmp_path), task_id="7")
    today = datetime.date.today().strftime("%Y%m%d")
    assert os.listdir(str(tmp_path)) == [today]
    [read_] = platform.find("GET", "/production/7/position", service="strategy")
    assert read_.query.endswith("&trade_date=" + today)


def test_unreadable_date_fails_before_any_folder(api, desk, tmp_path):
    root = tmp_path / "archive"
    with pytest.raises(ValueError):
        api.archive_strategy_task(str(root), trade_date="not a date")
    assert not root.exists()


def test_no_matching_task(api, platform, desk, tmp_path):
    root = tmp_path / "archive"
    assert api.archive_strategy_task(str(root), task_id="nope", trade_date="not a date") is None
    assert not root.exists()
    assert [r.path for r in platform.requests if r.path.startswith("/ss/")] == ["/ss/task"]


def test_failing_block_is_logged_and_the_others_run(api, desk, tmp_path, lines):
    day = tmp_path / DAY
    (day / "10086-alpha-7-trades.csv").mkdir(parents=True)     # a folder in the way of the trades file
    api.archive_strategy_task(str(tmp_path), task_id="7", trade_date=DAY, arch_order=True, arch_capital=True)
    assert sorted(os.listdir(str(day))) == ["10086-alpha-7-capital.csv", "10086-alpha-7-orders.csv",
                                            "10086-alpha-7-positions.csv", "10086-alpha-7-trades.csv"]
    errors = [m for level, m in lines() if level == "ERROR"]
    assert errors == ["成交归档失败: 任务id 7，[Errno 21] Is a directory: %r"
                      % str(day / "10086-alpha-7-trades.csv")]


@pytest.mark.parametrize("path, block, failure", [
    ("/production/7/position", {"arch_position": True}, "持仓归档失败 > 任务id 7，"),
    ("/production/7/trades", {"arch_trade": True}, "成交归档失败: 任务id 7，"),
    ("/production/7/orders", {"arch_order": True}, "委托归档失败 > 任务id 7，"),
])
def test_incomplete_reply_is_a_block_failure(api, platform, desk, tmp_path, lines, path, block, failure):
    payload = {"/production/7/position": "position", "/production/7/trades": "trades",
               "/production/7/orders": "orders"}[path]
    platform.script("GET", path, Reply.json({"code": 200, "total": 5, payload: [{"code": "1"}] * 3}),
                    service="strategy")
    flags = dict(arch_position=False, arch_trade=False, arch_order=False, arch_capital=True)
    flags.update(block)
    api.archive_strategy_task(str(tmp_path), task_id="7", trade_date=DAY, **flags)
    assert [m for level, m in lines() if level == "ERROR"] == [
        failure + "查询数据不完整：total:5, record count: 3"]
    assert os.listdir(str(tmp_path / DAY)) == ["10086-alpha-7-capital.csv"]


def test_capital_block_failure_line(api, desk, tmp_path, lines):
    real = api.get_strategy_tasks

    def tasks_then_logout(**kwargs):
        result = real(**kwargs)
        api.token = ""      # the capital read checks the login again, inside its block
        return result
    api.get_strategy_tasks = tasks_then_logout
    api.archive_strategy_task(str(tmp_path), task_id="7", trade_date=DAY, arch_position=False,
                              arch_trade=False, arch_capital=True)
    assert ("ERROR", "资金归档失败 > 任务id 7，token无效") in lines()


def test_failure_reply_writes_nothing(api, platform, desk, tmp_path, lines):
    desk["capital"].clear()
    del desk["positions"]["7"]
    api.archive_strategy_task(str(tmp_path), task_id="7", trade_date=DAY, arch_capital=True)
    assert os.listdir(str(tmp_path / DAY)) == ["10086-alpha-7-trades.csv"]
    assert [m for level, m in lines() if level == "ERROR"] == []


def test_existing_files_are_overwritten(api, desk, tmp_path):
    day = tmp_path / DAY
    day.mkdir()
    (day / "10086-alpha-7-positions.csv").write_text("old" * 1000)
    api.archive_strategy_task(str(tmp_path), task_id="7", trade_date=DAY)
    assert read(day / "10086-alpha-7-positions.csv").startswith(b",code,")
    assert len(read(day / "10086-alpha-7-positions.csv")) < 3000


def test_missing_parent_fails_before_writing(api, desk, tmp_path):
    with pytest.raises(FileNotFoundError):
        api.archive_strategy_task(str(tmp_path / "no" / "archive"), trade_date=DAY)
    assert tree(tmp_path) == []


def test_unreadable_task_list_raises_type_error(api, platform, desk, tmp_path):
    platform.script("GET", "/task", Reply(500, b"down"), service="strategy")
    with pytest.raises(TypeError, match="'NoneType' object is not iterable"):
        api.archive_strategy_task(str(tmp_path))
    assert tree(tmp_path) == []


def test_day_folder_made_meanwhile_is_no_error(api, desk, tmp_path, monkeypatch):
    # another call creates the day folder between the existence test and mkdir
    day = os.path.join(str(tmp_path), DAY)
    real_exists = os.path.exists
    monkeypatch.setattr(os.path, "exists", lambda p: False if p == day else real_exists(p))
    os.mkdir(day)
    api.archive_strategy_task(str(tmp_path), task_id="7", trade_date=DAY)
    monkeypatch.undo()
    assert sorted(os.listdir(day)) == ["10086-alpha-7-positions.csv", "10086-alpha-7-trades.csv"]


def test_file_in_place_of_the_archive_path(api, desk, tmp_path):
    root = tmp_path / "archive"
    root.write_text("x")
    with pytest.raises(NotADirectoryError):
        api.archive_strategy_task(str(root), trade_date=DAY)


@pytest.mark.parametrize("fields, stem", [
    ({"name": None}, "10086-None-7"),
    ({"account": None}, "-alpha-7"),
    ({"account": {"name": "no id"}}, "-alpha-7"),
])
def test_stem_of_missing_fields(api, desk, tmp_path, fields, stem):
    desk["tasks"][0].update(fields)
    api.archive_strategy_task(str(tmp_path), task_id="7", trade_date=DAY, arch_trade=False)
    assert os.listdir(str(tmp_path / DAY)) == [stem + "-positions.csv"]


@pytest.mark.parametrize("account, name, tid, stem", [
    ("/abs/evil", "alpha", "7", "_abs_evil-alpha-7"),
    ("../../x", "alpha", "7", ".._.._x-alpha-7"),
    ("10086", "a/b", "7", "10086-a_b-7"),
    ("10086", "../..", "7", "10086-.._..-7"),
    ("10086", "a\0b", "7", "10086-a_b-7"),
    ("10086", "alpha", "x/../y", "10086-alpha-x_.._y"),
    ("..", "..", "..x", "..-..-..x"),
])
def test_hostile_names_stay_in_the_day_folder(api, desk, tmp_path, account, name, tid, stem):
    desk["tasks"] = [task(tid, account=account, name=name)]
    desk["positions"][tid] = [position("600000", 1, 1)]
    root = tmp_path / "archive"
    api.archive_strategy_task(str(root), trade_date=DAY, arch_trade=False)
    assert tree(tmp_path) == ["archive", "archive/" + DAY, "archive/%s/%s-positions.csv" % (DAY, stem)]


def test_keyboard_interrupt_is_not_swallowed(platform, config, desk, tmp_path):
    class Api(DataApi):
        def get_strategy_trades(self, *a, **k):
            raise KeyboardInterrupt
    a = Api()
    a.init(config)
    with pytest.raises(KeyboardInterrupt):
        a.archive_strategy_task(str(tmp_path), task_id="7", trade_date=DAY)


def test_docstring():
    lines = ["数据归档", ":param archive_path: 归档路径", ":param task_id: 任务id，归档指定任务，不填归档全部",
             ":param trade_date: 交易日，归档指定交易日，默认当前", ":param arch_order:  是否归档委托数据 默认否",
             ":param arch_trade:  是否归档成交数据 默认是", ":param arch_position:   是否归档持仓数据 默认是",
             ":param arch_capital:   是否归档资金数据 默认否", ":param account_no 交易账号", ":param name 任务名称",
             ":param state 任务状态 0运行中 1已完成 2暂停中", ":return:"]
    assert DataApi.archive_strategy_task.__doc__ == "\n" + "".join(" " * 8 + l + "\n" for l in lines) + " " * 8
    assert str(inspect.signature(DataApi.archive_strategy_task)) == (
        "(self, /, archive_path, task_id=None, trade_date=None, arch_order=False, arch_trade=True, "
        "arch_position=True, arch_capital=False, state=0, name=None, account_no=None)")


def test_alternative_separator_is_replaced_too(api, desk, tmp_path, monkeypatch):
    # where the system has a second separator ("\\" on Windows) it is replaced as well
    monkeypatch.setattr(os, "altsep", "\\")
    desk["tasks"] = [task("7", account="C:\\x", name="a\\b")]
    api.archive_strategy_task(tmp_path, trade_date=DAY, arch_trade=False)
    monkeypatch.undo()
    assert os.listdir(str(tmp_path / DAY)) == ["C:_x-a_b-7-positions.csv"]


def test_path_object_as_archive_path(api, desk, tmp_path, lines):
    api.archive_strategy_task(tmp_path / "archive", task_id="7", trade_date=DAY, arch_trade=False)
    assert tree(tmp_path) == ["archive", "archive/" + DAY, "archive/%s/10086-alpha-7-positions.csv" % DAY]
    assert ("INFO", "持仓归档 > 任务id: 7, 交易账号：10086, 归档路径: %s" % os.path.join(str(tmp_path), "archive", DAY)) \
        in lines()
