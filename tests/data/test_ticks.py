"""norvane.data: level-2 ticks, live prices, position-limit codes, minimum buy share."""
import json

import numpy
import pytest

from norvane.data import DataApi
from tests.platform import Reply

LEVEL2 = "/api/securities/level2"
POSITIONS = "/api/counter-cache/query/positions/"


class Code(str):
    """A str subclass, as codes coming out of other libraries often are."""


def level2_targets(platform):
    return [r.target for r in platform.find("GET", LEVEL2)]


# -- the request ----------------------------------------------------------------

@pytest.mark.parametrize("codes, securities", [
    ("600000", "600000"),
    ("600000,000001", "600000,000001"),
    (["600000", "000001"], "600000,000001"),
    (("600000", "000001"), "600000,000001"),
    ("600000, 000001", "600000,%20000001"),       # the blank stays, as %20
    ("600000,,000001,", "600000,,000001,"),       # empty pieces are kept
    ("", ""),
    ([], ""),
    (["600000.SH", "IF-2406_x~"], "600000.SH,IF-2406_x~"),
    (Code("600000"), "600000"),                   # a str subclass is text, not a list of characters
    (numpy.str_("600000,000001"), "600000,000001"),
    ([numpy.str_("600000"), Code("000001")], "600000,000001"),
    ("60&x=1#y", "60%26x%3D1%23y"),               # cannot add or cut query parameters
    (["a,b", "c"], "a,b,c"),
    ("中", "%E4%B8%AD"),
])
def test_level2_query(api, platform, codes, securities):
    api.get_ticks(codes)
    (req,) = platform.requests
    assert (req.method, req.target) == ("GET", LEVEL2 + "?securities=" + securities)
    assert req.header("token") == "tok-alice-0001" and req.header("userId") == "1001"


def test_set_of_codes_and_keyword(api, platform):
    api.get_ticks(codes={"600000"})
    api.get_live_tick(codes="600000")
    assert level2_targets(platform) == [LEVEL2 + "?securities=600000"] * 2


def test_get_ticks_returns_the_reply_unchanged(api, platform):
    ticks = api.get_ticks("000001,600000,999999")
    assert [t["szCode"] for t in ticks] == ["000001", "600000"]
    assert api.get_live_tick(["600000"]) == [{"szCode": "600000", "nMatch": 105000,
                                               "nHighLimited": 115500, "nLowLimited": 94500}]
    platform.script("GET", LEVEL2, Reply.json({"message": "busy"}, status=503))
    assert api.get_ticks("600000") == {"message": "busy"}       # the status is not looked at


@pytest.mark.parametrize("codes, error", [
    ([600000], TypeError),
    (600000, TypeError),
    ([b"600000"], TypeError),
    (None, TypeError),
])
def test_bad_code_lists_send_nothing(api, platform, codes, error):
    with pytest.raises(error):
        api.get_ticks(codes)
    assert platform.requests == []


def test_reply_not_json(api, platform):
    platform.script("GET", LEVEL2, Reply.text("<html>502</html>", status=502))
    for call in (api.get_ticks, api.get_live_price, api.get_live_price_dict):
        with pytest.raises(json.JSONDecodeError):
            call("600000")


@pytest.mark.parametrize("op", ["get_ticks", "get_live_tick", "get_live_price", "get_live_price_dict",
                                "get_position_limit_low_codes", "get_position_limit_high_codes"])
def test_login_needed(platform, op):
    with pytest.raises(AssertionError, match="token无效"):
        getattr(DataApi(), op)("600000")
    assert platform.requests == []


# -- prices -----------------------------------------------------------------

def one_tick(platform, reply):
    platform.script("GET", LEVEL2, Reply.json(reply))


@pytest.mark.parametrize("reply, price", [
    ([{"szCode": "1", "nMatch": 123456}], 12.346),
    ([{"szCode": "1", "nMatch": 12345}], 1.234),     # 1.2345 is stored just below the half
    ([{"szCode": "1", "nMatch": 625}], 0.062),       # an exact half goes to the even digit
    ([{"szCode": "1", "nMatch": 1875}], 0.188),    # an exact half, rounded up to the even digit
    ([{"szCode": "1", "nMatch": 105000}], 10.5),
    ([{"szCode": "1", "nMatch": "123456"}], 12.346),  # numeric text
    ([{"szCode": "1", "nMatch": 123456.7}], 12.346),
    ([{"szCode": "1", "nMatch": 0}], 0.0),
    ([{"szCode": "1"}], 0.0),                         # no nMatch: the float 0.0
    ([], 0),                                          # no tick: the int 0
    (None, 0),
    ([{"szCode": "1", "nMatch": 10000}, {"szCode": "2", "nMatch": 20000}], 1.0),   # the first tick wins
])
def test_live_price(api, platform, reply, price):
    one_tick(platform, reply)
    result = api.get_live_price("1")
    assert result == price and type(result) is type(price)


@pytest.mark.parametrize("n_match, error", [(None, TypeError), ("abc", ValueError), ([1], TypeError)])
def test_live_price_of_an_unreadable_tick(api, platform, n_match, error):
    one_tick(platform, [{"szCode": "1", "nMatch": n_match}])
    with pytest.raises(error):
        api.get_live_price("1")


def test_live_price_dict(api, platform):
    assert api.get_live_price_dict("600000,000001,688001") == {"600000": 10.5, "000001": 13.31, "688001": 36.0}
    one_tick(platform, [{"szCode": "1", "nMatch": 10000}, {"nMatch": 625}, {"szCode": "2"},
                        {"szCode": "1", "nMatch": 12345}])
    prices = api.get_live_price_dict(codes=["1", "2"])
    assert prices == {"1": 1.234, None: 0.062, "2": 0.0}
    assert list(prices) == ["1", None, "2"]


def test_live_price_dict_of_empty_and_null_replies(api, platform):
    one_tick(platform, [])
    assert api.get_live_price_dict("1") == {}
    one_tick(platform, None)
    with pytest.raises(TypeError):
        api.get_live_price_dict("1")


def test_steps_go_through_the_object(platform, config):
    class Quoted(DataApi):
        def get_ticks(self, codes):
            return [{"szCode": c, "nMatch": 10000 * (i + 1)} for i, c in enumerate(codes.split(","))]

    a = Quoted()
    assert a.get_live_price("x,y") == 1.0
    assert a.get_live_price_dict("x,y") == {"x": 1.0, "y": 2.0}
    assert a.get_live_tick("x") == [{"szCode": "x", "nMatch": 10000}]
    assert platform.requests == []


# -- position-limit codes -------------------------------------------------------

# Each code's tick and what it means: at the upper limit, at the lower one, in
# between, and a code without limits that reports everything as 0 (both).
LIMIT_TICKS = {
    "A": {"szCode": "A", "nMatch": 110, "nHighLimited": 110, "nLowLimited": 90},
    "B": {"szCode": "B", "nMatch": 90, "nHighLimited": 110, "nLowLimited": 90},
    "C": {"szCode": "C", "nMatch": 100, "nHighLimited": 110, "nLowLimited": 90},
    "D": {"szCode": "D", "nMatch": 0, "nHighLimited": 0, "nLowLimited": 0},
    "E": {"szCode": "E", "nMatch": 110.0, "nHighLimited": 110, "nLowLimited": 90},
}


@pytest.fixture
def limits(platform):
    platform.state["ticks"] = LIMIT_TICKS
    platform.state["positions"] = {
        "1": [{"code": c, "balance": n, "availableQuantity": 0} for c, n in
              [("A", 100), ("B", 200), ("C", 300), ("D", 400), ("E", 500)]],
        "2": [{"code": "B", "balance": 7}, {"code": "A", "balance": 8}],
        "3": [],
    }


@pytest.mark.parametrize("op, rows", [
    ("get_position_limit_high_codes", [["A", 100, "sell"], ["D", 400, "sell"], ["E", 500, "sell"]]),
    ("get_position_limit_low_codes", [["B", 200, "sell"], ["D", 400, "sell"]]),
])
def test_limit_code_matrix(api, platform, limits, op, rows):
    assert getattr(api, op)("1") == rows
    assert getattr(api, op)(["1"]) == rows
    assert getattr(api, op)(account_nos=Code("1")) == rows
    assert getattr(api, op)(numpy.str_("1")) == rows


def test_limit_codes_account_after_account(api, platform, limits):
    assert api.get_position_limit_high_codes(["2", "3", "1"]) == [
        ["A", 8, "sell"], ["A", 100, "sell"], ["D", 400, "sell"], ["E", 500, "sell"]]
    # Positions, then ticks of exactly the held codes, per account; also for an empty holding.
    assert [r.target for r in platform.requests] == [
        POSITIONS + "2?userId=1001&size=99999999", LEVEL2 + "?securities=B,A",
        POSITIONS + "3?userId=1001&size=99999999", LEVEL2 + "?securities=",
        POSITIONS + "1?userId=1001&size=99999999", LEVEL2 + "?securities=A,B,C,D,E",
    ]


def test_limit_codes_with_an_unreadable_positions_reply(api, platform, limits):
    platform.script("GET", POSITIONS + "3", Reply.text("down", status=503))
    with pytest.raises(AttributeError):
        api.get_position_limit_low_codes(["1", "3"])


def test_limit_codes_with_a_tick_of_a_code_not_held(api, platform, limits):
    platform.script("GET", LEVEL2, Reply.json([{"szCode": "Z", "nMatch": 1, "nLowLimited": 1}]))
    with pytest.raises(KeyError):
        api.get_position_limit_low_codes("1")


@pytest.mark.parametrize("tick", [{"szCode": "A", "nLowLimited": 1}, {"szCode": "A", "nMatch": 1},
                                  {"nMatch": 1, "nLowLimited": 1}])
def test_limit_codes_with_an_incomplete_tick(api, platform, limits, tick):
    platform.script("GET", LEVEL2, Reply.json([tick]))
    with pytest.raises(KeyError):
        api.get_position_limit_low_codes("1")


def test_limit_codes_refuse_a_bad_account(api, platform):
    with pytest.raises(AssertionError, match="账号无效"):
        api.get_position_limit_high_codes(["10086", ""])
    assert [r.path for r in platform.requests] == [POSITIONS + "10086", LEVEL2]


def test_limit_codes_go_through_the_object(platform):
    class Held(DataApi):
        def assert_param(self):
            pass

        def get_positions(self, account_no):
            return {"X": {"balance": account_no}}

        def get_ticks(self, codes):
            return [{"szCode": c, "nMatch": 5, "nHighLimited": 5} for c in codes]

    assert Held().get_position_limit_high_codes(["a", "b"]) == [["X", "a", "sell"], ["X", "b", "sell"]]
    assert platform.requests == []


# -- minimum buy share ----------------------------------------------------------

@pytest.mark.parametrize("code, share", [
    ("688001", 200), ("689009", 200), (688001, 200), (689001, 200), ("688", 200),
    ("600000", 100), (600000, 100), ("000001", 100), ("SH688001", 100), ("68", 100), ("", 100),
    (Code("688981"), 200), (None, 100),
])
def test_min_buy_share(code, share):
    assert DataApi.get_min_buy_share(code) == share
    assert DataApi().get_min_buy_share(code) == share


def test_min_buy_share_takes_its_argument_by_position(platform):
    with pytest.raises(TypeError):
        DataApi.get_min_buy_share(code="688001")
    assert platform.requests == []


# -- docstrings ---------------------------------------------------------------

@pytest.mark.parametrize("name, lines", [
    ("get_live_tick", ["获取实时tick数据", ":param codes: 证券代码 字符串（多个逗号分隔）或者集合", ":return:"]),
    ("get_live_price", ["获取单个标的的最新价格", ":param code:", ":return:"]),
    ("get_live_price_dict", ["获取多个标的最新价", ":param codes: 字符串（多个逗号分隔）或者集合", ":return: dict"]),
    ("get_ticks", None),
    ("get_position_limit_low_codes", None),
    ("get_position_limit_high_codes", None),
    ("get_min_buy_share", None),
])
def test_docstrings(name, lines):
    expected = None if lines is None else "\n" + "".join(" " * 8 + l + "\n" for l in lines) + " " * 8
    assert getattr(DataApi, name).__doc__ == expected
