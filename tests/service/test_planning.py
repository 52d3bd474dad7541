"""Target volumes and the order plan, against the fake gateway and data service."""
import collections
import inspect

import pytest

from norvane.data import DataApi
from tests.platform import Reply

COLUMNS = ["代码", "市场", "数量", "相对权重", "方向"]

SECURITIES = [
    {"securityId": 1, "symbol": "600000", "exchange": "SH", "type": "股票", "name": "甲", "pinyin": "j"},
    {"securityId": 2, "symbol": "000001", "exchange": "SZ", "type": "股票", "name": "乙", "pinyin": "y"},
    {"securityId": 3, "symbol": "688001", "exchange": "sh", "type": "股票", "name": "丙", "pinyin": "b"},
    {"securityId": 4, "symbol": "300750", "exchange": "SZ", "type": "股票", "name": "丁", "pinyin": "d"},
    {"securityId": 5, "symbol": "000002", "exchange": "SZ", "type": "股票", "name": "戊", "pinyin": "w"},
]

ACCOUNTS = [
    {"cashAccountNo": "10086", "accountType": "STOCK", "name": "普通账户"},
    {"cashAccountNo": "20086", "accountType": "MARGIN", "name": "信用账户"},
]


class Market(object):
    """Shapes what the fake gateway and data service answer for one test."""

    def __init__(self, platform):
        self.p = platform
        DataApi._load_A_stock_securities.cache_clear()
        platform.state.update({
            "accounts": ACCOUNTS,
            "capitals": {"10086": {"total": 100000.0, "marketValue": 30000.0}},
            "positions": {"10086": []},
            "margin_positions": {"20086": []},
            "ticks": {},
            "securities": SECURITIES,
        })

    def prices(self, **prices):
        """Live prices by code (a code without one has no tick at all)."""
        self.p.state["ticks"] = {c: {"szCode": c, "nMatch": int(round(v * 10000))} for c, v in prices.items()}

    def hold(self, *rows, account="10086", key="positions"):
        """Positions as (code, balance, available quantity)."""
        self.p.state[key] = {account: [{"code": c, "balance": b, "availableQuantity": a, "exchange": "SH",
                                        "price": 1.0} for c, b, a in rows]}

    def level2_requests(self):
        return [r.query for r in self.p.find("GET", "/api/securities/level2")]


@pytest.fixture
def market(platform):
    yield Market(platform)
    DataApi._load_A_stock_securities.cache_clear()


def info_lines(data_logs):
    return [text for level, text in data_logs() if level == "INFO"]


# -- target volumes -----------------------------------------------------------

def test_worked_example(api, market, data_logs):
    market.prices(**{"600000": 2.25})
    result = api.calculate_target_position({"600000": 1}, 1000)
    assert result == {"600000": [400, 1000, 2.25, 444]}
    volume, amount, price, quantity = result["600000"]
    assert type(volume) is int and type(amount) is int and type(price) is float
    assert data_logs() == [("INFO", "目标市值1000， 计划下单市值900， 计划差额100")]


@pytest.mark.parametrize("weights,total,prices,expected,line", [
    # STAR-market codes order in units of 200 but round to 100.
    ({"688001": 1}, 350, {"688001": 1.0}, {"688001": [300, 350, 1.0, 350]}, "目标市值350， 计划下单市值300， 计划差额50"),
    ({"688001": 1}, 150, {"688001": 1.0}, {"688001": [0, 150, 1.0, 150]}, "目标市值150， 计划下单市值0， 计划差额150"),
    # 99 short of a unit comes first in the top-up pass and receives one unit.
    ({"600000": .901, "000001": .099}, 1000, {"600000": 1.0, "000001": 1.0},
     {"000001": [100, 99, 1.0, 99], "600000": [900, 901, 1.0, 901]}, "目标市值1000， 计划下单市值1000， 计划差额0"),
    # 1000 left: a unit of 1500 is skipped, the next one of 800 is bought, 200 remain.
    ({"000001": .105, "600000": .225}, 10000, {"600000": 15.0, "000001": 8.0},
     {"600000": [100, 2250, 15.0, 150], "000001": [200, 1050, 8.0, 131]}, "目标市值3300， 计划下单市值3100， 计划差额200"),
    # A row without shortfall comes last and still gets a unit the money covers.
    ({"600000": .25, "000001": .19}, 1000, {"600000": 0.5, "000001": 1.0},
     {"000001": [100, 190, 1.0, 190], "600000": [600, 250, 0.5, 500]}, "目标市值440， 计划下单市值400， 计划差额40"),
    # Weights of 0 or less are left out (and their prices never asked).
    ({"000002": 0, "300750": -0.5, "600000": 1}, 1000, {"600000": 2.25, "000002": 1.0, "300750": 1.0},
     {"600000": [400, 1000, 2.25, 444]}, "目标市值1000， 计划下单市值900， 计划差额100"),
    # Equal shortfalls keep the order of the weights.
    ({"300750": .5, "000001": .5, "600000": .5}, 1000, {"600000": 1.0, "000001": 1.0, "300750": 1.0},
     {"300750": [500, 500, 1.0, 500], "000001": [500, 500, 1.0, 500], "600000": [500, 500, 1.0, 500]},
     "目标市值1500， 计划下单市值1500， 计划差额0"),
    # A float total.
    ({"600000": .5}, 100000.0, {"600000": 10.5},
     {"600000": [4700, 50000, 10.5, 4761]}, "目标市值50000， 计划下单市值49350， 计划差额650"),
])
def test_target_volumes(api, market, data_logs, weights, total, prices, expected, line):
    market.prices(**prices)
    result = api.calculate_target_position(weights, total)
    assert list(result.items()) == list(expected.items())
    assert all(type(entry[0]) is int for entry in result.values())
    assert data_logs() == [("INFO", line)]
    positive = [c for c, w in weights.items() if w > 0]
    assert market.level2_requests() == ["securities=" + c for c in positive]


def test_codes_without_a_price_take_no_top_up(api, market, data_logs):
    market.prices(**{"000001": 10.0})       # no tick for 600000
    result = api.calculate_target_position({"600000": .5, "000001": .5}, 10000)
    assert list(result.items()) == [("000001", [500, 5000, 10.0, 500]), ("600000", [0, 5000, 0, 0])]
    assert data_logs() == [("INFO", "目标市值10000， 计划下单市值5000， 计划差额0")]


@pytest.mark.parametrize("weights", [{}, {"600000": 0}, {"600000": -1, "000001": 0.0}])
def test_no_positive_weight_gives_an_empty_result(api, market, data_logs, weights):
    assert api.calculate_target_position(weights, 10000) == {}
    assert data_logs() == [("INFO", "目标市值0， 计划下单市值0， 计划差额0")]
    assert market.level2_requests() == []


class MyDict(dict):
    pass


@pytest.mark.parametrize("value,type_name", [
    (collections.OrderedDict(a=1), "collections.OrderedDict"),
    (MyDict(a=1), "MyDict"),
    ([("600000", 1)], "list"),
    ("600000", "str"),
])
def test_target_must_be_exactly_a_dict(api, market, value, type_name):
    with pytest.raises(TypeError) as err:
        api.calculate_target_position(value, 1000)
    assert str(err.value) == \
        "Argument 'target_percent' has incorrect type (expected dict, got %s)" % type_name
    assert market.level2_requests() == []


def test_none_target_passes_the_type_test_and_fails_later(api, market):
    with pytest.raises(Exception) as err:
        api.calculate_target_position(None, 1000)
    assert "incorrect type" not in str(err.value)


def test_prices_need_a_login(market):
    with pytest.raises(AssertionError, match="^token无效$"):
        DataApi().calculate_target_position({"600000": 1}, 1000)


# -- order plan -----------------------------------------------------------------

def rows(table):
    assert list(table.columns) == COLUMNS
    return table.values.tolist()


def test_plan_for_an_ordinary_account(api, market, platform, data_logs):
    market.prices(**{"600000": 10.0, "688001": 45.0, "000001": 12.0})
    market.hold(("600000", 1000, 800), ("000001", 300, 200), ("300750", 0, 0))
    table = api.calculate_order_plan({"600000": .2, "688001": .1}, "10086")
    assert rows(table) == [["000001", "SZ", 200, 0, 1], ["688001", "SH", 200, 0, 0], ["600000", "SH", 1100, 0, 0]]
    assert info_lines(data_logs) == [
        "当前账户：普通账户 STOCK ",
        "当前总资产：100000.0, 总市值：30000.0",
        "总资产: 100000.0, 目标资产: 100000.0, 目标权重: 1",
        "目标市值30000， 计划下单市值30000， 计划差额0",
        "目标持仓：{'688001': [200, 10000, 45.0, 222.0], '600000': [2100, 20000, 10.0, 2000.0]}",
        "********下单计划START********",
        "['sell', '000001', 200, 300, 12.0, '减仓000001：300,实际可卖出200']",
        "['buy', '688001', 200, 200, 45.0, '建仓688001: 200']",
        "['buy', '600000', 1100, 1100, 10.0, '增仓600000：1100']",
        "********下单计划END********",
    ]
    # No level-2 request for the code held at 0.
    assert "securities=300750" not in market.level2_requests()


def test_plan_with_a_share_of_the_total(api, market, data_logs):
    market.prices(**{"600000": 10.0})
    table = api.calculate_order_plan({"600000": .5}, "10086", total_percent=0.8, fmt="other")
    assert rows(table) == [["600000", "SH", 4000, 0, 0]]
    assert "总资产: 100000.0, 目标资产: 80000.0, 目标权重: 0.8" in info_lines(data_logs)


def plan_rows(data_logs):
    lines = info_lines(data_logs)
    start, end = lines.index("********下单计划START********"), lines.index("********下单计划END********")
    return lines[start + 1:end]


# price 10 and a total of 10000: a weight w gives a target volume of w * 1000
# (rounded down to 100, no top-up unless stated).
@pytest.mark.parametrize("code,weight,held,row,table", [
    ("600000", .2, (500, 150), ["sell", "600000", 100, 300, 10.0, "减仓600000: 100"], [["600000", "SH", 100, 0, 1]]),
    ("600000", .2, (1000, 1000), ["sell", "600000", 800, 800, 10.0, "减仓600000: 800"], [["600000", "SH", 800, 0, 1]]),
    ("600000", .05, (50, 50), ["sell", "600000", 50, 50, 10.0, "减仓600000: 50"], [["600000", "SH", 50, 0, 1]]),
    ("600000", .4, (500, 50), ["sell", "600000", 0, 100, 10.0, "减仓600000: 0, 可卖数不足100"], []),
    ("600000", .3, (300, 300), ["buy", "600000", 0, 0, 10.0, "增仓600000：0, 下单数不足100股"], []),
    ("600000", .3, (0, 0), ["buy", "600000", 300, 300, 10.0, "增仓600000：300"], [["600000", "SH", 300, 0, 0]]),
    ("600000", .35, None, ["buy", "600000", 300, 300, 10.0, "建仓600000: 300"], [["600000", "SH", 300, 0, 0]]),
    ("600000", .05, None, ["buy", "600000", 0, 0, 10.0, "建仓600000: 0"], []),
    ("688001", .4, (50, 50), ["buy", "688001", 300, 350, 10.0, "增仓688001：300"], [["688001", "SH", 300, 0, 0]]),
    ("688001", .4, (250, 250), ["buy", "688001", 0, 150, 10.0, "增仓688001：0, 下单数不足200股"], []),
    ("688001", .15, None, ["buy", "688001", 0, 0, 10.0, "建仓688001: 0"], []),
])
def test_plan_rows(api, market, data_logs, code, weight, held, row, table):
    market.prices(**{code: 10.0})
    if held is not None:
        market.hold((code, held[0], held[1]))
    result = api.calculate_order_plan({code: weight}, "10086", total_value=10000)
    assert plan_rows(data_logs) == [str(row)]
    assert rows(result) == table


def test_held_code_with_weight_zero_is_sold(api, market, data_logs):
    market.prices(**{"600000": 10.0, "000001": 5.0})
    market.hold(("000001", 700, 700))
    table = api.calculate_order_plan({"000001": 0, "600000": .1}, "10086", total_value=10000)
    assert plan_rows(data_logs) == [
        "['sell', '000001', 700, 700, 5.0, '减仓000001：700,实际可卖出700']",
        "['buy', '600000', 100, 100, 10.0, '建仓600000: 100']",
    ]
    assert rows(table) == [["000001", "SZ", 700, 0, 1], ["600000", "SH", 100, 0, 0]]


def test_held_target_code_without_a_price_is_left_alone(api, market, data_logs):
    market.prices(**{"000001": 10.0})              # no tick for 600000
    market.hold(("600000", 1000, 1000), ("000001", 100, 100))
    table = api.calculate_order_plan({"600000": .5, "000001": .3}, "10086", total_value=10000)
    assert ("WARNING", "获取最新价失败600000，跳过该标的下单") in data_logs()
    assert plan_rows(data_logs) == ["['buy', '000001', 200, 200, 10.0, '增仓000001：200']"]
    assert rows(table) == [["000001", "SZ", 200, 0, 0]]


def test_new_code_without_a_price_is_not_bought(api, market, data_logs):
    market.prices(**{"000001": 10.0})
    table = api.calculate_order_plan({"600000": .5, "000001": .5}, "10086", total_value=10000)
    assert plan_rows(data_logs) == ["['buy', '000001', 500, 500, 10.0, '建仓000001: 500']",
                                    "['buy', '600000', 0, 0, 0, '建仓600000: 0']"]
    assert rows(table) == [["000001", "SZ", 500, 0, 0]]


def test_code_outside_the_security_list_loses_only_its_table_row(api, market, platform, data_logs):
    platform.state["securities"] = [s for s in SECURITIES if s["symbol"] != "300750"]
    market.prices(**{"600000": 10.0, "300750": 10.0, "000001": 10.0})
    market.hold(("000001", 100, 100))
    table = api.calculate_order_plan({"300750": .3, "600000": .3, "000001": .1}, "10086", total_value=10000)
    assert [t for t in info_lines(data_logs) if t.startswith("获取交易所失败")] == \
        ["获取交易所失败300750，检查是否是股票标的！"]
    # 000001 is held at its target: its row orders nothing and has no table row.
    assert rows(table) == [["600000", "SH", 300, 0, 0]]


def test_missing_exchange_is_logged_for_rows_of_quantity_zero(api, market, platform, data_logs):
    platform.state["securities"] = [s for s in SECURITIES if s["symbol"] != "600000"]
    market.prices(**{"600000": 10.0})
    market.hold(("600000", 300, 300))
    table = api.calculate_order_plan({"600000": .3}, "10086", total_value=10000)
    assert "获取交易所失败600000，检查是否是股票标的！" in info_lines(data_logs)
    assert rows(table) == []


def test_no_order_gives_an_empty_table(api, market):
    market.prices(**{"600000": 10.0})
    market.hold(("600000", 300, 300))
    table = api.calculate_order_plan({"600000": .3}, "10086", total_value=10000)
    assert rows(table) == [] and len(table) == 0


def test_margin_account_needs_a_total(api, market, platform, data_logs):
    market.prices(**{"600000": 10.0})
    market.hold(("601318", 300, 300), account="20086", key="margin_positions")
    assert api.calculate_order_plan({"600000": .1}, "20086") is None
    assert info_lines(data_logs) == ["当前账户：信用账户 MARGIN ", "两融目标总资产total_value必填"]

    table = api.calculate_order_plan({"600000": .1}, "20086", total_value=10000)
    assert rows(table)[-1] == ["600000", "SH", 100, 0, 0]
    assert platform.find("GET", "/api/counter-cache/query/margin/positions/20086")
    assert not platform.find("GET", "/api/counter-cache/query/positions/20086")
    assert not [r for r in platform.requests if "capitals" in r.path]
    assert not [t for t in info_lines(data_logs) if t.startswith("当前总资产")]


@pytest.mark.parametrize("account_no,setup,line", [
    ("99999", None, "查询账户失败，account_no:99999"),
    ("10086", ("GET", "/api/entrust-free/accounts", Reply.json({"message": "busy"}, status=500)),
     "查询账户失败，account_no:10086"),
    ("10086", ("GET", "/api/counter-cache/query/capitals/10086", Reply.json([None])),
     "查询资金失败,account_no:10086"),
    # A capital record without its total is no capital reading.
    ("10086", ("GET", "/api/counter-cache/query/capitals/10086", Reply.json([{"marketValue": 1.0}])),
     "查询资金失败,account_no:10086"),
    ("10086", ("GET", "/api/counter-cache/query/capitals/10086", Reply.json([{"total": None}])),
     "查询资金失败,account_no:10086"),
    ("10086", ("GET", "/api/counter-cache/query/positions/10086", Reply.text("oops", status=502)),
     "查询持仓失败,account_no: 10086"),
])
def test_refusals(api, market, platform, data_logs, account_no, setup, line):
    market.prices(**{"600000": 10.0})
    market.hold(("600000", 300, 300))
    if setup:
        platform.script(*setup)
    assert api.calculate_order_plan({"600000": .5}, account_no) is None
    assert info_lines(data_logs)[-1] == line
    assert market.level2_requests() == []


def test_capital_of_zero_is_a_reading(api, market, platform, data_logs):
    platform.state["capitals"] = {"10086": {"total": 0}}
    market.prices(**{"600000": 10.0})
    market.hold(("600000", 300, 300))
    table = api.calculate_order_plan({"600000": .5}, "10086")
    assert "当前总资产：0, 总市值：None" in info_lines(data_logs)
    assert rows(table) == [["600000", "SH", 300, 0, 1]]


def test_plan_needs_a_login(market):
    with pytest.raises(AssertionError, match="^token无效$"):
        DataApi().calculate_order_plan({"600000": 1}, "10086")


# -- documentation ------------------------------------------------------------

DOCS = {
    "calculate_target_position": ["计算目标持仓", ":param target_percent:dict 目标持仓权重表",
                                  ":param target_total_value:float 目标市值", ":return: 目标持仓"],
    "calculate_order_plan": ["生成下单计划", ':param target_percent:dict 目标权重 示例：{"000001": 0.8, "600000": 0.2}',
                             ":param account_no:str 交易账号", ":param total_value: 目标总资产，如果为None，则以账号总资产为准",
                             ":param total_percent: 目标总资产权重 示例 0.8表示8层仓", ":return: QMT文件单格式数据"],
}


@pytest.mark.parametrize("op", sorted(DOCS))
def test_docstrings(op):
    expected = "\n" + "".join("        %s\n" % line for line in DOCS[op]) + "        "
    assert getattr(DataApi, op).__doc__ == expected


def test_signatures():
    assert str(inspect.signature(DataApi.calculate_order_plan)) == \
        "(self, /, target_percent, account_no, total_value=None, total_percent=None, fmt='qmt')"
    assert str(inspect.signature(DataApi.calculate_target_position)) == \
        "(self, /, target_percent, target_total_value)"
